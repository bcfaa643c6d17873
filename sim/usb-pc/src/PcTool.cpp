// The PC tool: enumeration through control requests, configuration and the
// host-link commands as transfers on the two interrupt endpoints.
#include "usbpc/PcTool.h"

#include <cstdio>

namespace usbpc {
namespace {

constexpr size_t kConfigLen = 32;
// The offsets come to 4, 36 and 68, and the 18-byte device descriptor ends the block at 86.
constexpr size_t kFsConfig = 4, kHsConfig = kFsConfig + kConfigLen, kDevice = kHsConfig + kConfigLen;

}  // namespace

// Request 6 is GET_DESCRIPTOR, with type 3 in the high byte: string 2 asks for 0x0302. Index 0
// returns the language list.
ControlResult PcTool::GetString(uint8_t index, uint16_t language, uint16_t wLength) {
  Setup s;
  s.bRequestType = 0x80;
  s.bRequest = 6;
  s.wValue = static_cast<uint16_t>(0x0300 | index);
  s.wIndex = language;
  s.wLength = wLength;
  return g_.Control(s, timeout_);
}

// The daemon's descriptors must be there before the connect event. A failure at a later step
// leaves the fields already filled in *info.
bool PcTool::Enumerate(DeviceInfo* info, uint32_t speed) {
  if (!g_.WaitDescriptors(timeout_)) return false;
  g_.Event(kEventConnect, speed);
  // The controller answers the device and configuration requests itself from
  // what the daemon wrote.
  Bytes block = g_.DescriptorBlock();
  if (block.size() < kDevice + 18) return false;
  // Any speed other than high selects the full-speed configuration.
  size_t cfg = speed == kSpeedHigh ? kHsConfig : kFsConfig;
  info->device.assign(block.begin() + kDevice, block.begin() + kDevice + 18);
  info->config.assign(block.begin() + static_cast<long>(cfg), block.begin() + static_cast<long>(cfg + kConfigLen));
  ControlResult langs = GetString(0, 0);
  if (langs.kind != ControlResult::kData || langs.data.size() < 4) return false;
  // The first language follows the two header bytes, low byte first: 09 04 gives 0x0409.
  info->language = static_cast<uint16_t>(langs.data[2] | (langs.data[3] << 8));
  for (int id = 1; id <= 5; ++id) {
    ControlResult r = GetString(static_cast<uint8_t>(id), info->language);
    if (r.kind != ControlResult::kData) return false;
    info->strings[id] = Utf16(r.data);
  }
  return true;
}

ControlResult PcTool::Configure(uint16_t value) {
  Setup s;
  s.bRequestType = 0;
  s.bRequest = 9;
  s.wValue = value;
  ControlResult r = g_.Control(s, timeout_);
  // The endpoints open after the acknowledgement, so waiting lets a command follow at once. The
  // ack is returned even if this wait runs out.
  if (value == 1 && r.kind == ControlResult::kAck) g_.WaitEndpoints(true, timeout_);
  return r;
}

// The timeout argument bounds only the reply. Replies left unread by earlier commands come out
// first.
bool PcTool::Command(const Bytes& command, Bytes* reply, Ms timeout) {
  if (!g_.SendOut(command, timeout_)) return false;
  return g_.ReadIn(reply, timeout);
}

// The default count of 0xFF stands for the number of registers; another value is sent as given.
// Values go low byte first, so -2 becomes FE FF.
Bytes PcTool::SettingsRequest(uint8_t cmd, uint8_t group, const std::vector<Reg>& regs, uint8_t count) {
  Bytes b(36, 0);
  b[0] = cmd;
  b[2] = 4;
  b[5] = count == 0xFF ? static_cast<uint8_t>(regs.size()) : count;
  b[6] = group;
  for (size_t i = 0; i < regs.size() && i < 4; ++i) {
    uint8_t* e = b.data() + 7 + 7 * i;
    e[0] = regs[i].type;
    e[1] = regs[i].reg;
    e[3] = static_cast<uint8_t>(regs[i].value);
    e[4] = static_cast<uint8_t>(static_cast<uint16_t>(regs[i].value) >> 8);
  }
  return b;
}

// 515 bytes are a 3-byte header and 256 two-byte values, the last at 513 and 514. A null table
// leaves them zero.
Bytes PcTool::LutPacket(uint8_t header, const uint16_t* values) {
  Bytes b(515, 0);
  b[0] = 9;
  b[2] = header;
  for (int i = 0; i < 256 && values; ++i) {
    b[3 + 2 * i] = static_cast<uint8_t>(values[i]);
    b[4 + 2 * i] = static_cast<uint8_t>(values[i] >> 8);
  }
  return b;
}

// 21 bytes are the same 3-byte header and nine two-byte coefficients.
Bytes PcTool::MatrixPacket(const int16_t matrix[9]) {
  Bytes b(21, 0);
  b[0] = 9;
  b[2] = 0xC0;
  for (int i = 0; i < 9; ++i) {
    b[3 + 2 * i] = static_cast<uint8_t>(matrix[i]);
    b[4 + 2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(matrix[i]) >> 8);
  }
  return b;
}

// The first byte gives the length, capped at what arrived. 06 03 41 00 E9 00 yields "A?", as
// non-ASCII units become question marks.
std::string PcTool::Utf16(const Bytes& d) {
  std::string s;
  size_t len = d.empty() ? 0 : std::min<size_t>(d[0], d.size());
  for (size_t i = 2; i + 1 < len; i += 2) {
    unsigned c = d[i] | (d[i + 1] << 8);
    s.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return s;
}

std::string PcTool::Hex(const Bytes& b) {
  std::string s;
  char h[3];
  for (uint8_t c : b) {
    std::snprintf(h, sizeof h, "%02X", c);
    s += h;
  }
  return s;
}

// An odd last digit is dropped: "ABC" gives the single byte AB.
Bytes PcTool::FromHex(const std::string& hex) {
  Bytes b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    b.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return b;
}

}  // namespace usbpc
