// Colour maths against Little CMS where the formula is the textbook one, and
// against hand-computed values where the library departs from it.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>

#include "colormath/Matrix.h"
#include "colormath/cieColor.h"
#include "I1d3Observer.h"

namespace {

TEST(Matrix, InvertMultiplySolve) {
  double m[9] = {2, 1, 0, 1, 3, 1, 0, 1, 4};
  double inv[9];
  // Invert works in place, so it gets a copy and m stays available for the product.
  std::copy(m, m + 9, inv);
  Invert(inv, 3);
  double p[9];
  ASSERT_EQ(MatMult(m, 3, 3, inv, 3, 3, p), 0);
  // In a row-major 3x3 array the diagonal sits at 0, 4 and 8, the indices divisible by 4.
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(p[i], i % 4 == 0 ? 1.0 : 0.0, 1e-12);
  double a[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9}, b[6] = {1, 2, 3, 4, 5, 6}, out[9] = {};
  // A has 3 columns but b only 2 rows, so the product is undefined. The call must return -1 before
  // it writes anything, and out stays zero.
  EXPECT_EQ(MatMult(a, 3, 3, b, 2, 3, out), -1);
  for (double v : out) EXPECT_EQ(v, 0.0);
  double t[6];
  // b is {1 2 3; 4 5 6} and its transpose is {1 4; 2 5; 3 6}, so 4 lands at index 1 and 3 at index
  // 4.
  Trans(b, 2, 3, t);
  EXPECT_EQ(t[1], 4);
  EXPECT_EQ(t[4], 3);
  double z[4] = {0, 1, 1, 0};
  // Invert needs a non-zero leading element. With 0 there the result is expected to hold an
  // infinity or NaN, even though this matrix has an inverse, and no error is returned.
  Invert(z, 2);
  EXPECT_FALSE(std::isfinite(z[0]) && std::isfinite(z[1]) && std::isfinite(z[3]));
  // A B = C with an exact A: the least-squares solution finds it.
  double B[12] = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1}, C[12], A[9];
  // B is the identity with a column of ones added, so the fourth column of C holds the row sums of
  // m: 3, 5 and 5. That makes 12 equations for 9 unknowns, and because they agree exactly, the
  // least-squares answer is m itself.
  ASSERT_EQ(MatMult(m, 3, 3, B, 3, 4, C), 0);
  ASSERT_EQ(A_solve(C, 3, 4, B, 3, 4, A), 0);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(A[i], m[i], 1e-12);
}

