// The MAC-address EEPROM at slave 0x50: a write of one address byte sets the
// read pointer; each read returns bytes from there on (wrapping at the end).
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "tesmarsim/BusServer.h"

namespace tesmarsim {

constexpr uint8_t kMacEepromAddress = 0x50;

class MacEeprom : public BusSlave {
 public:
  static constexpr size_t kSize = 8;
  MacEeprom();
  bool OnWrite(std::span<const uint8_t> bytes) override;
  bool OnRead(std::span<uint8_t> out) override;
  void SetContent(const std::array<uint8_t, kSize>& content);
  std::array<uint8_t, kSize> Content() const;

 private:
  mutable std::mutex mu_;
  std::array<uint8_t, kSize> content_{};
  size_t pointer_ = 0;
};

}  // namespace tesmarsim
