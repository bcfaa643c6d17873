/*
 * Turns a preset's target into reference colours, compares measured light with them in CIE94 and
 * checks the result in gtest expectations. Judge sends full white and then the JudgedPatches list
 * to the caller's measure function, and scales each Reference by the white it got back.
 * LimitsOnPanel works out separately what a given panel can show, and ExpectWithin joins the two
 * by patch index, so both sides must take their patches from JudgedPatches in the same order. The
 * matrix helpers at the top serve both paths. There is no shared mutable state, and a gamma of 0
 * selects the sRGB curve throughout.
 */
#include "ColorJudge.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace colorjudge {
namespace {

double Det3(const double m[3][3]) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Normalised primary matrix: RGB (linear, 0..1) to XYZ with white Y = 1.
void PrimaryMatrix(const Target& t, double npm[3][3]) {
  // Each column is a primary's XYZ at Y = 1, found by dividing by its y, so a y of 0 is not
  // allowed.
  double P[3][3];
  for (int c = 0; c < 3; ++c) {
    const double x = t.xy[c][0], y = t.xy[c][1];
    P[0][c] = x / y;
    P[1][c] = 1.0;
    P[2][c] = (1 - x - y) / y;
  }
  const double wx = t.xy[3][0], wy = t.xy[3][1];
  // The scales S solve P * S = W, which makes linear RGB (1, 1, 1) land exactly on the white. For
  // a white of 0.313, 0.329 W is about (0.951, 1, 1.088).
  const double W[3] = {wx / wy, 1.0, (1 - wx - wy) / wy};
  const double d = Det3(P);
  double S[3];
  for (int k = 0; k < 3; ++k) {  // Cramer's rule
    double M[3][3];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) M[r][c] = c == k ? W[r] : P[r][c];
    S[k] = Det3(M) / d;
  }
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) npm[r][c] = P[r][c] * S[c];
}

// Adjugate over determinant. The row indices come from c and the column indices from r, which is
// the transpose, and taking them cyclically modulo 3 gives each cofactor its sign without a
// separate factor. The matrix must not be singular.
void Inverse3(const double m[3][3], double inv[3][3]) {
  const double d = Det3(m);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
      inv[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / d;
    }
}

// out must not be the same array as v, because out[0] is written before the later rows read v[0].
void Apply(const double m[3][3], const double v[3], double out[3]) {
  for (int r = 0; r < 3; ++r) out[r] = m[r][0] * v[0] + m[r][1] * v[1] + m[r][2] * v[2];
}

// The ColorChecker as published in 1976: xyY under illuminant C, Y in percent,
// from dark skin to black.
constexpr double kChart[24][3] = {
    {0.400, 0.350, 10.1}, {0.377, 0.345, 35.8}, {0.247, 0.251, 19.3}, {0.337, 0.422, 13.3}, {0.265, 0.240, 24.3},
    {0.261, 0.343, 43.1}, {0.506, 0.407, 30.1}, {0.211, 0.175, 12.0}, {0.453, 0.306, 19.8}, {0.285, 0.202, 6.6},
    {0.380, 0.489, 44.3}, {0.473, 0.438, 43.1}, {0.187, 0.129, 6.1},  {0.305, 0.478, 23.4}, {0.539, 0.313, 12.0},
    {0.448, 0.470, 59.1}, {0.364, 0.233, 19.8}, {0.196, 0.252, 19.8}, {0.310, 0.316, 90.0}, {0.310, 0.316, 59.1},
    {0.310, 0.316, 36.2}, {0.310, 0.316, 19.8}, {0.310, 0.316, 9.0},  {0.310, 0.316, 3.1},
};
constexpr double kIlluminantC[3] = {98.074, 100.0, 118.232};
constexpr double kBradford[3][3] = {{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}};

// Takes linear light where 1 is full drive. Half light gives 188 on the sRGB curve and 186 at
// gamma 2.2; anything above 1 ends at 255.
uint8_t Encode(double v, double gamma) {
  double e;
  if (gamma == 0) e = v < 0.003131 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
  else e = std::pow(v, 1 / gamma);
  // Written as a negated test so that NaN, which pow gives for a negative base with a fractional
  // exponent, is caught as well; e <= 0 would let it through to lround.
  if (!(e > 0)) return 0;  // below black, or no real value
  return static_cast<uint8_t>(std::min(255L, std::lround(e * 255)));
}

double Linear(double v, double gamma) {
  if (gamma == 0) return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  return std::pow(v, gamma);
}

// Sample and white must be on the same luminance scale, since L*a*b* depends on their ratios.
cmsCIELab Lab(Xyz v, Xyz white) {
  const cmsCIEXYZ in = {v.X, v.Y, v.Z}, w = {white.X, white.Y, white.Z};
  cmsCIELab lab;
  cmsXYZ2Lab(&w, &lab, &in);
  return lab;
}

}  // namespace

