// The colorimeter calibration procedures: each turns a target colour space into
// a calibrated preset in the scaler (measure the panel, compute the matrix and
// the pre- and post-LUTs, send them with the preset record, trim the
// luminance, measure the result and store the calibrated primaries), and the
// helpers that move a preset between its link form and its calculation form.
#pragma once

#include "MIVArCalibration.h"
#include "MIVArColorMath.h"
#include "MIVArErrStatus.h"
#include "MIVArTypes.h"

// The calculation form of a preset: coordinates as fractions, gamma as a
// number (0 the sRGB tone curve).
typedef struct __ColorSpaceCalcInfo {
  UINT8 PresetNum;
  UINT8 StoreIndex;
  xyChromaticity xyPrimaries[4];  // red, green, blue, white
  WHITE_POINT WhitePoint;
  double Gamma;
  UINT16 Luminance;  // cd/m2
  UINT8 Validate;
  char PresetName[PRESET_NAME_LEN];
  uvChromaticity uvPrimaries[4];  // u'v' of the four
} ColorSpaceCalcInfo;

constexpr int FACTORY_PRESET_COUNT = 7;
constexpr int GAMUT_TABLE_ROWS = 6;        // GamutType 1 to 6
constexpr int WHITE_POINT_TABLE_ROWS = 4;  // WhitePointType 1 to 4
constexpr UINT8 FACTORY_STORE_INDEX = 0;
constexpr UINT8 STANDARD_STORE_INDEX = 1;

// The seven factory presets, preset i in row i (white u'v' computed at run time).
extern const ColorSpaceCalcInfo sTargetCsData[FACTORY_PRESET_COUNT];
// Standard gamuts, row g-1 for GamutType g.
extern const ColorSpaceCalcInfo sGamutTable[GAMUT_TABLE_ROWS];
// White points x1000, row w-1 for WhitePointType w.
extern const XY sWhitePointTable[WHITE_POINT_TABLE_ROWS];

// Factory delta-E gate.
constexpr double FACTORY_DELTAE_GAMMA_SRGB = 0.0;
constexpr double FACTORY_DELTAE_GAMMA_ADOBE = 2.2;

// The 30 CIE94 values of the factory calibration's sRGB and Adobe RGB
// validation (the 24 ColorChecker patches, red, green, blue, cyan, magenta,
// yellow), as judged; not a number where the calibration stopped earlier.
typedef struct __FactoryDeltaE {
  double sRGB[DELTAE_PATCHES];
  double AdobeRGB[DELTAE_PATCHES];
} FactoryDeltaE;

// The values of the last factory calibration (calibration job thread).
const FactoryDeltaE& LastFactoryDeltaE(void);

// Results of the four procedures: 0 (SUCCESS) calibrated; DELTA_ERROR (5) the
// factory calibration's delta-E check failed (the presets are in the scaler,
// the report was not uploaded); -1 (FAILURE) or another non-zero status: a
// step failed and the procedure stopped there. The instrument is left open
// for the caller to close.
int PerformStandardCalibrationAndValidation(void);
int PerformBrevikCalibrationAndValidation(void);
int PerformFactoryCalibrationAndValidation(void);
int PerformThirdPartyCalibrationAndValidation(void);

// Completes sCalibrationParams.sColorSpacePresets from the gamut and
// white-point tables. 0.
int AcquireColorPresetFromTesmar(void);
// sCalibrationParams.sColorSpacePresets into Info (StoreIndex untouched).
// 0, or -1 when a value is out of range.
int ConvertParamsforCalculation(ColorSpaceCalcInfo* Info);
// Info into Out (cleared by the caller) with the given number and slot.
void FormatCsData(ColorSpaceCalcInfo Info, UINT8 PresetNum, UINT8 StoreIndex, ColorSpacePresets* Out);
// Stores the preset's coordinates in the colour-space table. 0 or -1.
int UpdateTargetDatetoDB(ColorSpacePresets Preset);
// The four u'v' from the four xy. 0.
int UpdateUVValues(ColorSpaceCalcInfo* Info);
// The white u'v' from the white xy. 0.
int UpdateWhitePointUV(ColorSpaceCalcInfo* Info);
// USB_FOR_VALIDATION_FOUND (2) when a stick is known, 0 when none; *BusNumber
// its bus (0 when none).
int IsUsbStorageConnected(UINT8* BusNumber);
