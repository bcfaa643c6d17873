// Panel colour response through the scaler's colour pipeline.
#include "tesmarpanel/Panel.h"

#include <algorithm>
#include <cmath>

namespace tesmarpanel {

namespace {

// Computes the XYZ light of an 8-bit patch. The constructor solves for the luminance of each
// channel, keeps the resulting light in primaries_ and loads the identity pipeline. Show then
// sends a patch through the pre tables, the matrix and the post tables, and passes the drive
// levels to Emit, which bends them with ToneResponse and mixes primaries_.
Xyz FromxyY(Chromaticity c, double Y) { return Xyz{c.x / c.y * Y, Y, (1 - c.x - c.y) / c.y * Y}; }

// Linear interpolation of a 1024-entry table at x in 0..1, result in 0..1.
double Lookup(const Table& t, double x) {
  x = std::clamp(x, 0.0, 1.0) * (kLutEntries - 1);
  // Stopping at 1022 keeps t[i + 1] inside the table: x = 1 gives i = 1022 and f = 1, so the last
  // entry comes out exactly.
  const int i = std::min(static_cast<int>(x), kLutEntries - 2);
  const double f = x - i;
  return (t[i] * (1 - f) + t[i + 1] * f) / kLutMax;
}

// Cramer's rule: x[k] is the determinant with column k replaced by b, over det. A near-zero det
// returns false and leaves x untouched.
bool Solve3(double A[3][3], const double b[3], double x[3]) {
  const double det = A[0][0] * (A[1][1] * A[2][2] - A[1][2] * A[2][1]) -
                     A[0][1] * (A[1][0] * A[2][2] - A[1][2] * A[2][0]) +
                     A[0][2] * (A[1][0] * A[2][1] - A[1][1] * A[2][0]);
  if (std::fabs(det) < 1e-12) return false;
  for (int k = 0; k < 3; ++k) {
    double M[3][3];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) M[r][c] = c == k ? b[r] : A[r][c];
    x[k] = (M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1]) - M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0]) +
            M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0])) /
           det;
  }
  return true;
}

}  // namespace

Panel::Panel(const PanelSpec& spec) : spec_(spec) {
  // Channel luminances such that full drive of all three gives the white.
  const Chromaticity p[3] = {spec.red, spec.green, spec.blue};
  double A[3][3];
  for (int c = 0; c < 3; ++c) {
    // Each column is a primary's XYZ at luminance 1, so the unknowns are luminances. Red (0.720,
    // 0.300) gives 2.4, 1 and about -0.067.
    A[0][c] = p[c].x / p[c].y;
    A[1][c] = 1.0;
    A[2][c] = (1 - p[c].x - p[c].y) / p[c].y;
  }
  const Xyz w = FromxyY(spec.white, spec.whiteLuminance);
  const double wb[3] = {w.X, w.Y, w.Z};
  double Y[3] = {0, 0, 0};
  Solve3(A, wb, Y);
  for (int c = 0; c < 3; ++c) {
    const Xyz e = FromxyY(p[c], Y[c]);
    primaries_[0][c] = e.X;
    primaries_[1][c] = e.Y;
    primaries_[2][c] = e.Z;
  }
  ResetPipeline();
}

void Panel::ResetPipeline() {
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < kLutEntries; ++k) {
      // The step is 16383 / 1023, slightly above 16, so entry 1 is 16 and entry 1023 reaches
      // 16383.
      const uint16_t v = static_cast<uint16_t>(std::lround(k * static_cast<double>(kLutMax) / (kLutEntries - 1)));
      pipeline_.pre[c][k] = v;
      pipeline_.post[c][k] = v;
    }
  for (int i = 0; i < 9; ++i) pipeline_.matrix[i] = (i % 4 == 0) ? 1024 : 0;
}

double Panel::ToneResponse(int channel, double d) const {
  d = std::clamp(d, 0.0, 1.0);
  const double g = spec_.gamma[channel], a = spec_.bend[channel];
  // The two weights sum to 1, so full drive gives 1 whatever the bend.
  return a * std::pow(d, g) + (1 - a) * std::pow(d, g + 0.6);
}

Xyz Panel::Emit(double dr, double dg, double db) const {
  const double lin[3] = {ToneResponse(0, dr), ToneResponse(1, dg), ToneResponse(2, db)};
  double out[3];
  for (int r = 0; r < 3; ++r)
    out[r] = primaries_[r][0] * lin[0] + primaries_[r][1] * lin[1] + primaries_[r][2] * lin[2];
  const double b = spec_.backlight;
  return Xyz{b * (out[0] + spec_.black.X), b * (out[1] + spec_.black.Y), b * (out[2] + spec_.black.Z)};
}

Xyz Panel::Show(uint8_t r, uint8_t g, uint8_t b) const {
  const double in[3] = {r / 255.0, g / 255.0, b / 255.0};
  double pre[3];
  for (int c = 0; c < 3; ++c) pre[c] = Lookup(pipeline_.pre[c], in[c]);
  double drive[3];
  for (int c = 0; c < 3; ++c) {
    double m = 0;
    // The input channel picks the row and the output the column. A sum outside 0..1 is clamped by
    // Lookup.
    for (int k = 0; k < 3; ++k) m += pre[k] * pipeline_.matrix[3 * k + c] / 1024.0;
    drive[c] = Lookup(pipeline_.post[c], m);
  }
  return Emit(drive[0], drive[1], drive[2]);
}

}  // namespace tesmarpanel