// Coordinates as the monitor stores them: the nearest thousandth (sRGB D65's
// white 0.3129 is 313).
const Preset kFactoryPresets[7] = {
    {{{640, 330}, {300, 600}, {150, 60}, {313, 329}}, 0, 250},
    {{{640, 330}, {300, 600}, {150, 60}, {346, 358}}, 0, 250},
    {{{640, 330}, {211, 711}, {150, 60}, {313, 329}}, 22, 250},
    {{{640, 330}, {301, 602}, {150, 60}, {313, 329}}, 24, 100},
    {{{707, 291}, {171, 798}, {131, 46}, {313, 329}}, 24, 100},
    {{{680, 321}, {266, 691}, {150, 60}, {314, 351}}, 26, 48},
    {{{680, 311}, {210, 696}, {147, 54}, {313, 328}}, 22, 250},
};
const Preset kUserSRGB200 = {{{640, 330}, {300, 600}, {150, 60}, {313, 329}}, 0, 200};
const Preset kUserAdobe160 = {{{640, 330}, {211, 711}, {150, 60}, {313, 329}}, 22, 160};
const Preset kUserP3At48 = {{{680, 321}, {266, 691}, {150, 60}, {314, 351}}, 26, 48};

Target TargetOf(const Preset& p) {
  Target t{};
  for (int c = 0; c < 4; ++c)
    for (int k = 0; k < 2; ++k) t.xy[c][k] = p.xy[c][k] / 1000.0;
  // 22 becomes 2.2, while 0 stays exactly 0, which the equality tests in Encode and Linear rely
  // on.
  t.gamma = p.gamma10 / 10.0;
  return t;
}

void ExpectStored(const Preset& stored, const Preset& want, const char* what) {
  SCOPED_TRACE(what);
  static const char* const kWhich[4] = {"red", "green", "blue", "white"};
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(stored.xy[c][0], want.xy[c][0]) << kWhich[c] << " x (thousandths) stored";
    EXPECT_EQ(stored.xy[c][1], want.xy[c][1]) << kWhich[c] << " y (thousandths) stored";
  }
  EXPECT_EQ(stored.gamma10, want.gamma10) << "gamma x10 stored";
  EXPECT_EQ(stored.luminance, want.luminance) << "cd/m2 stored";
}

std::vector<Rgb> ColorChecker(const Target& t) {
  // Bradford from illuminant C to the target's white (on Y = 100).
  const double wx = t.xy[3][0], wy = t.xy[3][1];
  const double dst[3] = {wx / wy * 100, 100, (1 - wx - wy) / wy * 100};
  double aSrc[3], aDst[3], bInv[3][3];
  Apply(kBradford, kIlluminantC, aSrc);
  Apply(kBradford, dst, aDst);
  Inverse3(kBradford, bInv);
  // Adaptation matrix: into Bradford's cone space, scale each channel by destination white over
  // source white, and back. Both whites are on Y = 100, so the ratios carry no change of
  // luminance.
  double adapt[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      adapt[r][c] = 0;
      for (int k = 0; k < 3; ++k) adapt[r][c] += bInv[r][k] * (aDst[k] / aSrc[k]) * kBradford[k][c];
    }
  // Target RGB (linear, white Y 100) from XYZ.
  double npm[3][3], toRgb[3][3];
  PrimaryMatrix(t, npm);
  // With the matrix on a white of Y = 100, its inverse takes the chart's percent values straight
  // to linear 0..1.
  for (auto& row : npm)
    for (double& v : row) v *= 100;
  Inverse3(npm, toRgb);
  std::vector<Rgb> out;
  for (const auto& p : kChart) {
    // xyY to XYZ: dark skin (0.400, 0.350, 10.1) gives X = 11.54, Y = 10.1 and Z = 7.21.
    const double xyz[3] = {p[0] / p[1] * p[2], p[2], (1 - p[0] - p[1]) / p[1] * p[2]};
    double adapted[3], rgb[3];
    Apply(adapt, xyz, adapted);
    Apply(toRgb, adapted, rgb);
    out.push_back(Rgb{Encode(rgb[0], t.gamma), Encode(rgb[1], t.gamma), Encode(rgb[2], t.gamma)});
  }
  return out;
}

// Purely linear scaling with no black level added, so stimulus 0, 0, 0 has a reference of exactly
// zero light.
Xyz Reference(const Target& t, Rgb rgb, double whiteY) {
  double npm[3][3];
  PrimaryMatrix(t, npm);
  const double lin[3] = {Linear(rgb.r / 255.0, t.gamma), Linear(rgb.g / 255.0, t.gamma),
                         Linear(rgb.b / 255.0, t.gamma)};
  double o[3];
  for (int r = 0; r < 3; ++r) o[r] = whiteY * (npm[r][0] * lin[0] + npm[r][1] * lin[1] + npm[r][2] * lin[2]);
  return Xyz{o[0], o[1], o[2]};
}

