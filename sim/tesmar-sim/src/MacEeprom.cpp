// The MAC-address EEPROM: an address write, then sequential reads.
#include "tesmarsim/MacEeprom.h"

namespace tesmarsim {

// The monitor's address begins with the maker's prefix 00:1B:7A:30.
MacEeprom::MacEeprom() : content_{0x00, 0x1B, 0x7A, 0x30, 0x20, 0x30, 0x00, 0x00} {}

bool MacEeprom::OnWrite(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return false;
  std::lock_guard<std::mutex> lock(mu_);
  pointer_ = bytes[0] % kSize;
  // Bytes after the address are programmed, as a byte-write EEPROM does.
  for (size_t i = 1; i < bytes.size(); ++i) content_[(pointer_ + i - 1) % kSize] = bytes[i];
  return true;
}

bool MacEeprom::OnRead(std::span<uint8_t> out) {
  std::lock_guard<std::mutex> lock(mu_);
  for (uint8_t& b : out) {
    b = content_[pointer_];
    pointer_ = (pointer_ + 1) % kSize;
  }
  return true;
}

void MacEeprom::SetContent(const std::array<uint8_t, kSize>& content) {
  std::lock_guard<std::mutex> lock(mu_);
  content_ = content;
}

std::array<uint8_t, MacEeprom::kSize> MacEeprom::Content() const {
  std::lock_guard<std::mutex> lock(mu_);
  return content_;
}

}  // namespace tesmarsim