TEST(CieColor, TextbookConversionsMatchLittleCms) {
  const double whites[][3] = {{0.950455927, 1.0, 1.08905775076}, {0.9642, 1.0, 0.8249}};
  // The last colour is there for the linear part of Lab: its Y of 0.003 lies below the 0.008856
  // limit where the cube root takes over.
  const double colours[][3] = {{0.4, 0.3, 0.2}, {0.05, 0.04, 0.1}, {0.9, 0.95, 1.0}, {0.002, 0.003, 0.004}};
  for (const auto& w : whites) {
    // The library takes the white as Yxy and Little CMS takes it as XYZ, so both forms are built
    // from the same numbers.
    double wx = w[0] / (w[0] + w[1] + w[2]), wy = w[1] / (w[0] + w[1] + w[2]);
    Yxy white = {1.0, wx, wy};
    cmsCIEXYZ cw = {w[0], w[1], w[2]};
    for (const auto& c : colours) {
      cmsCIEXYZ cx = {c[0], c[1], c[2]};
      cmsCIExyY cy;
      cmsXYZ2xyY(&cy, &cx);
      XYZ in = {c[0], c[1], c[2]};
      dYxy d;
      XYZ2Yxy(&in, &d);
      EXPECT_NEAR(d.x, cy.x, 1e-12);
      EXPECT_NEAR(d.y, cy.y, 1e-12);
      Yxy yxy = {d.Y, d.x, d.y};
      XYZ back;
      Yxy2XYZ(&yxy, &back);
      EXPECT_NEAR(back.X, c[0], 1e-12);
      EXPECT_NEAR(back.Z, c[2], 1e-12);
      // Lab with the rounded constants 903.3 / 7.787: within 0.01 of the exact ones.
      Lab lab;
      Yxy2LAB(&yxy, &white, &lab);
      cmsCIELab ref;
      cmsXYZ2Lab(&cw, &ref, &cx);
      EXPECT_NEAR(lab.L, ref.L, 0.01);
      EXPECT_NEAR(lab.a, ref.a, 0.02);
      EXPECT_NEAR(lab.b, ref.b, 0.02);
      cmsCIELCh lch;
      cmsLab2LCh(&lch, &ref);
      // Built from Little CMS's Lab and not from the library's, so that the rounded constants in
      // Yxy2LAB can't affect the chroma, hue and inverse checks.
      Lab r = {ref.L, ref.a, ref.b};
      EXPECT_NEAR(dCalcCStar(&r), lch.C, 1e-9);
      EXPECT_NEAR(dCalcH(&r), lch.h, 1e-9);
      // For Y = 0.003, L is about 903.3 * 0.003 = 2.7, so the darkest colour skips this block.
      if (ref.L > 8.0) {  // above the linear segment LAB2XYZ is the textbook inverse
        XYZ wx3 = {w[0], w[1], w[2]}, xyz;
        LAB2XYZ(&r, &xyz, &wx3);
        EXPECT_NEAR(xyz.X, c[0], 1e-4);
        EXPECT_NEAR(xyz.Y, c[1], 1e-4);
        EXPECT_NEAR(xyz.Z, c[2], 1e-4);
      }
    }
  }
  cmsCIELab p = {50, 10, -20}, q = {55, 5, -10};
  Lab lp = {50, 10, -20}, lq = {55, 5, -10};
  // The differences are 5, 5 and 10, so both must give sqrt(150), about 12.25.
  EXPECT_NEAR(DE76(&lp, &lq), cmsDeltaE(&p, &q), 1e-12);
}

TEST(CieColor, ColourTemperatureMatchesLittleCms) {
  // 6999 and 7000 sit on either side of the point where the daylight formula changes its
  // coefficients, so a wrong comparison there shows up.
  for (double T : {4000.0, 5000.0, 6504.0, 6999.0, 7000.0, 9300.0, 15000.0}) {
    cmsCIExyY ref;
    ASSERT_TRUE(cmsWhitePointFromTemp(&ref, T));
    double x, y;
    ASSERT_EQ(Kelvin2xy(&x, &y, T), 0);
    EXPECT_NEAR(x, ref.x, 1e-6) << T;
    EXPECT_NEAR(y, ref.y, 1e-6) << T;
    double cct;
    ASSERT_TRUE(cmsTempFromWhitePoint(&cct, &ref));
    double ours = Pxy2Kelvin(x, y);
    EXPECT_EQ(std::fmod(ours, 5.0), 0.0);
    // The result is cut down to a multiple of 5, which can cost almost 5 K. The remaining 1 K
    // allows for the difference between the two methods.
    EXPECT_NEAR(ours, cct, 6.0) << T;
  }
  EXPECT_EQ(Pxy2Kelvin(0.3127, 0.3290), 6500.0);
  double x = 9, y = 9;
  // The two ends behave differently. 3999 returns -1 and leaves x and y alone, so the 9 survives;
  // 25000 returns 0 and writes zeros to both.
  EXPECT_EQ(Kelvin2xy(&x, &y, 3999), -1);
  EXPECT_EQ(x, 9);
  ASSERT_EQ(Kelvin2xy(&x, &y, 6504), 0);
  EXPECT_NEAR(x, 0.31271, 5e-6);
  EXPECT_NEAR(y, 0.32912, 5e-6);
  ASSERT_EQ(Kelvin2xy(&x, &y, 25000), 0);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
}

