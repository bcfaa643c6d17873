// EEPROM fixture generator.
#include "I1d3Fixtures.h"

#include <cmath>
#include <cstring>

namespace i1d3sim {
namespace {

// Stores the low bytes of v least significant first, so the image comes out the same on a host of
// either byte order: Le(p, 0x0102, 2) writes 02 01. At most 8 bytes may be asked for, since a
// shift by 64 is undefined.
void Le(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Goes through memcpy because reading a float through an integer pointer is undefined.
void LeFloat(uint8_t* p, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  Le(p, v, 4);
}

}  // namespace

// A bell curve that reaches 1 at the channel's peak. For channel 0, index 220 is 600 nm and gives
// 1, while index 255, one width further, gives about 0.607. The channel must be 0 to 2.
float SensorCurve(int channel, int index) {
  static const double peak[3] = {600, 540, 460}, width[3] = {35, 38, 28};
  double nm = 380 + index;
  return static_cast<float>(std::exp(-0.5 * std::pow((nm - peak[channel]) / width[channel], 2)));
}

float AmbientCurve(int index) { return static_cast<float>(0.5 + index / 702.0); }

std::array<uint8_t, kInternalSize> MakeInternalEEPROM(const InternalFixture& f) {
  std::array<uint8_t, kInternalSize> e;
  e.fill(0xFF);
  uint8_t* p = e.data();
  Le(p + 0, f.deviceNumber, 4);
  for (int i = 0; i < 3; ++i) Le(p + 4 + 4 * i, f.darkCount[i], 4);
  // A serial of 20 characters or more fills the field and leaves no terminating zero.
  if (!f.serial.empty()) {
    std::memset(p + 16, 0, 20);
    std::memcpy(p + 16, f.serial.data(), std::min<size_t>(f.serial.size(), 20));
  }
  for (int i = 0; i < 4; ++i) Le(p + 36 + 4 * i, f.auxWords[i], 4);
  Le(p + 52, f.auxShort, 2);
  p[54] = f.auxByte;
  Le(p + 55, f.auxWordA, 4);
  Le(p + 59, f.auxWordB, 4);
  return e;
}

std::array<uint8_t, kExternalSize> MakeExternalEEPROM(const ExternalFixture& f) {
  std::array<uint8_t, kExternalSize> e;
  e.fill(0xFF);
  uint8_t* p = e.data();
  Le(p + 0, f.header, 2);
  for (int i = 0; i < 3; ++i) Le(p + 4 + 8 * i, f.displayValues[i], 8);
  p[28] = f.displayByte;
  p[29] = f.displayEnable;
  Le(p + 30, f.displayValue, 8);
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < 351; ++i) {
      // Each channel takes 351 * 4 = 1404 bytes. The last float, c = 2 and i = 350, starts at 38 +
      // 2808 + 1400 = 4246 and ends just before the ambient values at 4250.
      uint8_t* at = p + 38 + c * 1404 + 4 * i;
      if (f.sensorsErased) std::memset(at, 0xFF, 4);
      else LeFloat(at, f.sensorGain * SensorCurve(c, i));
    }
  }
  for (int i = 0; i < 3; ++i) Le(p + 4250 + 8 * i, f.ambientValues[i], 8);
  p[4274] = f.ambientByte;
  p[4275] = f.ambientEnable;
  Le(p + 4276, f.ambientValue, 8);
  for (int i = 0; i < 351; ++i) LeFloat(p + 4284 + 4 * i, AmbientCurve(i));
  for (int i = 0; i < 10; ++i) LeFloat(p + 5688 + 4 * i, 0.25f * i);
  for (int i = 0; i < 5; ++i) LeFloat(p + 5728 + 4 * i, -1.5f * i);
  p[5748] = f.extraByte;
  p[5749] = f.capabilities;
  for (int b = 0; b < 4; ++b) {
    uint8_t* blk = p + 5750 + 73 * b;
    const FactoryFixture& fb = f.factory[b];
    if (fb.erased) continue;  // stays 0xFF: the first matrix float is not a number
    for (int i = 0; i < 9; ++i) LeFloat(blk + 4 * i, fb.matrix[i]);
    // Clearing 25 bytes but copying at most 24 keeps a zero after the longest name.
    std::memset(blk + 36, 0, 25);
    std::memcpy(blk + 36, fb.name.data(), std::min<size_t>(fb.name.size(), 24));
    Le(blk + 61, fb.value, 4);
    Le(blk + 65, static_cast<uint32_t>(fb.time), 4);
    Le(blk + 69, 0, 4);
  }
  // The checksum must come last, because a field written later would not be in it. It starts at
  // byte 4, so neither the header nor the checksum itself counts.
  unsigned sum = 0;
  for (int i = 4; i < 6042; ++i) sum += p[i];
  Le(p + 2, sum & 0xFFFF, 2);
  return e;
}

}  // namespace i1d3sim
