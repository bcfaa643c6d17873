// A model of the i1Display3 colorimeter's firmware at its USB report level: a
// 64-byte request in, a 64-byte reply out, for every command of the instrument's
// command set, with two EEPROMs, three light sensors, a diffuser, an analog
// sensor and a script of faults. Written from the instrument's command set, not
// from the library, so both cannot be wrong the same way.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace i1d3sim {

constexpr size_t kReport = 64;
constexpr size_t kInternalSize = 256;
constexpr size_t kExternalSize = 8192;
constexpr double kClockHz = 12000000.0;

struct Fault {
  enum Kind {
    kWriteFail,  // the request is not taken (a USB failure)
    kReadFail,   // the reply cannot be read (a USB failure)
    kNoReply,    // no reply within the time-out
    kStatus,     // reply status byte = value, nothing done
    kBadEcho,    // reply byte 1 (or the echo bytes) corrupted
    kCount,      // external EEPROM reply reports value as its byte count
    kLongText    // identity text replies fill all 62 text bytes
  };
  Kind kind;
  int opcode = -1;  // request byte 0 that it applies to; -1: any
  int sub = -1;     // request byte 1 that it applies to; -1: any
  int value = 0;
  int times = 1;  // number of matching requests it applies to; -1: all
};

enum class ReadOutcome { kReply, kNoReply, kFail };

class Instrument {
 public:
  Instrument();

  // The host's output report. false: the write fails.
  bool Write(const uint8_t* request, size_t length);
  // The reply to the last request.
  ReadOutcome Read(uint8_t reply[kReport]);

  void AddFault(const Fault& f) { faults_.push_back(f); }

  struct Logged {
    std::array<uint8_t, kReport> bytes;
    std::chrono::steady_clock::time_point at;
  };
  const std::vector<Logged>& Requests() const { return requests_; }
  void ClearLog() { requests_.clear(); }
  size_t CountOpcode(uint8_t opcode) const;

  // State the tests set and inspect.
  std::array<uint8_t, kInternalSize> internalEE{};
  std::array<uint8_t, kExternalSize> externalEE{};
  std::string versionText = "i1Display3 model 2.28";
  std::string productName = "i1Display3";
  std::string firmwareVersion = "v2.28";
  std::string firmwareDate = "18Mar11";
  uint16_t productType = 0x0001;
  uint16_t firmwareRevision = 0x0228;  // 0: the big-endian measurement layout
  bool revisionUnavailable = false;    // reply byte 2 non-zero for the revision query
  double sensorHz[3] = {1000.0, 2000.0, 500.0};
  uint8_t diffuserPosition = 0;
  std::vector<uint16_t> analogSamples;  // held by the analog sensor
  bool inBootLoader = false;
  int ledMode = -1;
  // When set, asked for the sensors' rates at every measurement (the light
  // the instrument sees now); otherwise sensorHz stands.
  std::function<void(double hz[3])> light;

 private:
  bool TakeFault(const uint8_t* req, Fault::Kind kind, int* value = nullptr);
  void Handle(const uint8_t* req, uint8_t* reply);
  void Measure(const uint8_t* req, uint8_t* reply, bool period);
  void PutCount(uint8_t* reply, int channel, uint32_t count) const;
  uint32_t GetValue(const uint8_t* at, int bytes) const;

  std::vector<Fault> faults_;
  std::vector<Logged> requests_;
  std::array<uint8_t, kReport> reply_{};
  ReadOutcome pending_ = ReadOutcome::kNoReply;
};

}  // namespace i1d3sim