// Whites far from 6500 K: bluish ones lie well above 32767 K and must come out
// positive; reddish ones below 4000 K. Whole kelvin cut down to a multiple of
// 5, next to Little CMS's Robertson interpolation.
TEST(CieColor, ColourTemperatureOfBluishAndReddishWhites) {
  struct Case {
    double x, y, kelvin;
  };
  const Case cases[] = {
      {0.245, 0.245, 43670},  // passed through 16 bits it was -21865
      {0.250, 0.255, 24680},  {0.265, 0.270, 14220}, {0.280, 0.290, 9970},
      {0.3127, 0.3290, 6500}, {0.380, 0.377, 4010},  {0.4476, 0.4074, 2850},  // illuminant A, about 2856 K
      {0.500, 0.415, 2250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
    double ours = Pxy2Kelvin(c.x, c.y);
    EXPECT_EQ(ours, c.kelvin);
    EXPECT_GT(ours, 0.0);
    EXPECT_EQ(std::fmod(ours, 5.0), 0.0);
    cmsCIExyY white = {c.x, c.y, 1.0};
    double cct;
    ASSERT_TRUE(cmsTempFromWhitePoint(&cct, &white));
    // The allowance grows with the temperature: about 93 K at 43670 but about 10 K at 2250. The
    // fixed 6 K covers the cut to a multiple of 5.
    EXPECT_NEAR(ours, cct, 0.002 * cct + 6.0);
  }
}

TEST(CieColor, DeparturesFromTheTextbookByHand) {
  // DE94 with weights on the squares: sqrt(dC^2/(1+0.0045 C1) + dL^2 + dH^2/(1+0.0015 C1)).
  Lab p = {50, 3, 4}, q = {52, 0, 0};  // C1 5, C2 0, dC 5, dH^2 0
  // dH^2 is da^2 + db^2 - dC^2 = 9 + 16 - 25 = 0, so only chroma and lightness remain: sqrt(24.45
  // + 4), about 5.33.
  EXPECT_NEAR(DE94(&p, &q), std::sqrt(25 / 1.0225 + 4), 1e-12);
  cmsCIELab cp = {50, 3, 4}, cq = {52, 0, 0};
  EXPECT_GT(std::fabs(DE94(&p, &q) - cmsCIE94DeltaE(&cp, &cq)), 0.01);
  // Luv without the linear segment.
  Yxy c = {0.001, 0.3, 0.3}, w = {1, 0.3127, 0.329};
  double luv[3];
  Yxy2LUV(&c, &w, luv);
  // Y over the white's Y is 0.001 with a cube root of 0.1, so L comes out as -4.4. Negative
  // lightness is expected here and must not be limited to 0.
  EXPECT_NEAR(luv[0], 116 * 0.1 - 16, 1e-9);
  // LAB2XYZ cubes X and Z even in the linear range.
  Lab dark = {5, 10, -10};
  XYZ white = {1, 1, 1}, out;
  LAB2XYZ(&dark, &out, &white);
  // L = 5 is in the linear range, so Y is t itself, about 0.0055. X and Z still go through the
  // cube: the offsets are a / 500 = 0.02 and -b / 200 = 0.05, added to fy, the cube root of t.
  double t = 5 / 903.3, fy = std::cbrt(t);
  EXPECT_NEAR(out.X, std::pow(0.02 + fy, 3), 1e-12);
  EXPECT_NEAR(out.Y, t, 1e-12);
  EXPECT_NEAR(out.Z, std::pow(fy + 0.05, 3), 1e-12);
  // XYZ2RGB: the 0.45 power and the limit at 1.
  double zero[3] = {0, 0, 0}, rgb[3];
  XYZ2RGB(zero, rgb);
  EXPECT_EQ(rgb[0] + rgb[1] + rgb[2], 0);
  double hot[3] = {0.1, 0.1, 3.0};
  double blue = XYZ2RGB(hot, rgb);
  // The stored component is limited to 1, but the returned value is not: it is about 3.156 to the
  // power 0.45, or 1.68. A caller can use it to see how far the colour was out of range.
  EXPECT_EQ(rgb[2], 1.0);
  EXPECT_NEAR(blue, std::pow(0.0556 * 0.1 - 0.204 * 0.1 + 1.057 * 3.0, 0.45), 1e-12);
  EXPECT_GT(XYZ2RGBNoScale(hot, rgb), 1.0);
  Yxy zeroWhite = {0, 0.3, 0.3};
  Lab l;
  // A white with Y = 0 would mean dividing by zero. All three components are set to -1 instead,
  // and the caller has to look for that.
  Yxy2LAB(&c, &zeroWhite, &l);
  EXPECT_EQ(l.L, -1);
  EXPECT_EQ(l.a, -1);
  EXPECT_EQ(l.b, -1);
}

TEST(CieColor, SmallHelpers) {
  // Rounds up to the next multiple of 4; multiples, including 0, stay as they are.
  EXPECT_EQ(MakeMod4(5), 8);
  EXPECT_EQ(MakeMod4(8), 8);
  EXPECT_EQ(MakeMod4(0), 0);
  EXPECT_EQ(sToBigEndian(0x1234), 0x3412);
  EXPECT_EQ(lToBigEndian(0x11223344ul), 0x44332211ul);
  char b[6] = {1, 2, 3, 4, 5, 6};
  // The length is in bytes. Only one whole group of four fits into 6, so 1 2 3 4 5 6 becomes 4 3 2
  // 1 5 6.
  SwapLongWords(b, 6);
  EXPECT_EQ(b[0], 4);
  EXPECT_EQ(b[4], 5);  // the partial word is left alone
  // Works on the result of the previous swap: 4 3 2 1 5 6 becomes 3 4 1 2 6 5, so the last byte is
  // 5.
  SwapShortWords(b, 6);
  EXPECT_EQ(b[0], 3);
  EXPECT_EQ(b[5], 5);
  double y;
  find_yd(&y, 0.3127);
  // This is the daylight locus, y as a quadratic in x. For x = 0.3127 it gives about 0.3291.
  EXPECT_NEAR(y, 2.87 * 0.3127 - 3 * 0.3127 * 0.3127 - 0.275, 1e-15);
  // Equal-energy spectrum on the 5 nm observer.
  double flat[81];
  std::fill(flat, flat + 81, 1.0);
  XYZ e;
  Spec5_2XYZ(flat, &e);
  // With a flat spectrum of 1, Y is the plain sum of the y-bar table. The 5 nm step is not
  // multiplied in; with it the value would be near 106.9.
  EXPECT_NEAR(e.Y, 21.3714, 0.01);
  EXPECT_NEAR(e.X / (e.X + e.Y + e.Z), 1.0 / 3, 1e-3);
  // Index 35 is 380 + 5 * 35 = 555 nm, the peak of y-bar.
  EXPECT_EQ(y_cmf5[35], 1.0);
  Spec5_2ChromaRGB(flat, &e);
  EXPECT_GT(e.X, 0);
}

// The CIE 1931 2-degree standard observer at 5 nm from 380 to 780 nm, as the
// CIE tabulates it to four decimals.
constexpr double kCieXBar[81] = {
    0.0014, 0.0022, 0.0042, 0.0076, 0.0143, 0.0232, 0.0435, 0.0776, 0.1344, 0.2148, 0.2839, 0.3285, 0.3483, 0.3481,
    0.3362, 0.3187, 0.2908, 0.2511, 0.1954, 0.1421, 0.0956, 0.0580, 0.0320, 0.0147, 0.0049, 0.0024, 0.0093, 0.0291,
    0.0633, 0.1096, 0.1655, 0.2257, 0.2904, 0.3597, 0.4334, 0.5121, 0.5945, 0.6784, 0.7621, 0.8425, 0.9163, 0.9786,
    1.0263, 1.0567, 1.0622, 1.0456, 1.0026, 0.9384, 0.8544, 0.7514, 0.6424, 0.5419, 0.4479, 0.3608, 0.2835, 0.2187,
    0.1649, 0.1212, 0.0874, 0.0636, 0.0468, 0.0329, 0.0227, 0.0158, 0.0114, 0.0081, 0.0058, 0.0041, 0.0029, 0.0020,
    0.0014, 0.0010, 0.0007, 0.0005, 0.0003, 0.0002, 0.0002, 0.0001, 0.0001, 0.0001, 0.0000};
constexpr double kCieYBar[81] = {
    0.0000, 0.0001, 0.0001, 0.0002, 0.0004, 0.0006, 0.0012, 0.0022, 0.0040, 0.0073, 0.0116, 0.0168, 0.0230, 0.0298,
    0.0380, 0.0480, 0.0600, 0.0739, 0.0910, 0.1126, 0.1390, 0.1693, 0.2080, 0.2586, 0.3230, 0.4073, 0.5030, 0.6082,
    0.7100, 0.7932, 0.8620, 0.9149, 0.9540, 0.9803, 0.9950, 1.0000, 0.9950, 0.9786, 0.9520, 0.9154, 0.8700, 0.8163,
    0.7570, 0.6949, 0.6310, 0.5668, 0.5030, 0.4412, 0.3810, 0.3210, 0.2650, 0.2170, 0.1750, 0.1382, 0.1070, 0.0816,
    0.0610, 0.0446, 0.0320, 0.0232, 0.0170, 0.0119, 0.0082, 0.0057, 0.0041, 0.0029, 0.0021, 0.0015, 0.0010, 0.0007,
    0.0005, 0.0004, 0.0002, 0.0002, 0.0001, 0.0001, 0.0001, 0.0000, 0.0000, 0.0000, 0.0000};
// The values are zero from index 50, 630 nm, onwards. The zeros are written out so that the three
// arrays have the same length and one index means the same wavelength in each.
constexpr double kCieZBar[81] = {
    0.0065, 0.0105, 0.0201, 0.0362, 0.0679, 0.1102, 0.2074, 0.3713, 0.6456, 1.0391, 1.3856, 1.6230, 1.7471, 1.7826,
    1.7721, 1.7441, 1.6692, 1.5281, 1.2876, 1.0419, 0.8130, 0.6162, 0.4652, 0.3533, 0.2720, 0.2123, 0.1582, 0.1117,
    0.0782, 0.0573, 0.0422, 0.0298, 0.0203, 0.0134, 0.0087, 0.0057, 0.0039, 0.0027, 0.0021, 0.0018, 0.0017, 0.0014,
    0.0011, 0.0010, 0.0008, 0.0006, 0.0003, 0.0002, 0.0002, 0.0001, 0.0000, 0.0000, 0.0000, 0.0000, 0.0000, 0.0000,
    0.0000, 0.0000, 0.0000, 0.0000, 0.0000, 0.0000, 0.0000, 0.0000, 0.0000, 0.0000, 0.0000, 0.0000, 0.0000, 0.0000,
    0.0000, 0.0000, 0.0000, 0.0000, 0.0000, 0.0000, 0.0000, 0.0000, 0.0000, 0.0000, 0.0000};

// The library's observer table, and the instrument model's own, hold every
// value of the CIE's.
TEST(CieColor, ObserverTableIsTheCies) {
  // A separate copy is needed because the library and the model are also tested against each
  // other: the same wrong digit in both tables could cancel out there.
  const double* const cie[3] = {kCieXBar, kCieYBar, kCieZBar};
  const double* const library[3] = {x_cmf5, y_cmf5, z_cmf5};
  const char bar[3] = {'x', 'y', 'z'};
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 81; ++k) {
      // Exact comparison is right for doubles here, since equal decimal literals give equal
      // values. A table with more decimals than the CIE's four would fail.
      EXPECT_EQ(library[c][k], cie[c][k]) << bar[c] << "-bar at " << 380 + 5 * k << " nm (library)";
      EXPECT_EQ(i1d3sim::kCie1931[c][k], cie[c][k]) << bar[c] << "-bar at " << 380 + 5 * k << " nm (model)";
    }
}

