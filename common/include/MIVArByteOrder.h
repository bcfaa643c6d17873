// Little-endian fields of the records the daemon and the data-access library
// exchange (queue texts, scaler messages, host-link packets): read and written
// a byte at a time, so neither the host's byte order nor a field's alignment
// matters.
#pragma once

#include <cstdint>

inline uint16_t MivarGetLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t MivarGetLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

inline uint64_t MivarGetLe64(const uint8_t* p) {
  return static_cast<uint64_t>(MivarGetLe32(p)) | (static_cast<uint64_t>(MivarGetLe32(p + 4)) << 32);
}

inline void MivarPutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline void MivarPutLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

inline void MivarPutLe64(uint8_t* p, uint64_t v) {
  MivarPutLe32(p, static_cast<uint32_t>(v));
  MivarPutLe32(p + 4, static_cast<uint32_t>(v >> 32));
}
