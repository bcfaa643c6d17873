// Fixtures of the calibrator tests: an instrument with typical EEPROM contents,
// display spectra and the sensor readings they give, and display data files.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CMF380to730.h"
#include "EDRSupport.h"
#include "I1d3Fixtures.h"
#include "I1d3Model.h"
#include "I1d3Observer.h"

namespace probetest {

using Spectrum = std::vector<double>;  // 351 values, 380..730 nm

// Factory blocks 0 and 2 hold matrices; 1 and 3 are erased.
inline i1d3sim::ExternalFixture TypicalExternalFixture() {
  i1d3sim::ExternalFixture f;
  const float a[9] = {0.5f, 0.1f, 0.05f, 0.2f, 0.7f, 0.1f, 0.01f, 0.05f, 1.2f};
  const float c[9] = {2, 0, 0, 0, 3, 0, 0, 0, 4};
  std::memcpy(f.factory[0].matrix, a, sizeof a);
  f.factory[0].name = "Factory LCD";
  f.factory[0].time = 1300000000;
  f.factory[1].erased = true;
  std::memcpy(f.factory[2].matrix, c, sizeof c);
  f.factory[2].name = "Factory CRT";
  f.factory[2].time = 1300000100;
  f.factory[3].erased = true;
  return f;
}

inline i1d3sim::InternalFixture TypicalInternalFixture() {
  i1d3sim::InternalFixture f;
  f.darkCount[0] = 6000000;  // 1 Hz
  f.darkCount[1] = 3000000;  // 2 Hz
  f.darkCount[2] = 0;        // none
  return f;
}

inline void LoadTypicalEEPROMs(i1d3sim::Instrument& m) {
  m.externalEE = i1d3sim::MakeExternalEEPROM(TypicalExternalFixture());
  m.internalEE = i1d3sim::MakeInternalEEPROM(TypicalInternalFixture());
}

// A smooth emission band of the display.
inline Spectrum Band(double peak, double width, double height) {
  Spectrum s(CMF_SAMPLES);
  for (int i = 0; i < CMF_SAMPLES; ++i) s[i] = height * std::exp(-0.5 * std::pow((380 + i - peak) / width, 2));
  return s;
}

inline Spectrum Sum(const Spectrum& a, const Spectrum& b) {
  Spectrum s(a);
  for (size_t i = 0; i < s.size(); ++i) s[i] += b[i];
  return s;
}

// What the instrument's sensors read for a spectrum (the EEPROM's sensitivities).
inline void SensorOf(const Spectrum& s, double out[3]) {
  for (int c = 0; c < 3; ++c) {
    double v = 0;
    for (int i = 0; i < CMF_SAMPLES; ++i) v += static_cast<double>(i1d3sim::SensorCurve(c, i)) * s[i];
    out[c] = v;
  }
}

// The tristimulus values of a spectrum with the built-in observer.
inline void XYZOf(const Spectrum& s, const double* cmf, double out[3]) {
  for (int c = 0; c < 3; ++c) {
    double v = 0;
    for (int i = 0; i < CMF_SAMPLES; ++i) v += cmf[c * CMF_SAMPLES + i] * s[i];
    out[c] = v;
  }
}

// Shows a spectrum to the instrument: the sensors see it on top of their dark rate.
inline void Show(i1d3sim::Instrument& m, const Spectrum& s, const double darkHz[3]) {
  double rgb[3];
  SensorOf(s, rgb);
  for (int c = 0; c < 3; ++c) m.sensorHz[c] = rgb[c] + darkHz[c];
}

struct EDRFileSpec {
  uint32_t displayType = 18;
  std::vector<Spectrum> spectra;
  double start = 380, end = 730, increment = 1;
  uint16_t hasSpectra = 1;
  std::string name = "Panel", mfg = "Maker", model = "Model";
  int32_t creationTime = 1400000000;
};

inline bool WriteEDRFile(const std::string& path, const EDRFileSpec& spec) {
  EDR_DESCRIPTOR h{};
  std::strcpy(h.signature, "EDR DATA1");
  h.creationTime = spec.creationTime;
  h.displayType = spec.displayType;
  std::snprintf(h.displayName, sizeof h.displayName, "%s", spec.name.c_str());
  std::snprintf(h.displayMfg, sizeof h.displayMfg, "%s", spec.mfg.c_str());
  std::snprintf(h.displayModel, sizeof h.displayModel, "%s", spec.model.c_str());
  h.hasYxy = 1;
  h.hasSpectra = spec.hasSpectra;
  h.wavelengthStart = spec.start;
  h.wavelengthEnd = spec.end;
  h.wavelengthIncrement = spec.increment;
  std::vector<EDR_MEASURED_DATA*> colours;
  for (size_t j = 0; j < spec.spectra.size(); ++j) {
    auto* c = new EDR_MEASURED_DATA();
    std::strcpy(c->signature, "DISPLAY DATA");
    std::snprintf(c->colorName, sizeof c->colorName, "colour %zu", j);
    c->red = static_cast<int16_t>(j);
    c->Yxy = {1, 0.3, 0.3, 0.4};
    if (spec.hasSpectra) {
      c->spectrum = new EDR_SPECTRAL_DATA();
      std::strcpy(c->spectrum->signature, "SPECTRAL DATA");
      c->spectrum->sampleCount = static_cast<uint32_t>(spec.spectra[j].size());
      c->spectrum->samples = new double[spec.spectra[j].size()];
      std::memcpy(c->spectrum->samples, spec.spectra[j].data(), spec.spectra[j].size() * sizeof(double));
    }
    colours.push_back(c);
  }
  CEDRSupport writer;
  int rc = writer.WriteFile(const_cast<char*>(path.c_str()), &h, colours, nullptr);
  CEDRSupport::CleanupMeasurementData(colours);
  return rc == 0;
}

// Three primaries and a white: the colours of a typical LCD.
inline std::vector<Spectrum> Primaries() {
  Spectrum r = Band(615, 18, 8), g = Band(540, 22, 10), b = Band(455, 12, 12);
  return {r, g, b};
}

}  // namespace probetest
