// EEPROM contents for the instrument model, built field by field at the
// offsets of the instrument's two EEPROM images.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "I1d3Model.h"

namespace i1d3sim {

struct InternalFixture {
  uint32_t deviceNumber = 0x01020304;
  uint32_t darkCount[3] = {6000000, 3000000, 0};
  std::string serial = "12345678";  // empty: no serial number (0xFF first byte)
  uint32_t auxWords[4] = {11, 22, 33, 44};
  uint16_t auxShort = 0xBEEF;
  uint8_t auxByte = 0x5A;
  uint32_t auxWordA = 0xA1A2A3A4;
  uint32_t auxWordB = 0xB1B2B3B4;
};

struct FactoryFixture {
  bool erased = false;
  float matrix[9] = {0};
  std::string name;
  uint32_t value = 0;
  int32_t time = 0;
};

struct ExternalFixture {
  uint16_t header = 0x0102;
  bool sensorsErased = false;  // red sensitivity reads 0xFF (no sensor data)
  float sensorGain = 1.0f;     // the sensitivity curves are stored times this
  uint8_t displayEnable = 0xFF;
  uint8_t ambientEnable = 0xFF;
  uint8_t capabilities = 0x07;
  uint64_t displayValues[3] = {1, 2, 3};
  uint64_t ambientValues[3] = {4, 5, 6};
  uint64_t displayValue = 7, ambientValue = 8;
  uint8_t displayByte = 9, ambientByte = 10, extraByte = 11;
  FactoryFixture factory[4];
};

// Sensitivity and ambient-response curves used by the generator (351 values).
float SensorCurve(int channel, int index);
float AmbientCurve(int index);

std::array<uint8_t, kInternalSize> MakeInternalEEPROM(const InternalFixture& f);
// 8,192 bytes; the 6,042-byte image with its checksum, the rest erased (0xFF).
std::array<uint8_t, kExternalSize> MakeExternalEEPROM(const ExternalFixture& f);

}  // namespace i1d3sim