double Cie94(Xyz sample, Xyz reference, Xyz white) {
  const cmsCIELab s = Lab(sample, white), r = Lab(reference, white);
  const double Cs = std::hypot(s.a, s.b), Cr = std::hypot(r.a, r.b);
  const double dL = r.L - s.L, dC = Cr - Cs;
  // The hue part is what remains of the a, b distance once the chroma part is taken out. Rounding
  // can leave it slightly negative, which would make the square root below NaN.
  const double dH2 = std::max(0.0, (r.a - s.a) * (r.a - s.a) + (r.b - s.b) * (r.b - s.b) - dC * dC);
  // Only the reference's chroma weighs, so swapping sample and reference changes the result. A
  // chroma of 20 gives SC = 1.9 and SH = 1.3; a neutral reference gives 1 for both, the plain
  // L*a*b* distance.
  const double SC = 1 + 0.045 * Cr, SH = 1 + 0.015 * Cr;
  return std::sqrt(dL * dL + dC * dC / (SC * SC) + dH2 / (SH * SH));
}

std::vector<Rgb> JudgedPatches(const std::vector<Rgb>& colorChecker) {
  std::vector<Rgb> patches = colorChecker;
  for (Rgb c : {Rgb{255, 0, 0}, Rgb{0, 255, 0}, Rgb{0, 0, 255}, Rgb{0, 255, 255}, Rgb{255, 0, 255}, Rgb{255, 255, 0}})
    patches.push_back(c);
  // Runs to 256 so that 17 greys come out: 0, 16, up to 240, and then 256 capped to 255. With 24
  // chart patches and 6 colours the list holds 47.
  for (int g = 0; g <= 256; g += 16) {
    const uint8_t v = static_cast<uint8_t>(std::min(g, 255));
    patches.push_back(Rgb{v, v, v});
  }
  return patches;
}

Verdict Judge(const Target& t, const std::vector<Rgb>& colorChecker, const MeasureAll& measure) {
  // Full white goes first, so patch i is found at light[i + 1].
  std::vector<Rgb> stimuli = {Rgb{255, 255, 255}};
  const std::vector<Rgb> patches = JudgedPatches(colorChecker);
  stimuli.insert(stimuli.end(), patches.begin(), patches.end());
  const std::vector<Xyz> light = measure(stimuli);
  Verdict out;
  if (light.size() != stimuli.size()) return out;  // no patches: fails ExpectWithin
  out.white = light[0].Y;
  // Takes its luminance from the measurement but its chromaticity from the target: a wrong level
  // is not counted in the deltas, a tinted white is.
  const Xyz white = Reference(t, Rgb{255, 255, 255}, out.white);
  for (size_t i = 0; i < patches.size(); ++i) {
    const double d = Cie94(light[i + 1], Reference(t, patches[i], out.white), white);
    out.mean += d;
    out.max = std::max(out.max, d);
    out.deltas.push_back(d);
  }
  out.patches = static_cast<int>(patches.size());
  out.mean /= out.patches;
  return out;
}

Verdict Judge(const Target& t, const MeasureAll& measure) { return Judge(t, ColorChecker(t), measure); }

namespace {

// The panel's channels (linear, 0..1) to XYZ, its white at Y = 1.
void PanelMatrix(const PanelFigures& panel, double npm[3][3]) {
  // The gamma stays 0 and plays no part, as PrimaryMatrix reads only the coordinates.
  Target native{};
  for (int c = 0; c < 4; ++c)
    for (int k = 0; k < 2; ++k) native.xy[c][k] = panel.xy[c][k];
  PrimaryMatrix(native, npm);
}

}  // namespace

std::vector<double> GamutFloors(const Target& t, const PanelFigures& panel) {
  double target[3][3], npm[3][3], toPanel[3][3];
  PrimaryMatrix(t, target);
  PanelMatrix(panel, npm);
  Inverse3(npm, toPanel);
  const double one[3] = {1, 1, 1};
  double white[3], whiteDrive[3];
  Apply(target, one, white);
  Apply(toPanel, white, whiteDrive);
  // The channel the target's white needs most sets full drive for all three, so the white itself
  // is never clipped.
  const double scale = std::max({whiteDrive[0], whiteDrive[1], whiteDrive[2]});
  std::vector<double> floors;
  for (Rgb c : JudgedPatches(ColorChecker(t))) {
    const Xyz ref = Reference(t, c, 1.0);
    const double v[3] = {ref.X, ref.Y, ref.Z};
    double drive[3], shown[3];
    Apply(toPanel, v, drive);
    // Clips in units of that full drive and scales back. With a scale of 1.25, a drive of 1.3
    // becomes 1.25 and one of -0.1 becomes 0.
    for (double& d : drive) d = std::clamp(d / scale, 0.0, 1.0) * scale;
    Apply(npm, drive, shown);
    floors.push_back(Cie94(Xyz{shown[0], shown[1], shown[2]}, ref, Xyz{white[0], white[1], white[2]}));
  }
  return floors;
}

