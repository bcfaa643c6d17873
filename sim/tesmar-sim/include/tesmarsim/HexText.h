// Bytes as hexadecimal text for the control verbs and the violation log. The
// test harness polls verbs that print every message so far, so this is on a
// hot path: no formatted output per byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tesmarsim {

inline constexpr char kHexDigits[] = "0123456789ABCDEF";

// "0A1B2C" (empty for no bytes).
inline std::string HexPacked(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0x0F];
  }
  return out;
}

// "0A 1B 2C", at most max bytes, then " ..." when there were more.
inline std::string HexSpaced(std::span<const uint8_t> bytes, size_t max) {
  std::string out;
  for (size_t i = 0; i < bytes.size() && i < max; ++i) {
    if (i) out += ' ';
    out += kHexDigits[bytes[i] >> 4];
    out += kHexDigits[bytes[i] & 0x0F];
  }
  if (bytes.size() > max) out += " ...";
  return out;
}

}  // namespace tesmarsim
