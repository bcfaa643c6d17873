// Calibration records shared by the calibration jobs, the settings store and the
// scaler receiver. Records that travel over the link are packed, little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "MIVArTypes.h"

// ---- Colour maths records (computation only; not on the link) ----

typedef struct __XYZ {
  double X;
  double Y;
  double Z;
} MIVAR_PACKED XYZ;

typedef struct __xyChromaticity {
  double x;
  double y;
} MIVAR_PACKED xyChromaticity;

typedef struct __RGB {
  uint8_t R;
  uint8_t G;
  uint8_t B;
} MIVAR_PACKED RGB;

typedef struct __MeasureSet {
  RGB Color;                        // the patch to show
  XYZ Measurement;                  // what the instrument read
  xyChromaticity CalculatedValues;  // xy of the measurement
} MIVAR_PACKED MeasureSet;
static_assert(sizeof(MeasureSet) == 43);

constexpr int LUT_TABLE_SIZE = 1024;
constexpr uint16_t LUT_FULL_SCALE = 16383;

// ---- Calibration messages' records ----

typedef struct __XY {
  int16_t x;
  int16_t y;
} MIVAR_PACKED XY;

typedef struct __UV {
  int16_t u;
  int16_t v;
} MIVAR_PACKED UV;

constexpr size_t PRESET_NAME_LEN = 15;

typedef struct __ColorSpacePresets {
  uint8_t PresetNum;       // 0 to 6 (COLOR_PRESET)
  uint8_t StoreIndex;      // storage slot in the scaler
  uint8_t GamutType;       // GAMUT_TYPE
  XY RedXY;
  XY GreenXY;
  XY BlueXY;
  uint8_t WhitePointType;  // WHITE_POINT
  XY WhitePointXY;
  uint8_t GammaValue;      // gamma times 10; 0 the sRGB tone curve
  uint8_t Luminance;       // cd/m2
  uint8_t Validate;
  char PresetName[PRESET_NAME_LEN];
  uint8_t CalibDone;
  UV RedUV;
  UV GreenUV;
  UV BlueUV;
  UV WhitePointUV;
} MIVAR_PACKED ColorSpacePresets;
static_assert(sizeof(ColorSpacePresets) == 55);
static_assert(offsetof(ColorSpacePresets, RedXY) == 3);
static_assert(offsetof(ColorSpacePresets, WhitePointType) == 15);
static_assert(offsetof(ColorSpacePresets, WhitePointXY) == 16);
static_assert(offsetof(ColorSpacePresets, GammaValue) == 20);
static_assert(offsetof(ColorSpacePresets, PresetName) == 23);
static_assert(offsetof(ColorSpacePresets, CalibDone) == 38);
static_assert(offsetof(ColorSpacePresets, RedUV) == 39);
static_assert(offsetof(ColorSpacePresets, WhitePointUV) == 51);

typedef struct __CalibrationParams {
  uint8_t UserResponse;
  uint8_t CalibrationType;  // CALIBRATION_TYPE, 0xFF while none is chosen
  ColorSpacePresets sColorSpacePresets;
} MIVAR_PACKED CalibrationParams;
static_assert(sizeof(CalibrationParams) == 57);

extern CalibrationParams sCalibrationParams;

// Calibration inputs found on USB (written by USB detection and the USB device
// link, read by the calibration flows and the instrument handlers).
typedef struct __CalibrationInfo {
  uint8_t BrevikCalFound;    // a BrevikCal file lies on the stick's root
  uint8_t ColorimeterFound;  // an instrument is plugged in and identified
  uint8_t ValidatedXML;      // reserved; stays 0
  int32_t BrevikCalPort;     // bus of the stick holding the BrevikCal file
  int32_t ColorimeterPort;   // bus of the instrument; -1 when none
} MIVAR_PACKED CalibrationInfo;
static_assert(sizeof(CalibrationInfo) == 11);
static_assert(offsetof(CalibrationInfo, BrevikCalPort) == 3);
static_assert(offsetof(CalibrationInfo, ColorimeterPort) == 7);

extern CalibrationInfo sCalibrationInfo;

typedef struct __ColorSet {
  uint8_t Red;
  uint8_t Green;
  uint8_t Blue;
  float x;
  float y;
  float z;
} MIVAR_PACKED ColorSet;
static_assert(sizeof(ColorSet) == 15);

typedef struct __LumDetails {
  int16_t ActualLuminance;
  int16_t CalcLuminance;
} MIVAR_PACKED LumDetails;
static_assert(sizeof(LumDetails) == 4);

typedef struct __SendPresetDetails {
  uint8_t PresetNum;
  uint8_t StoreIndex;
  char PresetName[PRESET_NAME_LEN];
} MIVAR_PACKED SendPresetDetails;
static_assert(sizeof(SendPresetDetails) == 17);


typedef struct __TesmarCalibrationInfo {
  uint8_t CalibrationMode;  // CALIBRATION_MODE
  uint8_t DisplayStatus;
} MIVAR_PACKED TesmarCalibrationInfo;

enum { FACTORY_MODE = 0, USER_MODE = 1, SERVICE_MODE = 2 };

extern TesmarCalibrationInfo sTesmarCalibrationInfo;
// Asks the scaler for its calibration mode into
// sTesmarCalibrationInfo.CalibrationMode. 0, or -1 when the request failed.
int ReadCalibrationModeFromTesmar(void);

enum {
  FACTORY_CALIBRATION = 0,
  USER_CALIBRATION = 1,
  STANDARD_CALIBRATION = 2,
  BREVIK_LUT_UPLOAD = 3,
  BREVIK_LUT_DOWNLOAD = 4,
  THIRD_PARTY_CALIBRATION = 5,
  IGNORE_CALIBRATION = 6,
};

enum {
  NON_STD_GAMUT = 0,
  sRGB_Rec709 = 1,
  ADOBERGB = 2,
  REC601 = 3,
  REC2020 = 4,
  DCIP3 = 5,
  DISPLAYNATIVEGAMUT = 6,
};

typedef enum { CUSTOM_WP = 0, D65 = 1, D50 = 2, D55 = 3, DCIP3_WP = 4 } WHITE_POINT;
