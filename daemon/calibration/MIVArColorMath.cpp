// Colour maths of the calibration. Pure functions over caller-owned memory; all
// arithmetic in IEEE double. Non-finite inputs make the checks fail rather than
// flow on into tables the scaler would load.
#include "MIVArColorMath.h"

#include <cmath>
#include <cstring>

#include "MIVArErrStatus.h"

// Cone-response matrix of the Bradford adaptation. CalculateAdaptationMatrix applies it to both
// whites and inverts it as well, so it has to stay invertible; its determinant is about 1.79.
const double BradfordMatrix[3][3] = {
    {0.8951, 0.2664, -0.1614},
    {-0.7502, 1.7135, 0.0367},
    {0.0389, -0.0685, 1.0296},
};

// Each row is x, y, Y with Y in percent. The row order fixes which entry of CCInput a patch lands
// in, so rows must not be reordered.
const double ColorChecker24xyY[COLOR_CHECKER_PATCHES][3] = {
    {0.400, 0.350, 10.1},  // dark skin
    {0.377, 0.345, 35.8},  // light skin
    {0.247, 0.251, 19.3},  // blue sky
    {0.337, 0.422, 13.3},  // foliage
    {0.265, 0.240, 24.3},  // blue flower
    {0.261, 0.343, 43.1},  // bluish green
    {0.506, 0.407, 30.1},  // orange
    {0.211, 0.175, 12.0},  // purplish blue
    {0.453, 0.306, 19.8},  // moderate red
    {0.285, 0.202, 6.6},   // purple
    {0.380, 0.489, 44.3},  // yellow green
    {0.473, 0.438, 43.1},  // orange yellow
    {0.187, 0.129, 6.1},   // blue
    {0.305, 0.478, 23.4},  // green
    {0.539, 0.313, 12.0},  // red
    {0.448, 0.470, 59.1},  // yellow
    {0.364, 0.233, 19.8},  // magenta
    {0.196, 0.252, 19.8},  // cyan
    {0.310, 0.316, 90.0},  // white
    {0.310, 0.316, 59.1},  // neutral 8
    {0.310, 0.316, 36.2},  // neutral 6.5
    {0.310, 0.316, 19.8},  // neutral 5
    {0.310, 0.316, 9.0},   // neutral 3.5
    {0.310, 0.316, 3.1},   // black
};

const XYZ IlluminantCWhite = {98.074, 100.0, 118.232};

int MatrixMul3x3And3x3(const double A[3][3], const double B[3][3], double T[3][3]) {
  double R[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) R[r][c] = A[r][0] * B[0][c] + A[r][1] * B[1][c] + A[r][2] * B[2][c];
  std::memcpy(T, R, sizeof(R));  // T may alias A or B
  return 0;
}

// The product is built in a local vector, so T may be the same array as B.
int MatrixMul3x3And3x1(const double A[3][3], const double B[3], double T[3]) {
  double R[3];
  for (int r = 0; r < 3; ++r) R[r] = A[r][0] * B[0] + A[r][1] * B[1] + A[r][2] * B[2];
  std::memcpy(T, R, sizeof(R));
  return 0;
}

// Works in place. Scaling column c weights one primary, which is how ScaleToWhite sets the
// strength of red, green and blue.
int MatrixMulCV(double A[3][3], const double K[3]) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) A[r][c] *= K[c];
  return 0;
}