TEST(CieColor, MonitorPrimariesOfSrgb) {
  MonitorPrimaries m{};
  // The fields are Y, x and y, then one more. Y starts at 0 because FindMonitorXYZFromDefaults
  // works out each primary's share of the luminance from the chromaticities.
  m.red = {0, 0.64, 0.33, 0};
  m.green = {0, 0.30, 0.60, 0};
  m.blue = {0, 0.15, 0.06, 0};
  m.white = {0, 0.3127, 0.3290, 0};
  // Returns the white's colour temperature, already cut to a multiple of 5. It must run before the
  // matrix is built, since it fills in the XYZ values used there.
  EXPECT_EQ(FindMonitorXYZFromDefaults(&m), 6500.0);
  EXPECT_NEAR(m.red.Y, 0.2126, 1e-4);
  EXPECT_NEAR(m.green.Y, 0.7152, 1e-4);
  EXPECT_NEAR(m.blue.Y, 0.0722, 1e-4);
  // With Y scaled to 1, X of the white is x / y, about 0.9505. The three primaries must add up to
  // exactly this white.
  EXPECT_NEAR(m.sumXYZ.X, 0.3127 / 0.3290, 1e-9);
  EXPECT_NEAR(m.sumXYZ.Y, 1.0, 1e-9);
  FindControlXYZ2ControlMatrix(&m);
  EXPECT_NEAR(m.Control2XYZ[0], m.redXYZ.X, 1e-9);  // red column
  EXPECT_NEAR(m.Control2XYZ[4], m.greenXYZ.Y, 1e-9);
  EXPECT_NEAR(m.XYZ2Control[0], 3.2406, 2e-3);  // the familiar sRGB inverse
  int X, Y, Z;
  ICCCalcMediaWhiteXYZ(&X, &Y, &Z, &m);
  // ICC profiles store these numbers as 16.16 fixed point, so 1.0 is 65536.
  EXPECT_EQ(Y, 65536);
  XYZ v = m_MediaWhitePoint;
  // Scaling the media white to the profile's own white must give D50. The expected values are
  // 63190 / 65536 and 54060 / 65536, D50 as rounded by the fixed-point format. The next call
  // divides by D50 again and brings the white back to 1.
  MakeICCXYZRelativeData(&v);
  EXPECT_NEAR(v.X, 0.964202880859375, 1e-12);
  EXPECT_NEAR(v.Z, 0.82489013671875, 1e-12);
  MakeICCXYZ_PCSRelativeData(&v);
  EXPECT_NEAR(v.X, 1.0, 1e-12);
  dYxy white = {2.0, 0.3127, 0.3290, 0};
  // A colour measured against itself as white is 1.0, whatever its luminance; the 2.0 has to
  // cancel.
  MakeICCXYZRelativeFromYxy(&X, &Y, &Z, white, white);
  EXPECT_EQ(Y, 65536);
  MonitorPrimaries n = m;
  // Changes a copy, so m keeps its values. This function takes Y as given and does not solve for
  // it: X = Y * x / y, here about 0.582.
  n.red.Y = 0.3;
  CalcMonitorXYZfromYxyDefaults(&n);
  EXPECT_NEAR(n.redXYZ.X, 0.3 * 0.64 / 0.33, 1e-12);
}

}  // namespace
