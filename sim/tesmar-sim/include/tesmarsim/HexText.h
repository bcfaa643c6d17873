// Bytes as hexadecimal text for the control verbs and the violation log. The
// test harness polls verbs that print every message so far, so this is on a
// hot path: no formatted output per byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tesmarsim {

// "0A1B2C" (empty for no bytes).
inline std::string HexPacked(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out(bytes.size() * 2, '0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return out;
}

// "0A 1B 2C", at most max bytes, then " ..." when there were more.
inline std::string HexSpaced(std::span<const uint8_t> bytes, size_t max) {
  const std::span<const uint8_t> shown = bytes.first(bytes.size() < max ? bytes.size() : max);
  const std::string packed = HexPacked(shown);
  std::string out;
  out.reserve(shown.size() * 3 + 4);
  for (size_t i = 0; i < shown.size(); ++i) {
    if (i) out += ' ';
    out.append(packed, 2 * i, 2);
  }
  if (bytes.size() > max) out += " ...";
  return out;
}

}  // namespace tesmarsim