int MatrixInverse(const double M[3][3], double I[3][3]) {
  const double c00 = M[1][1] * M[2][2] - M[1][2] * M[2][1];
  const double c01 = M[1][2] * M[2][0] - M[1][0] * M[2][2];
  const double c02 = M[1][0] * M[2][1] - M[1][1] * M[2][0];
  const double det = M[0][0] * c00 + M[0][1] * c01 + M[0][2] * c02;
  // The finite test comes first because a NaN determinant would pass the comparison with the
  // limit.
  if (!std::isfinite(det) || std::fabs(det) < MATRIX_SINGULAR_LIMIT) return FAILURE;
  double R[3][3];
  R[0][0] = c00 / det;
  R[1][0] = c01 / det;
  R[2][0] = c02 / det;
  R[0][1] = (M[0][2] * M[2][1] - M[0][1] * M[2][2]) / det;
  R[1][1] = (M[0][0] * M[2][2] - M[0][2] * M[2][0]) / det;
  R[2][1] = (M[0][1] * M[2][0] - M[0][0] * M[2][1]) / det;
  R[0][2] = (M[0][1] * M[1][2] - M[0][2] * M[1][1]) / det;
  R[1][2] = (M[0][2] * M[1][0] - M[0][0] * M[1][2]) / det;
  R[2][2] = (M[0][0] * M[1][1] - M[0][1] * M[1][0]) / det;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (!std::isfinite(R[r][c])) return FAILURE;
  std::memcpy(I, R, sizeof(R));
  return 0;
}

void MatrixTranspose(double M[3][3]) {
  for (int r = 0; r < 3; ++r)
    for (int c = r + 1; c < 3; ++c) {
      const double t = M[r][c];
      M[r][c] = M[c][r];
      M[c][r] = t;
    }
}

int MatrixConvert(const double I[3][3], uint16_t O[3][3]) {
  int status = 0;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      const double v = I[r][c] * 1024.0;
      // Converting a value outside int32 is undefined; refuse it instead.
      if (!std::isfinite(v) || v >= 2147483648.0 || v <= -2147483649.0) {
        O[r][c] = 0;
        status = FAILURE;
        continue;
      }
      // Going through int32 and then uint32 keeps the low 16 bits well defined for negative
      // values, where a direct cast from double to uint16_t would not be.
      const int32_t q = static_cast<int32_t>(v);
      O[r][c] = static_cast<uint16_t>(static_cast<uint32_t>(q) & 0xFFFFu);
    }
  return status;
}

void CopyXYZ(XYZ* Dst, const XYZ* Src) { std::memcpy(Dst, Src, sizeof(XYZ)); }

// P has the chromaticities (x, y, 1-x-y) of red, green and blue as columns;
// the result maps RGB (1, 1, 1) to W.
static int ScaleToWhite(const double xy[3][2], const double W[3], double M[3][3], bool check) {
  for (int c = 0; c < 3; ++c) {
    M[0][c] = xy[c][0];
    M[1][c] = xy[c][1];
    M[2][c] = 1.0 - xy[c][0] - xy[c][1];
  }
  double Inv[3][3];
  // M already holds the unscaled chromaticity columns here. With check false, primaries that
  // cannot be inverted leave M in that state and still return 0.
  if (MatrixInverse(M, Inv) != 0) {
    if (check) return FAILURE;
    return 0;
  }
  // K is the amount of each primary that adds up to the white W. Once the columns are scaled by K,
  // each row of M sums to the matching component of W.
  double K[3];
  MatrixMul3x3And3x1(Inv, W, K);
  MatrixMulCV(M, K);
  return 0;
}

// Only the chromaticity of the measured primaries is used; their luminance follows from the
// measured white. A primary whose X, Y and Z are all 0 gives 0 / 0, and the NaN then makes
// MatrixInverse fail.
int ComputeRGB2XYZ_XYZ(const XYZ BasicColors[BASIC_COLOR_COUNT], double M[3][3]) {
  double xy[3][2];
  for (int c = 0; c < 3; ++c) {
    const XYZ& p = BasicColors[c];
    const double s = p.X + p.Y + p.Z;
    xy[c][0] = p.X / s;
    xy[c][1] = p.Y / s;
  }
  const double W[3] = {BasicColors[WHITE].X, BasicColors[WHITE].Y, BasicColors[WHITE].Z};
  for (double w : W)
    if (!std::isfinite(w)) return FAILURE;
  return ScaleToWhite(xy, W, M, true);
}

