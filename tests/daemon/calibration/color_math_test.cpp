// Colour maths: reference matrices, the pre-LUT curve, Q10 conversion, and
// L*a*b*, Bradford and delta E against Little CMS.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>

#include "MIVArColorMath.h"
#include "MIVArErrStatus.h"

namespace {

// Entries run red, green, blue, then white, as CIE x, y pairs; the calls below rely on that order.
// The two sets share the D65 white and differ only in green.
const xyChromaticity kSrgbPrimaries[4] = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, {0.3127, 0.3290}};
const xyChromaticity kAdobePrimaries[4] = {{0.64, 0.33}, {0.21, 0.71}, {0.15, 0.06}, {0.3127, 0.3290}};

// The tolerance is absolute, not relative, so it has to suit the scale of the matrix: 1e-4 for the
// published four-digit figures, 1e-9 where both sides were computed.
void ExpectMatrix(const double M[3][3], const double R[3][3], double tol) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(M[r][c], R[r][c], tol) << r << "," << c;
}

TEST(ColorMath, ReferenceRgbToXyzMatrices) {
  const double sRGB[3][3] = {{0.4124, 0.3576, 0.1805}, {0.2126, 0.7152, 0.0722}, {0.0193, 0.1192, 0.9505}};
  const double adobe[3][3] = {{0.57667, 0.18556, 0.18823}, {0.29734, 0.62736, 0.07529}, {0.02703, 0.07069, 0.99134}};
  double M[3][3];
  ASSERT_EQ(ComputeRGB2XYZ_xyz_Delta(kSrgbPrimaries, M), 0);
  ExpectMatrix(M, sRGB, 1e-4);
  ASSERT_EQ(ComputeRGB2XYZ_xyz(kAdobePrimaries, 1.0, M), 0);
  ExpectMatrix(M, adobe, 1e-4);
  ASSERT_EQ(ComputeRGB2XYZ_xyz(kAdobePrimaries, 160.0, M), 0);
  // The middle row holds the Y of each primary at full drive. Its sum is the Y of white, which
  // must equal the luminance passed in.
  EXPECT_NEAR(M[1][0] + M[1][1] + M[1][2], 160.0, 1e-9);
}

TEST(ColorMath, NativeMatrixFromMeasuredColours) {
  double S[3][3];
  ASSERT_EQ(ComputeRGB2XYZ_xyz(kSrgbPrimaries, 200.0, S), 0);
  XYZ basics[5];
  // Column c of S is the XYZ of primary c at full drive, so these readings describe a perfectly
  // additive display. White is then the sum of the columns, with Y equal to the 200 asked for
  // above.
  for (int c = 0; c < 3; ++c) basics[c] = XYZ{S[0][c], S[1][c], S[2][c]};
  basics[WHITE] = XYZ{S[0][0] + S[0][1] + S[0][2], 200.0, S[2][0] + S[2][1] + S[2][2]};
  basics[BLACK] = XYZ{0, 0, 0};
  double M[3][3];
  ASSERT_EQ(ComputeRGB2XYZ_XYZ(basics, M), 0);
  ExpectMatrix(M, S, 1e-9);
  // Collinear primaries are singular; a zero reading is not finite: both fail.
  basics[BLUE] = basics[RED];
  EXPECT_EQ(ComputeRGB2XYZ_XYZ(basics, M), FAILURE);
  basics[BLUE] = XYZ{0, 0, 0};
  EXPECT_EQ(ComputeRGB2XYZ_XYZ(basics, M), FAILURE);
}