double ReachableWhite(const Preset& p, const PanelFigures& panel, double stepCdm2, bool native) {
  constexpr double kMinAim = 48, kMaxSetPoint = 252, kMaxBand = 2;
  constexpr int kMaxSteps = 24;
  // The preset's white (Y = 1) in the panel's channels: its brightest channel
  // at full drive bounds it, so the white gives this share of the panel's.
  const Target t = TargetOf(p);
  double npm[3][3], toPanel[3][3];
  PanelMatrix(panel, npm);
  Inverse3(npm, toPanel);
  const double w[3] = {t.xy[3][0] / t.xy[3][1], 1.0, (1 - t.xy[3][0] - t.xy[3][1]) / t.xy[3][1]};
  double drive[3];
  Apply(toPanel, w, drive);
  const double gain = 1.0 / std::max({drive[0], drive[1], drive[2]});
  // The white at a set point and offset (cd/m2 of set point) is gain * (S + O).
  const double minOffset = kMinAim / gain - kMinAim;
  const double aim = native ? std::floor(gain * panel.whiteLuminance) : kMaxSetPoint;
  int steps = 0;
  while (steps < kMaxSteps && gain * (kMaxSetPoint + minOffset + steps * stepCdm2) < aim - kMaxBand) ++steps;
  // The loop also ends when the steps run out, so the aim is tested again. At gain 0.8 and 5 cd/m2
  // a step, step 10 gives 251.2 and reaches 250; at 2 cd/m2 a step, step 24 gives 249.6 and falls
  // short.
  const bool reached = gain * (kMaxSetPoint + minOffset + steps * stepCdm2) >= aim - kMaxBand;
  if (reached && !native) return p.luminance;
  // The share of the steps in force at this luminance: none at 48, all at 252. In the short case
  // above, a preset of 150 has share 0.5 and gets 0.8 * (150 + 12 + 24) = 148.8.
  const double share = std::clamp((p.luminance - kMinAim) / (kMaxSetPoint - kMinAim), 0.0, 1.0);
  return gain * (p.luminance + minOffset + share * steps * stepCdm2);
}

// The base maximum is passed on unwidened; ExpectWithin adds each patch's floor to it.
PresetLimits LimitsOnPanel(const Preset& p, Limits base, const PanelFigures& panel, double stepCdm2, bool native) {
  return PresetLimits{base, GamutFloors(TargetOf(p), panel), ReachableWhite(p, panel, stepCdm2, native)};
}

void ExpectWithin(const Verdict& v, const PresetLimits& l, const char* what) {
  SCOPED_TRACE(what);
  std::printf("%s: mean %.3f (limit %.2f) max %.3f white %.2f (of %.2f)\n", what, v.mean, l.limits.mean, v.max, v.white,
              l.white);
  EXPECT_GT(v.patches, 0);
  // Has to be an ASSERT: it leaves the function before the loop can index floors past its end.
  ASSERT_EQ(v.deltas.size(), l.floors.size());
  EXPECT_LE(v.mean, l.limits.mean);
  for (size_t i = 0; i < v.deltas.size(); ++i) {
    // Rounding leaves tiny floors even for colours inside the gamut; the threshold keeps them out
    // of the printout.
    if (l.floors[i] > 0.001)
      std::printf("  patch %zu: %.3f, the panel's gamut leaves %.3f\n", i, v.deltas[i], l.floors[i]);
    EXPECT_LE(v.deltas[i], l.limits.max + l.floors[i]) << "patch " << i << ", the panel's gamut leaves " << l.floors[i];
  }
  EXPECT_NEAR(v.white, l.white, l.limits.white);
}

void ExpectWithin(const Verdict& v, Limits l, double targetWhite, const char* what) {
  SCOPED_TRACE(what);
  std::printf("%s: mean %.3f max %.3f white %.2f (of %.0f)\n", what, v.mean, v.max, v.white, targetWhite);
  // A failed measurement leaves mean and max at 0, which would pass both limits below; this check
  // is what reports it.
  EXPECT_GT(v.patches, 0);
  EXPECT_LE(v.mean, l.mean);
  EXPECT_LE(v.max, l.max);
  EXPECT_NEAR(v.white, targetWhite, l.white);
}

}  // namespace colorjudge