static void PrimariesXY(const xyChromaticity Primaries[4], double xy[3][2]) {
  for (int c = 0; c < 3; ++c) {
    xy[c][0] = Primaries[c].x;
    xy[c][1] = Primaries[c].y;
  }
}

// Primaries[3] is the white point. It becomes XYZ with Y = WhiteLum, so RGB (1, 1, 1) maps to that
// luminance; a yw of 0 gives a white that is not finite and is refused.
int ComputeRGB2XYZ_xyz(const xyChromaticity Primaries[4], double WhiteLum, double M[3][3]) {
  double xy[3][2];
  PrimariesXY(Primaries, xy);
  const double xw = Primaries[3].x, yw = Primaries[3].y;
  const double W[3] = {xw * WhiteLum / yw, WhiteLum, (1.0 - xw - yw) * WhiteLum / yw};
  for (double w : W)
    if (!std::isfinite(w)) return FAILURE;
  return ScaleToWhite(xy, W, M, true);
}

// Same matrix for a white of Y = 1, so the caller multiplies by the luminance itself. Passing
// check as false means it returns 0 for any input.
int ComputeRGB2XYZ_xyz_Delta(const xyChromaticity Primaries[4], double M[3][3]) {
  double xy[3][2];
  PrimariesXY(Primaries, xy);
  const double xw = Primaries[3].x, yw = Primaries[3].y;
  const double W[3] = {xw / yw, 1.0, (1.0 - xw - yw) / yw};
  return ScaleToWhite(xy, W, M, false);
}

// Both whites are brought to Y = 100 first, so the matrix carries only the change of colour and
// not of brightness.
int CalculateAdaptationMatrix(const xyChromaticity Primaries[4], XYZ SrcWhite, double M[3][3]) {
  const double WSrc[3] = {SrcWhite.X / SrcWhite.Y * 100.0, 100.0, SrcWhite.Z / SrcWhite.Y * 100.0};
  const double xw = Primaries[3].x, yw = Primaries[3].y;
  const double WDst[3] = {xw / yw * 100.0, 100.0, (1.0 - xw - yw) / yw * 100.0};
  double ASrc[3], ADst[3];
  MatrixMul3x3And3x1(BradfordMatrix, WSrc, ASrc);
  MatrixMul3x3And3x1(BradfordMatrix, WDst, ADst);
  // The diagonal holds the ratio of destination to source cone response. The full matrix is
  // inverse(Bradford) * D * Bradford, and the order matters: into cone space, scale, back to XYZ.
  double D[3][3] = {{ADst[0] / ASrc[0], 0, 0}, {0, ADst[1] / ASrc[1], 0}, {0, 0, ADst[2] / ASrc[2]}};
  double DB[3][3], BInv[3][3], R[3][3];
  MatrixMul3x3And3x3(D, BradfordMatrix, DB);
  MatrixInverse(BradfordMatrix, BInv);
  MatrixMul3x3And3x3(BInv, DB, R);
  for (auto& row : R)
    for (double v : row)
      if (!std::isfinite(v)) return FAILURE;
  std::memcpy(M, R, sizeof(R));
  return 0;
}