TEST(ColorMath, InverseSingularityLimitAndNonFinite) {
  // The determinants here are 5e-9 and, in the next matrix, 2e-8. The first must be refused and
  // the second inverted, which places the singularity limit between them.
  const double near[3][3] = {{5e-9, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const double ok[3][3] = {{2e-8, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const double nan[3][3] = {{NAN, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // The sevens are sentinels: a refused inversion must leave the caller's output as it was.
  double I[3][3] = {{7, 7, 7}, {7, 7, 7}, {7, 7, 7}};
  EXPECT_EQ(MatrixInverse(near, I), FAILURE);
  EXPECT_EQ(I[0][0], 7);
  EXPECT_EQ(MatrixInverse(nan, I), FAILURE);
  EXPECT_EQ(I[0][0], 7);
  EXPECT_EQ(MatrixInverse(ok, I), 0);
  EXPECT_NEAR(I[0][0], 5e7, 1e-3);
  // The determinant is 2 * 11 - 1 * 4 = 18, far from the limit, so multiplying by the inverse must
  // give the identity to rounding error.
  const double A[3][3] = {{2, 1, 0}, {1, 3, 1}, {0, 1, 4}};
  double Ai[3][3], P[3][3];
  ASSERT_EQ(MatrixInverse(A, Ai), 0);
  MatrixMul3x3And3x3(A, Ai, P);
  const double Id[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  ExpectMatrix(P, Id, 1e-12);
  // The transpose works in place: the 4 from row 1 moves to [0][1] and the 3 from row 0 moves to
  // [2][0].
  double T[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  MatrixTranspose(T);
  EXPECT_EQ(T[0][1], 4);
  EXPECT_EQ(T[2][0], 3);
}

TEST(ColorMath, MatrixConvertQ10) {
  struct Case {
    double in;
    // Q10 means the value times 1024, cut toward zero. 0.99999 gives 1023.99 and is stored as
    // 1023; -0.0009 gives -0.92 and is stored as 0, where rounding down would give -1.
    int16_t out;
  } cases[] = {{1.0, 1024}, {0.99999, 1023}, {0.5, 512}, {-0.5, -512}, {-1.0, -1024}, {-0.0009, 0}, {7.9990, 8190}};
  for (const Case& c : cases) {
    double I[3][3] = {{c.in, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    uint16_t O[3][3];
    EXPECT_EQ(MatrixConvert(I, O), 0);
    // The unsigned output carries negative values in two's complement, so -1024 is stored as 64512
    // and must be read back as signed.
    EXPECT_EQ(static_cast<int16_t>(O[0][0]), c.out) << c.in;
  }
  double bad[3][3] = {{NAN, 1, 0}, {0, 1e300, 0}, {0, 0, 1}};
  uint16_t O[3][3];
  // A bad entry makes the whole call fail, yet conversion carries on: the NaN is written as 0 and
  // the 1 after it still becomes 1024.
  EXPECT_EQ(MatrixConvert(bad, O), FAILURE);
  EXPECT_EQ(O[0][0], 0);
  EXPECT_EQ(O[0][1], 1024);
}

TEST(ColorMath, PreLuts) {
  static uint16_t L[3][LUT_TABLE_SIZE];
  ASSERT_EQ(CalculatePreLuts(L, 2.2), 0);
  EXPECT_EQ(L[0][1023], 16383);
  EXPECT_EQ(L[1][512], 3573);
  EXPECT_EQ(L[2][0], 0);
  // Any gamma this low selects the sRGB curve. Its knee at 0.04045 falls between entries 41
  // (0.0401) and 42 (0.0411), and both segments round to nearest, hence the 0.5.
  for (double g : {0.0, 0.05}) {
    ASSERT_EQ(CalculatePreLuts(L, g), 0);
    EXPECT_EQ(L[0][41], static_cast<uint16_t>(41 / 1023.0 / 12.92 * 16383 + 0.5));
    EXPECT_EQ(L[0][42], static_cast<uint16_t>(std::pow((42 / 1023.0 + 0.055) / 1.055, 2.4) * 16383 + 0.5));
    EXPECT_EQ(L[0][1023], 16383);
  }
  // 3.0 is the highest gamma accepted. The marker set next shows that a rejected gamma leaves the
  // previous table in place.
  EXPECT_EQ(CalculatePreLuts(L, 3.0), 0);
  L[0][5] = 4242;
  for (double g : {3.0001, -0.1, double(NAN), double(INFINITY)}) EXPECT_EQ(CalculatePreLuts(L, g), EINVALID_GAMMA) << g;
  EXPECT_EQ(L[0][5], 4242);
}

cmsCIELab LcmsLab(XYZ v, XYZ w) {
  const cmsCIEXYZ in = {v.X, v.Y, v.Z}, white = {w.X, w.Y, w.Z};
  cmsCIELab lab;
  // Little CMS takes the white point first, then the output, then the input colour.
  cmsXYZ2Lab(&white, &lab, &in);
  return lab;
}

TEST(ColorMath, LabAndDeltaE76AgainstLittleCms) {
  const XYZ white = {95.047, 100.0, 108.883};
  // The samples cover both branches of the L*a*b* curve: the two rows starting 0.5 and 0.05 have
  // all their ratios to white below 216/24389, about 0.00886.
  const XYZ samples[] = {{41.24, 21.26, 1.93}, {35.76, 71.52, 11.92},    {18.05, 7.22, 95.05}, {20.0, 20.0, 20.0},
                         {0.5, 0.6, 0.7},      {95.047, 100.0, 108.883}, {0.05, 0.04, 0.03}};
  for (const XYZ& s : samples) {
    double L, a, b;
    XYZ2LAB(s, white, &L, &a, &b);
    const cmsCIELab ref = LcmsLab(s, white);
    EXPECT_NEAR(L, ref.L, 1e-4);
    EXPECT_NEAR(a, ref.a, 1e-4);
    EXPECT_NEAR(b, ref.b, 1e-4);
  }
  double L, a, b;
  XYZ2LAB(white, white, &L, &a, &b);
  EXPECT_NEAR(L, 100, 1e-12);
  EXPECT_NEAR(a, 0, 1e-12);
  EXPECT_NEAR(b, 0, 1e-12);
  // Exactly at the knee the linear branch is taken.
  const double knee = 216.0 / 24389.0;
  EXPECT_DOUBLE_EQ(F(knee), (903.2962962962963 * knee + 16) / 116);
  // Against a neutral reference the weights are 1: the result is delta E 76.
  const XYZ grey = {19.0094, 20.0, 21.7766};
  for (const XYZ& s : samples) {
    const cmsCIELab la = LcmsLab(s, white), lb = LcmsLab(grey, white);
    EXPECT_NEAR(DeltaE94(s, white, grey), cmsDeltaE(&la, &lb), 1e-4);
  }
}

TEST(ColorMath, DeltaE94UsesTheReferenceChroma) {
  const XYZ white = {95.047, 100.0, 108.883};
  const XYZ A = {41.24, 21.26, 1.93}, R = {30.0, 22.0, 10.0};
  double La, aa, ba, Lr, ar, br;
  XYZ2LAB(A, white, &La, &aa, &ba);
  XYZ2LAB(R, white, &Lr, &ar, &br);
  const double Ca = std::hypot(aa, ba), Cr = std::hypot(ar, br);
  const double dC2 = (Cr - Ca) * (Cr - Ca);
  // The squared hue difference is what remains of the a*, b* distance once the chroma part is
  // taken out, so no hue angle is needed.
  const double dH2 = (ar - aa) * (ar - aa) + (br - ba) * (br - ba) - dC2;
  const double SC = 1 + 0.045 * Cr, SH = 1 + 0.015 * Cr;
  const double hand = std::sqrt((Lr - La) * (Lr - La) + dC2 / (SC * SC) + dH2 / (SH * SH));
  EXPECT_NEAR(DeltaE94(A, white, R), hand, 1e-9);
  // Swapping sample and reference changes the chroma used in the weights, so the measure is not
  // symmetric and argument order matters to callers.
  EXPECT_GT(std::fabs(DeltaE94(A, white, R) - DeltaE94(R, white, A)), 1e-3);
  EXPECT_EQ(DeltaE94(A, white, A), 0.0);
  // The textbook (Little CMS) form weights by the mean chroma; ours does not.
  const cmsCIELab la = LcmsLab(A, white), lr = LcmsLab(R, white);
  EXPECT_GT(std::fabs(cmsCIE94DeltaE(&lr, &la) - hand), 1e-3);
}

TEST(ColorMath, BradfordAgainstIccAndLittleCms) {
  // D65 to D50 with the ICC whites.
  const XYZ d65 = {0.95047, 1.0, 1.08883};
  const double d50[3] = {0.96422, 1.0, 0.82521};
  const double s = d50[0] + d50[1] + d50[2];
  // The target white goes in as the fourth chromaticity, x = X / (X + Y + Z), here about 0.3457,
  // 0.3585. The source white is passed separately as XYZ.
  const xyChromaticity prim[4] = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, {d50[0] / s, d50[1] / s}};
  double M[3][3];
  ASSERT_EQ(CalculateAdaptationMatrix(prim, d65, M), 0);
  const double ref[3][3] = {
      {1.0478112, 0.0228866, -0.0501270}, {0.0295424, 0.9904844, -0.0170491}, {-0.0092345, 0.0150436, 0.7521316}};
  ExpectMatrix(M, ref, 1e-4);
  const cmsCIEXYZ src = {d65.X, d65.Y, d65.Z}, dst = {d50[0], d50[1], d50[2]};
  const XYZ colours[] = {{0.4124, 0.2126, 0.0193}, {0.2, 0.3, 0.4}, {0.9, 0.8, 0.1}};
  for (const XYZ& c : colours) {
    const cmsCIEXYZ in = {c.X, c.Y, c.Z};
    cmsCIEXYZ out;
    ASSERT_TRUE(cmsAdaptToIlluminant(&out, &src, &dst, &in));
    const double v[3] = {c.X, c.Y, c.Z};
    double r[3];
    MatrixMul3x3And3x1(M, v, r);
    EXPECT_NEAR(r[0], out.X, 1e-4);
    EXPECT_NEAR(r[1], out.Y, 1e-4);
    EXPECT_NEAR(r[2], out.Z, 1e-4);
  }
}

TEST(ColorMath, ColorCheckerTargets) {
  MeasureSet cc[COLOR_CHECKER_PATCHES] = {};
  ASSERT_EQ(Create24ColorChecker(kSrgbPrimaries, cc, 0.0), 0);
  EXPECT_EQ(cc[18].Color.R, 243);
  EXPECT_EQ(cc[18].Color.G, 243);
  EXPECT_EQ(cc[18].Color.B, 244);
  EXPECT_EQ(cc[17].Color.R, 0);  // cyan: red is negative in sRGB
  // A power-law gamma of a negative value has no real encoding: 0.
  ASSERT_EQ(Create24ColorChecker(kSrgbPrimaries, cc, 2.2), 0);
  EXPECT_EQ(cc[17].Color.R, 0);
  // Only the negative channel drops to 0; the other channels of the same patch are still encoded.
  EXPECT_GT(cc[17].Color.B, 100);
}

TEST(ColorMath, FindDeltaEBoundsItsWrites) {
  XYZ in[DELTAE_PATCHES_GREY];
  RGB rgb[DELTAE_PATCHES_GREY];
  // The extra last element is a guard: it must still hold -1 after the longest run.
  double de[DELTAE_PATCHES_GREY + 1];
  double M[3][3];
  ComputeRGB2XYZ_xyz_Delta(kSrgbPrimaries, M);
  for (int i = 0; i < DELTAE_PATCHES_GREY; ++i) {
    const uint8_t v = static_cast<uint8_t>(i * 7);
    rgb[i] = RGB{v, static_cast<uint8_t>(255 - v), 128};
    // Each reading is built with the same sRGB decoding, matrix and 120 cd/m2 that FindDeltaE is
    // given, so a correct result is zero for every patch.
    const double lin[3] = {LinearRGB(v / 255.0, 0), LinearRGB((255 - v) / 255.0, 0), LinearRGB(128 / 255.0, 0)};
    double t[3];
    MatrixMul3x3And3x1(M, lin, t);
    in[i] = XYZ{t[0] * 120, t[1] * 120, t[2] * 120};
  }
  for (double& d : de) d = -1;
  EXPECT_EQ(FindDeltaE(in, rgb, de, kSrgbPrimaries, 120, 0, 0, DELTAE_PATCHES), DELTAE_PATCHES);
  EXPECT_NEAR(de[0], 0, 1e-9);
  EXPECT_EQ(de[DELTAE_PATCHES], -1);
  // 33 patches do not fit 30-entry arrays: refused, nothing written.
  de[0] = -1;
  // The last argument is the capacity of the caller's arrays, and the one before it selects the
  // longer patch list. The capacity is checked before anything is written.
  EXPECT_EQ(FindDeltaE(in, rgb, de, kSrgbPrimaries, 120, 0, 1, DELTAE_PATCHES), FAILURE);
  EXPECT_EQ(de[0], -1);
  EXPECT_EQ(FindDeltaE(in, rgb, de, kSrgbPrimaries, 120, 0, 1, DELTAE_PATCHES_GREY), DELTAE_PATCHES_GREY);
  EXPECT_NEAR(de[32], 0, 1e-9);
  EXPECT_EQ(de[33], -1);
  XYZ r[3] = {{1, 2, 3}, {3, 4, 5}, {5, 0, 1}}, avg;
  EXPECT_EQ(AverageMeasurement(r, &avg, 3), 0);
  EXPECT_DOUBLE_EQ(avg.X, 3);
  EXPECT_DOUBLE_EQ(avg.Y, 2);
  EXPECT_DOUBLE_EQ(avg.Z, 3);
}

// Decoding of an encoded level: the sRGB curve below a gamma of 1 (its linear
// segment up to 0.04045), a plain power from 1 on.
TEST(ColorMath, LinearRgbBranches) {
  const struct {
    double in, gamma, want;
  } cases[] = {
      {0.04045, 0.0, 0.0031308049535603713},  // last level of the linear segment
      {0.04046, 0.0, 0.003131594552688991},   // first level of the power segment
      {0.5, 0.99, 0.21404114048223255},       // any gamma below 1 is sRGB
      {0.5, 1.0, 0.5},                        // a gamma of 1 is linear
      {0.5, 2.2, 0.217637640824031},
      {1.0, 0.0, 1.0},
  };
  // The tolerance must stay this tight to tell the segments apart: at 0.04046 they differ by only
  // about 1.6e-8.
  for (const auto& c : cases) EXPECT_NEAR(LinearRGB(c.in, c.gamma), c.want, 1e-12) << c.in << " " << c.gamma;
}

// The sRGB pre-LUT: the two segments give the same entries from 36 to 46, so
// the knee shows on the entries around that stretch.
TEST(ColorMath, SrgbPreLutSegments) {
  static uint16_t L[3][LUT_TABLE_SIZE];
  ASSERT_EQ(CalculatePreLuts(L, 0.0), 0);
  // Entries 35 and 47 pin the knee. At 35 the linear segment gives 43.38, stored as 43, while the
  // power segment would give 44; at 47 the power segment gives 58.66, stored as 59, while the
  // linear one would give 58.
  const struct {
    int k;
    uint16_t want;
  } cases[] = {{0, 0}, {1, 1}, {35, 43}, {41, 51}, {42, 52}, {47, 59}, {52, 66}, {512, 3514}, {1023, 16383}};
  for (const auto& c : cases) EXPECT_EQ(L[1][c.k], c.want) << c.k;
}

// A power-law pre-LUT truncates: (10/1023)^2.2 of full scale is 0.62, entry 0.
TEST(ColorMath, PowerLawPreLutTruncates) {
  static uint16_t L[3][LUT_TABLE_SIZE];
  ASSERT_EQ(CalculatePreLuts(L, 2.2), 0);
  EXPECT_EQ(L[0][10], 0);
  EXPECT_EQ(L[2][10], 0);
  ASSERT_EQ(CalculatePreLuts(L, 1.0), 0);
  EXPECT_EQ(L[1][1], 16);        // 16.015 truncated
  // Rounding to nearest would give 16367 here, so this entry separates the two, which entry 1
  // cannot do.
  EXPECT_EQ(L[1][1022], 16366);  // 16366.99 truncated
}

// The validation difference is judged against the target white at the asked
// luminance: a white patch read at 90 % of 120 cd/m2 is 4.0032 away (L* alone,
// 116 * cbrt(0.9) - 16 against 100), whatever the primaries.
TEST(ColorMath, FindDeltaEAgainstTheTargetWhiteAtItsLuminance) {
  const double xw = 0.3127, yw = 0.3290;
  XYZ in[DELTAE_PATCHES];
  RGB rgb[DELTAE_PATCHES];
  for (int i = 0; i < DELTAE_PATCHES; ++i) {
    rgb[i] = RGB{255, 255, 255};
    // XYZ from x, y and Y: X = x / y * Y and Z = (1 - x - y) / y * Y. With Y at 108 this is about
    // 102.65, 108, 117.62.
    in[i] = XYZ{0.9 * xw / yw * 120, 0.9 * 120, 0.9 * (1 - xw - yw) / yw * 120};
  }
  in[1] = XYZ{xw / yw * 120, 120, (1 - xw - yw) / yw * 120};
  double de[DELTAE_PATCHES];
  // Full white decodes to 1 under either curve, so the gamma must not change the result.
  for (double gamma : {0.0, 2.2}) {
    ASSERT_EQ(FindDeltaE(in, rgb, de, kSrgbPrimaries, 120, gamma, 0, DELTAE_PATCHES), DELTAE_PATCHES);
    EXPECT_NEAR(de[0], 4.0032313857469575, 1e-6) << gamma;
    EXPECT_NEAR(de[1], 0.0, 1e-9) << gamma;
  }
}

}  // namespace
