// Measurement sequences of the calibration procedures: the luminance set point
// trim, the scaler's luminance offsets, the calibrated primaries, the
// validation patches and grey scale, the delta-E judgement, and the reader of
// the grey-scale measurement file. Every measurement goes through the
// gDisplayAndMeasure hook (MIVArCalibPeers.h).
#pragma once

#include "MIVArCalibration.h"
#include "MIVArColorMath.h"

constexpr int GREYSCALE_LEVELS = 33;  // 0, 7, 15, ... 255
constexpr int PRIMARY_PATCHES = 4;    // red, green, blue, white
constexpr int SECONDARY_PATCHES = 3;  // cyan, magenta, yellow

typedef struct __GreyscaleValidation {
  int NumLevels;
  UINT8 Levels[GREYSCALE_LEVELS];
  XYZ Values[GREYSCALE_LEVELS];
} GreyscaleValidation;

// The 24 ColorChecker patches in sRGB and in Adobe RGB (only Color filled).
extern const MeasureSet CCsRGBInput[COLOR_CHECKER_PATCHES];
extern const MeasureSet CCAdobeInput[COLOR_CHECKER_PATCHES];

// Luminance trims.
constexpr int LUM_TRIM_TRIES = 10;
constexpr int LUM_MIN_TARGET = 48;      // cd/m2 aimed at by the minimum passes
constexpr int LUM_MAX_AIM = 250;        // aim carried by the maximum pass's steps
constexpr int LUM_MAX_SET_POINT = 252;  // highest maximum target
constexpr int LUM_OFFSET_PASS_TRIES = 25;
constexpr int LUM_SECOND_MIN_PASS_TRIES = 26;

// Delta-E limits: any value above the colour space's limit, or a mean above
// DELTAE_MEAN_LIMIT, fails.
constexpr double DELTAE_LIMIT_SRGB = 2.0;
constexpr double DELTAE_LIMIT_OTHER = 2.5;
constexpr double DELTAE_MEAN_LIMIT = 2.0;

constexpr const char* GREYSCALE_FILE = "/home/divudazorivEdo/tmpfs/Web/GreyScaleMeasurement.txt";
// Larger files are refused unread.
constexpr long GREYSCALE_FILE_MAX_BYTES = 64 * 1024;

// Trims the luminance set point (starting at TargetLuminance) until patch
// (R, G, B) measures within 1 cd/m2 of it, at most 10 times. The last
// measurement's status (0 also when the band was not reached; -1 for a
// reading that is not a finite number).
int SimpleLuminanceCalibration(UINT16 TargetLuminance, UINT8 R, UINT8 G, UINT8 B);
// The scaler's minimum and maximum luminance offsets of a preset.
int CalibrateLuminanceOffsets(int preset_num);
// Measures the four patches of RGBWValues and makes CalculatedData: CsData
// with the measured red, green, blue and white xy. 0, the measurement's status,
// or -1 (a reading without chromaticity, or sub-command 8 not sent).
int CreateTargetPrimaries(MeasureSet* RGBWValues, ColorSpacePresets CsData, ColorSpacePresets* CalculatedData);
// Measures ColorLimit patches of Input, the three secondaries (their xy into
// CalculatedValues) and, when Grey is given, the 33-step grey scale.
int ValidateColorSpace(MeasureSet* Input, int ColorLimit, GreyscaleValidation* Grey, MeasureSet* SecondaryValues);
// Grey level Level, averaged over AveragingRange readings (more for dark levels
// of a BrevikCal calibration that asks for it), into BasicColors[WHITE]. 0 or -1.
int AverageDisplayPattern(UINT8 Level, int AveragingRange, XYZ* BasicColors);
// Makes the low end of each pre-LUT channel a straight line, as the BrevikCal
// file asks. PreLuts: three channels of LUT_TABLE_SIZE entries. 0.
int SetLinearSection(UINT16* PreLuts);

// The 30 validation points: the 24 patches, red, green and blue, the secondaries.
int CreateValidationData(XYZ* XYZOut, RGB* RGBOut, const MeasureSet* Patches, const MeasureSet* RGBWValues,
                         const MeasureSet* SecondaryValues);
// 0, or DELTA_ERROR when a value is above the limit (CSType 0: sRGB, else the
// wider limit), the mean is above 2.0, or a value is not a finite number.
int CheckDeltaValue(int CSType, const double* Deltas);
// 0 when Gamma is 0, else -1.
int CompareColorSpacePrimaries(const xyChromaticity* Primaries, double Gamma);

// Reads the grey-scale file into the basic colours and ramp entries 1 to 16.
// 0, or -1 (nothing changed) when it is missing or malformed.
int GetLuminancefromFile(XYZ* BasicColors);
// Red, green, blue and white of the BrevikCal file's external primaries at the
// white luminance BasicColors[WHITE].Y. 0, or -1 (nothing changed) when the
// primaries give no usable matrix.
int GetBasicColors(XYZ* BasicColors);
