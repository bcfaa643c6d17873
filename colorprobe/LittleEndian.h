// Little-endian fields of the instrument's EEPROM images and of the display
// data files, read and written a byte at a time. The library's own copy: it
// is built and shipped apart from the daemon.
#pragma once

#include <cstdint>
#include <cstring>

namespace LittleEndian {

inline void PutU16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
inline void PutU32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void PutU64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void PutF32(unsigned char* p, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  PutU32(p, v);
}
inline void PutF64(unsigned char* p, double d) {
  uint64_t v;
  std::memcpy(&v, &d, 8);
  PutU64(p, v);
}
inline uint16_t GetU16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetU32(const unsigned char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
inline uint64_t GetU64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
inline float GetF32(const unsigned char* p) {
  const uint32_t v = GetU32(p);
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}
inline double GetF64(const unsigned char* p) {
  const uint64_t v = GetU64(p);
  double d;
  std::memcpy(&d, &v, 8);
  return d;
}

}  // namespace LittleEndian
