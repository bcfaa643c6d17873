// The built-in colour-matching-function table. The CIE tabulates the 1931
// observer at 5 nm; the 1 nm values come from it by Sprague interpolation, the
// method the CIE recommends for that step, computed once when the library loads.
#include "CMF380to730.h"

#include "colormath/cieColor.h"

namespace {

constexpr double kLuminousEfficacy = 683.002;

struct CmfTable {
  double v[CMF_VALUES];
};

// Sprague's fifth-order interpolation between p[2] and p[3] at fraction t.
constexpr double Sprague(const double p[6], double t) {
  double a0 = p[2];
  double a1 = (2 * p[0] - 16 * p[1] + 16 * p[3] - 2 * p[4]) / 24;
  double a2 = (-p[0] + 16 * p[1] - 30 * p[2] + 16 * p[3] - p[4]) / 24;
  double a3 = (-9 * p[0] + 39 * p[1] - 70 * p[2] + 66 * p[3] - 33 * p[4] + 7 * p[5]) / 24;
  double a4 = (13 * p[0] - 64 * p[1] + 126 * p[2] - 124 * p[3] + 61 * p[4] - 12 * p[5]) / 24;
  double a5 = (-5 * p[0] + 25 * p[1] - 50 * p[2] + 50 * p[3] - 25 * p[4] + 5 * p[5]) / 24;
  return a0 + t * (a1 + t * (a2 + t * (a3 + t * (a4 + t * a5))));
}

// 5 nm sample k of a curve (380 + 5k nm); the ends are held flat beyond the table.
constexpr double At(const double* curve, int k) {
  if (k < 0) k = 0;
  if (k > 80) k = 80;
  return curve[k];
}

constexpr void Fill(const double* curve, double* out) {
  for (int nm = 0; nm < CMF_SAMPLES; ++nm) {
    int k = nm / 5;
    int r = nm % 5;
    double p[6] = {At(curve, k - 2), At(curve, k - 1), At(curve, k),
                   At(curve, k + 1), At(curve, k + 2), At(curve, k + 3)};
    double v = r == 0 ? curve[k] : Sprague(p, r / 5.0);
    out[nm] = (v < 0 ? 0.0 : v) * kLuminousEfficacy;
  }
}

CmfTable Build() {
  CmfTable t{};
  Fill(x_cmf5, t.v);
  Fill(y_cmf5, t.v + CMF_SAMPLES);
  Fill(z_cmf5, t.v + 2 * CMF_SAMPLES);
  return t;
}

const CmfTable kTable = Build();

}  // namespace

const double* const CMFData = kTable.v;
