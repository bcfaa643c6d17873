// Spectral correction: a 351-value curve (380..730 nm) applied to a spectrum,
// and the spectrum's chromaticity recomputed with the built-in observer.
#pragma once

#include "CMF380to730.h"
#include "colormath/cieColor.h"

class CColorDataAdjuster {
 public:
  CColorDataAdjuster();
  virtual ~CColorDataAdjuster();

  // Copies at most 351 values (a longer curve is cut).
  void SetCorrectionData(double* values, int count);
  // 3: no curve given and none loaded; 2: null in/out/Yxy; 1: n != 351; else 0.
  int Recompute(double* in, double* out, int n, dYxy* Yxy, double* curve);
  int LoadCorrectionData(char* name, char* path);
  int RecomputeFromFile(double* in, double* out, int n, dYxy* Yxy, char* name, char* path);
  bool IsLoaded() const { return m_loaded; }

 private:
  double m_curve[CMF_SAMPLES];
  bool m_loaded;
};
