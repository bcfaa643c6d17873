// Stand-in of the scaler-flashing program: it takes the hand-off record the
// daemon writes into the FIFO "/tmp/pipe" and checks it field by field. Written
// from the record's description (329 bytes, packed, little-endian), not from
// the daemon's headers, so a layout slip on either side shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tesmarflasher {

constexpr size_t kRecordSize = 329;
constexpr const char* kFifo = "/tmp/pipe";
constexpr const char* kImageName = "TesmarRd3_RC0.bin";

struct Version {
  int32_t major = 0;
  int32_t minor = 0;
  std::string build;  // up to the terminator
};

struct PipeRecord {
  int32_t source = 0;
  std::string path;
  uint8_t bank = 0;
  Version package, tesmar, mivar, limit;
  std::string versionText;  // 6 bytes as sent
  std::string dateText;     // 10 bytes as sent
  int32_t hardware = 0;
};

// Decodes a record; every rule the record breaks is added to violations.
// false when the size is wrong (nothing decoded).
bool Decode(const std::vector<uint8_t>& bytes, PipeRecord* out, std::vector<std::string>* violations);
// Checks that the image named by the record exists (path taken under root).
void CheckImage(const PipeRecord& rec, const std::string& root, std::vector<std::string>* violations);
// Reads one record from the FIFO, waiting up to timeoutMs (real time). true
// when a whole record was read.
bool ReadRecord(const std::string& fifoPath, int timeoutMs, std::vector<uint8_t>* bytes);
// "field=value" lines of a record.
std::string Describe(const PipeRecord& rec);

}  // namespace tesmarflasher