// Maps a 10-bit index to a 14-bit value (0 to 16383), the same curve for all three channels. A
// Gamma below 0.1 selects the sRGB curve instead of a power law.
int CalculatePreLuts(uint16_t Luts[3][LUT_TABLE_SIZE], double Gamma) {
  // NaN fails every comparison, so test the accepted range, not the refused one.
  if (!(Gamma >= 0.0 && Gamma <= MAX_PRELUT_GAMMA)) return EINVALID_GAMMA;
  for (int k = 0; k < LUT_TABLE_SIZE; ++k) {
    const double in = k / 1023.0;
    double v;
    if (Gamma * 10.0 < 1.0) {
      // 41 is the last index on the linear part of sRGB: 41 / 1023 = 0.0401 is below 0.04045 and
      // 42 / 1023 = 0.0411 is above it. Entry 41 becomes 50.8 + 0.5, cut to 51.
      if (k <= 41) v = in / 12.92 * 16383.0 + 0.5;
      else v = std::pow((in + 0.055) / 1.055, 2.4) * 16383.0 + 0.5;
    } else {
      // No half is added here, so the cast below truncates: index 512 at Gamma 2.2 gives 3573.2
      // and is stored as 3573.
      v = std::pow(in, Gamma) * 16383.0;
    }
    const uint16_t e = static_cast<uint16_t>(v);
    Luts[0][k] = Luts[1][k] = Luts[2][k] = e;
  }
  return 0;
}

double LinearRGB(double I, double Gamma) {
  if (Gamma < 1.0) return I <= 0.04045 ? I / 12.92 : std::pow((I + 0.055) / 1.055, 2.4);
  return std::pow(I, Gamma);
}

// The two branches meet at t = 216 / 24389, where both give 6 / 29, so L*a*b* has no step there.
double F(double t) {
  if (t > 216.0 / 24389.0) return std::cbrt(t);
  return (903.2962962962963 * t + 16.0) / 116.0;
}

void XYZ2LAB(XYZ In, XYZ White, double* L, double* a, double* b) {
  const double fx = F(In.X / White.X), fy = F(In.Y / White.Y), fz = F(In.Z / White.Z);
  *L = 116.0 * fy - 16.0;
  *a = 500.0 * (fx - fy);
  *b = 200.0 * (fy - fz);
}

// The chroma and hue weights come from Ref alone, so swapping A and Ref can change the result.
// With equal L, Ref at a = 0, b = 20 and A at a = 0, b = 25: dC2 is 25, dH2 is 0, SC is 1.9, and
// the difference is 5 / 1.9 = 2.63.
double DeltaE94(XYZ A, XYZ White, XYZ Ref) {
  double L, a, b, Lr, ar, br;
  XYZ2LAB(A, White, &L, &a, &b);
  XYZ2LAB(Ref, White, &Lr, &ar, &br);
  const double Cref = std::sqrt(ar * ar + br * br);
  const double C = std::sqrt(a * a + b * b);
  const double dL2 = (Lr - L) * (Lr - L);
  const double dC2 = (Cref - C) * (Cref - C);
  // The hue part is what remains of the a, b distance once the chroma part is taken out.
  const double dH2 = (ar - a) * (ar - a) + (br - b) * (br - b) - dC2;
  const double SC = 1.0 + 0.045 * Cref;
  const double SH = 1.0 + 0.015 * Cref;
  return std::sqrt(dL2 + dC2 / (SC * SC) + dH2 / (SH * SH));
}

int FindDeltaE(const XYZ* XYZIn, const RGB* RGBIn, double* DeltaE, const xyChromaticity Primaries[4], int Luminance,
               double Gamma, int Grey, int Capacity) {
  const int count = Grey ? DELTAE_PATCHES_GREY : DELTAE_PATCHES;
  if (Capacity < count) return FAILURE;
  double M[3][3];
  ComputeRGB2XYZ_xyz_Delta(Primaries, M);
  const double xw = Primaries[3].x, yw = Primaries[3].y;
  const double lum = Luminance;
  // The nominal white at the target luminance is the reference white for both colours, so a
  // display that is too dark or off-white shows up as a difference.
  const XYZ white = {xw / yw * lum, lum, (1.0 - xw - yw) / yw * lum};
  for (int i = 0; i < count; ++i) {
    const double lin[3] = {LinearRGB(RGBIn[i].R / 255.0, Gamma), LinearRGB(RGBIn[i].G / 255.0, Gamma),
                           LinearRGB(RGBIn[i].B / 255.0, Gamma)};
    double t[3];
    MatrixMul3x3And3x1(M, lin, t);
    const XYZ target = {t[0] * lum, t[1] * lum, t[2] * lum};
    DeltaE[i] = DeltaE94(XYZIn[i], white, target);
  }
  return count;
}

