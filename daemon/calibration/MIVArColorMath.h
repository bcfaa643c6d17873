// Colour maths of the calibration: 3x3 algebra on doubles, RGB-to-XYZ matrices
// from measured or nominal primaries, Bradford adaptation, the pre-LUT curve,
// Q10 conversion, CIE L*a*b*, the CIE94 difference and the ColorChecker targets.
// Everything here is pure computation on caller-owned memory.
#pragma once

#include <cstdint>

#include "MIVArCalibrationRecords.h"

// Slots of a measured basic-colour set (five XYZ).
enum BASIC_COLOR_SLOT { RED = 0, GREEN = 1, BLUE = 2, WHITE = 3, BLACK = 4 };
constexpr int BASIC_COLOR_COUNT = 5;

// Validation patches of FindDeltaE: 30, or 33 with the grey patches.
constexpr int DELTAE_PATCHES = 30;
constexpr int DELTAE_PATCHES_GREY = 33;
constexpr int COLOR_CHECKER_PATCHES = 24;

constexpr double MATRIX_SINGULAR_LIMIT = 1e-8;
constexpr double MAX_PRELUT_GAMMA = 3.0;

extern const double BradfordMatrix[3][3];
// The 1976 ColorChecker chart as xyY under illuminant C (Y in percent), chart order.
extern const double ColorChecker24xyY[COLOR_CHECKER_PATCHES][3];
extern const XYZ IlluminantCWhite;

int MatrixMul3x3And3x3(const double A[3][3], const double B[3][3], double T[3][3]);
int MatrixMul3x3And3x1(const double A[3][3], const double B[3], double T[3]);
// Scales column c of A by K[c].
int MatrixMulCV(double A[3][3], const double K[3]);
// 0, or -1 when |det| < 1e-8 or not finite (I untouched).
int MatrixInverse(const double M[3][3], double I[3][3]);
void MatrixTranspose(double M[3][3]);
// O[r][c] = I[r][c] in Q10 (x1024, truncated toward zero, low 16 bits).
// 0, or -1 when an element is not finite or beyond 32-bit range (that element 0).
int MatrixConvert(const double I[3][3], uint16_t O[3][3]);
void CopyXYZ(XYZ* Dst, const XYZ* Src);

int ComputeRGB2XYZ_XYZ(const XYZ BasicColors[BASIC_COLOR_COUNT], double M[3][3]);
int ComputeRGB2XYZ_xyz(const xyChromaticity Primaries[4], double WhiteLum, double M[3][3]);
int ComputeRGB2XYZ_xyz_Delta(const xyChromaticity Primaries[4], double M[3][3]);
// Bradford matrix from SrcWhite to the primaries' white. 0, or -1 when the
// whites give no finite matrix.
int CalculateAdaptationMatrix(const xyChromaticity Primaries[4], XYZ SrcWhite, double M[3][3]);

// Fills three 1024-entry tables. 0, or EINVALID_GAMMA (nothing written).
int CalculatePreLuts(uint16_t Luts[3][LUT_TABLE_SIZE], double Gamma);
double LinearRGB(double I, double Gamma);

double F(double t);
void XYZ2LAB(XYZ In, XYZ White, double* L, double* a, double* b);
double DeltaE94(XYZ A, XYZ White, XYZ Ref);

// One CIE94 value per validation patch (33 with Grey, else 30). Capacity is the
// number of entries of XYZIn, RGBIn and DeltaE. Returns the patch count, or -1
// (nothing written) when the arrays are smaller than that.
int FindDeltaE(const XYZ* XYZIn, const RGB* RGBIn, double* DeltaE, const xyChromaticity Primaries[4], int Luminance,
               double Gamma, int Grey, int Capacity);
int AverageMeasurement(const XYZ* In, XYZ* Out, int Avg);
int Create24ColorChecker(const xyChromaticity Primaries[4], MeasureSet CCInput[COLOR_CHECKER_PATCHES], double Gamma);

// CIE 1976 u'v' to CIE 1931 xy: x = 9u / (6u - 16v + 12), y = 4v / (6u - 16v + 12),
// unrounded.
xyChromaticity ConvertUVtoXY(double u, double v);

typedef struct __uvChromaticity {
  double u;
  double v;
} uvChromaticity;

// CIE 1931 xy to CIE 1976 u'v': u' = 4x / (-2x + 12y + 3), v' = 9y / (-2x + 12y + 3),
// each rounded to three decimals (times 1000, plus 0.5, truncated, / 1000).
void ConvertXYtoUV(double x, double y, uvChromaticity* uv);
