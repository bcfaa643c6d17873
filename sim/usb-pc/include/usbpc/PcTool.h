// The PC calibration tool's side of the USB device link, as the PC application
// would drive it: enumerate the monitor (descriptors and strings), select the
// configuration, and send any host-link command and read its reply.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "usbpc/Gadget.h"

namespace usbpc {

struct DeviceInfo {
  Bytes device;  // 18 bytes
  Bytes config;  // the configuration of the connected speed, 32 bytes
  uint16_t language = 0;
  std::string strings[6];  // by id 1 to 5
};

// One register of a settings request.
struct Reg {
  uint8_t reg = 0;
  int16_t value = 0;
  uint8_t type = 0;
};

class PcTool {
 public:
  explicit PcTool(Gadget& gadget, Ms timeout = Ms(10000)) : g_(gadget), timeout_(timeout) {}

  // CONNECT at the speed, then the descriptors and every string. False when a
  // string request was not answered with data.
  bool Enumerate(DeviceInfo* info, uint32_t speed = kSpeedHigh);
  ControlResult GetString(uint8_t index, uint16_t language, uint16_t wLength = 255);
  // SET_CONFIGURATION value; for 1 also waits for both endpoint files.
  ControlResult Configure(uint16_t value = 1);
  ControlResult Request(const Setup& s) { return g_.Control(s, timeout_); }
  void Disconnect() { g_.Event(kEventDisconnect); }

  // Sends a command; with a reply, waits for it (false when none came).
  bool Send(const Bytes& command) { return g_.SendOut(command, timeout_); }
  bool Command(const Bytes& command, Bytes* reply, Ms timeout);
  bool Command(const Bytes& command, Bytes* reply) { return Command(command, reply, timeout_); }

  // A settings request (3 set, 8 get) as the 36 ProcessData bytes.
  static Bytes SettingsRequest(uint8_t cmd, uint8_t group, const std::vector<Reg>& regs, uint8_t count = 0xFF);
  // A LUT packet (command 9): header and 256 values, or the 3x3 matrix.
  static Bytes LutPacket(uint8_t header, const uint16_t* values);
  static Bytes MatrixPacket(const int16_t matrix[9]);
  static std::string Utf16(const Bytes& descriptor);
  static std::string Hex(const Bytes& b);
  static Bytes FromHex(const std::string& hex);

 private:
  Gadget& g_;
  Ms timeout_;
};

}  // namespace usbpc
