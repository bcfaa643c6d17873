// Spectral correction of display spectra.
#include "ColorDataAdjuster.h"

#include <cstring>

// Multiplies a 351-sample spectrum by a correction curve and integrates the result into new
// chromaticity values. The curve starts as all ones, so it changes nothing until SetCorrectionData
// copies values over it.
CColorDataAdjuster::CColorDataAdjuster() : m_loaded(false) {
  for (double& v : m_curve) v = 1.0;
}

CColorDataAdjuster::~CColorDataAdjuster() = default;

void CColorDataAdjuster::SetCorrectionData(double* values, int count) {
  if (count > CMF_SAMPLES) count = CMF_SAMPLES;
  if (values && count > 0) std::memcpy(m_curve, values, sizeof(double) * count);
  m_loaded = true;
}

int CColorDataAdjuster::Recompute(double* in, double* out, int n, dYxy* pYxy, double* curve) {
  if (!curve && !m_loaded) return 3;
  if (!in || !out || !pYxy) return 2;
  if (n != CMF_SAMPLES) return 1;
  const double* c = curve ? curve : m_curve;
  XYZ xyz = {0.0, 0.0, 0.0};
  for (int i = 0; i < CMF_SAMPLES; ++i) {
    // The input and output arrays may be the same, as CorrectAllData passes them: each sample is
    // read before it is overwritten, and the sums use the corrected value.
    out[i] = in[i] * c[i];
    xyz.X += out[i] * CMFData[i];
    xyz.Y += out[i] * CMFData[CMF_SAMPLES + i];
    xyz.Z += out[i] * CMFData[2 * CMF_SAMPLES + i];
  }
  XYZ2Yxy(&xyz, pYxy);
  return 0;
}

int CColorDataAdjuster::LoadCorrectionData(char*, char*) {
  m_loaded = false;
  return 0;
}

int CColorDataAdjuster::RecomputeFromFile(double* in, double* out, int n, dYxy* pYxy, char* name, char* path) {
  if (!m_loaded) LoadCorrectionData(name, path);
  return Recompute(in, out, n, pYxy, nullptr);
}
