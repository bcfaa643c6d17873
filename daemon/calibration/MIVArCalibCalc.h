// Calibration calculation: measurements of the panel become the Q10 calibration
// matrix, the pre-LUT set (target transfer curve) and the post-LUT set that
// linearises each channel of the panel.
#pragma once

#include <cstdint>

#include "MIVArCalibrationRecords.h"
#include "MIVArColorMath.h"

constexpr int RAMP_MAX_ENTRIES = 27;
constexpr int RAMP_BASE_ENTRIES = 17;  // level 0 plus the 16 measured levels

typedef struct __RAMP {
  double CalibMatrix[3][3];  // normalised matrix, before contrast scaling and transposition
  double PanelMatrix[3][3];  // inverse of the panel's measured RGB-to-XYZ matrix
  uint8_t Levels[RAMP_MAX_ENTRIES];
  XYZ xyz[RAMP_MAX_ENTRIES];
  double V[RAMP_MAX_ENTRIES];
  double L[3][RAMP_MAX_ENTRIES];
  int GsTotal;
} RAMP;

extern RAMP Ramp;

int CalibrationMeasurements(XYZ BasicColors[BASIC_COLOR_COUNT], int AveragingRange);
int MeasureChannels(int AveragingRange);
int WriteGreyScaleMeasurementToFileForThirdParty(const XYZ BasicColors[BASIC_COLOR_COUNT]);
int AddNewEntry(uint8_t Val);
double InverseInterpolate(double Val, int Color);
int CalculateNewPostLuts(uint16_t Lut[3][LUT_TABLE_SIZE], const XYZ BasicColors[BASIC_COLOR_COUNT]);

// 0; -1 when the measured primaries or the target give no usable matrix;
// EINVALID_GAMMA for a gamma outside 0..3.
int CalibrationCalculation(const xyChromaticity Primaries[4], double Gamma, const XYZ BasicColors[BASIC_COLOR_COUNT],
                           uint16_t Matrix[3][3], uint16_t PreLuts[3][LUT_TABLE_SIZE],
                           uint16_t PostLuts[3][LUT_TABLE_SIZE], double WhiteLum, int16_t ContrastRatio);
int CalibrationCalculationThirdParty(const xyChromaticity Primaries[4], double Gamma,
                                     const XYZ BasicColors[BASIC_COLOR_COUNT], uint16_t Matrix[3][3],
                                     uint16_t PreLuts[3][LUT_TABLE_SIZE], uint16_t PostLuts[3][LUT_TABLE_SIZE],
                                     double WhiteLum, int16_t ContrastRatio);
// The 8-bit white drive levels of the calibrated white; (0, 0, 0) when no
// usable matrix can be formed.
RGB PreCalibrationCalculation(const xyChromaticity Primaries[4], double Gamma, const XYZ BasicColors[BASIC_COLOR_COUNT],
                              uint16_t Matrix[3][3], uint16_t PreLuts[3][LUT_TABLE_SIZE],
                              uint16_t PostLuts[3][LUT_TABLE_SIZE], double WhiteLum, int16_t ContrastRatio);
void ApplyContrastRatio(int16_t ContrastRatio, const uint8_t WhiteRGB[3], double CalibMatrix[3][3]);