// With Avg below 1 nothing is summed or divided and Out becomes zero.
int AverageMeasurement(const XYZ* In, XYZ* Out, int Avg) {
  XYZ s = {0, 0, 0};
  for (int i = 0; i < Avg; ++i) {
    s.X += In[i].X;
    s.Y += In[i].Y;
    s.Z += In[i].Z;
  }
  if (Avg > 0) {
    s.X /= Avg;
    s.Y /= Avg;
    s.Z /= Avg;
  }
  *Out = s;
  return 0;
}

static double EncodeChannel(double v, double Gamma) {
  if (Gamma == 0.0) return v < 0.003131 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
  return std::pow(v, 1.0 / Gamma);
}

static uint8_t ToByte(double e) {
  // Has to precede the range tests: NaN passes both of them and would reach the cast, which is
  // undefined for it.
  if (!std::isfinite(e)) return 0;  // a negative linear value under a power law
  const double r = std::round(e * 255.0);
  if (r < 0) return 0;
  if (r > 255) return 255;
  return static_cast<uint8_t>(r);
}

// Each patch goes from xyY to XYZ under illuminant C, is adapted to the display's white, and is
// then turned into linear RGB and encoded. Colours outside the display's gamut are clipped by
// ToByte.
int Create24ColorChecker(const xyChromaticity Primaries[4], MeasureSet CCInput[COLOR_CHECKER_PATCHES], double Gamma) {
  double A[3][3], S[3][3], SInv[3][3];
  CalculateAdaptationMatrix(Primaries, IlluminantCWhite, A);
  // White luminance 100 matches the chart's percent scale, so a Y of 100 at the display's white is
  // linear RGB 1.0.
  ComputeRGB2XYZ_xyz(Primaries, 100.0, S);
  if (MatrixInverse(S, SInv) != 0) return FAILURE;
  for (int i = 0; i < COLOR_CHECKER_PATCHES; ++i) {
    const double x = ColorChecker24xyY[i][0], y = ColorChecker24xyY[i][1], Y = ColorChecker24xyY[i][2];
    const double xyz[3] = {x / y * Y, Y, (1.0 - x - y) / y * Y};
    double adapted[3], lin[3];
    MatrixMul3x3And3x1(A, xyz, adapted);
    MatrixMul3x3And3x1(SInv, adapted, lin);
    CCInput[i].Color.R = ToByte(EncodeChannel(lin[0], Gamma));
    CCInput[i].Color.G = ToByte(EncodeChannel(lin[1], Gamma));
    CCInput[i].Color.B = ToByte(EncodeChannel(lin[2], Gamma));
  }
  return 0;
}

xyChromaticity ConvertUVtoXY(double u, double v) {
  const double d = 6.0 * u - 16.0 * v + 12.0;
  return xyChromaticity{9.0 * u / d, 4.0 * v / d};
}

void ConvertXYtoUV(double x, double y, uvChromaticity* uv) {
  const double d = -2.0 * x + 12.0 * y + 3.0;
  // A point where the denominator vanishes has no u'v': it stays no number
  // rather than reaching an integer conversion.
  auto three = [](double t) {
    // The 1e12 bound keeps t * 1000 inside long long. Larger finite values pass through unrounded,
    // and infinities become NaN.
    if (!std::isfinite(t) || std::fabs(t) > 1e12) return std::isfinite(t) ? t : NAN;
    return static_cast<double>(static_cast<long long>(t * 1000.0 + 0.5)) / 1000.0;
  };
  // For x = 0.3127, y = 0.3290 the denominator is 6.3226, which gives u' = 0.198 and v' = 0.468.
  uv->u = three(4.0 * x / d);
  uv->v = three(9.0 * y / d);
}
