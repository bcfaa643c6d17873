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
  double P[3][3];
  for (int c = 0; c < 3; ++c) {
    const double x = t.xy[c][0], y = t.xy[c][1];
    P[0][c] = x / y;
    P[1][c] = 1.0;
    P[2][c] = (1 - x - y) / y;
  }
  const double wx = t.xy[3][0], wy = t.xy[3][1];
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

double Linear(double v, double gamma) {
  if (gamma == 0) return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  return std::pow(v, gamma);
}

cmsCIELab Lab(Xyz v, Xyz white) {
  const cmsCIEXYZ in = {v.X, v.Y, v.Z}, w = {white.X, white.Y, white.Z};
  cmsCIELab lab;
  cmsXYZ2Lab(&w, &lab, &in);
  return lab;
}

}  // namespace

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
  const double dH2 = std::max(0.0, (r.a - s.a) * (r.a - s.a) + (r.b - s.b) * (r.b - s.b) - dC * dC);
  const double SC = 1 + 0.045 * Cr, SH = 1 + 0.015 * Cr;
  return std::sqrt(dL * dL + dC * dC / (SC * SC) + dH2 / (SH * SH));
}

std::vector<Rgb> JudgedPatches(const std::vector<Rgb>& colorChecker) {
  std::vector<Rgb> patches = colorChecker;
  for (Rgb c : {Rgb{255, 0, 0}, Rgb{0, 255, 0}, Rgb{0, 0, 255}, Rgb{0, 255, 255}, Rgb{255, 0, 255}, Rgb{255, 255, 0}})
    patches.push_back(c);
  for (int g = 0; g <= 256; g += 16) {
    const uint8_t v = static_cast<uint8_t>(std::min(g, 255));
    patches.push_back(Rgb{v, v, v});
  }
  return patches;
}

Verdict Judge(const Target& t, const std::vector<Rgb>& colorChecker, const MeasureAll& measure) {
  std::vector<Rgb> stimuli = {Rgb{255, 255, 255}};
  const std::vector<Rgb> patches = JudgedPatches(colorChecker);
  stimuli.insert(stimuli.end(), patches.begin(), patches.end());
  const std::vector<Xyz> light = measure(stimuli);
  Verdict out;
  if (light.size() != stimuli.size()) return out;  // no patches: fails ExpectWithin
  out.white = light[0].Y;
  const Xyz white = Reference(t, Rgb{255, 255, 255}, out.white);
  for (size_t i = 0; i < patches.size(); ++i) {
    const double d = Cie94(light[i + 1], Reference(t, patches[i], out.white), white);
    out.mean += d;
    out.max = std::max(out.max, d);
  }
  out.patches = static_cast<int>(patches.size());
  out.mean /= out.patches;
  return out;
}

void ExpectWithin(const Verdict& v, Limits l, double targetWhite, const char* what) {
  SCOPED_TRACE(what);
  std::printf("%s: mean %.3f max %.3f white %.2f (of %.0f)\n", what, v.mean, v.max, v.white, targetWhite);
  EXPECT_GT(v.patches, 0);
  EXPECT_LE(v.mean, l.mean);
  EXPECT_LE(v.max, l.max);
  EXPECT_NEAR(v.white, targetWhite, l.white);
}

}  // namespace colorjudge
