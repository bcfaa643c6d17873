#include "I1d3Light.h"

#include "ProbeRig.h"

namespace i1d3light {

namespace {
// The simulated panel's primaries lie outside the spectrum locus (its red has
// a negative Z), which no light does; with these narrow primaries every
// panel colour still mixes to sensor rates above zero, as the instrument can
// only read.
std::vector<probetest::Spectrum> Primaries() {
  return {probetest::Band(690, 3, 10), probetest::Band(495, 3, 10), probetest::Band(470, 3, 10)};
}
}  // namespace

bool WriteSupportFiles(const std::string& folder, uint32_t displayType) {
  probetest::EDRFileSpec spec;
  spec.displayType = displayType;
  spec.spectra = Primaries();
  FILE* f = std::fopen((folder + "I1D3Mapping.txt").c_str(), "w");
  if (f == nullptr) return false;
  std::fprintf(f, "%u,generic.edr\n", displayType);
  std::fclose(f);
  return probetest::WriteEDRFile(folder + "generic.edr", spec);
}

void LoadEEPROMs(i1d3sim::Instrument& m) {
  i1d3sim::ExternalFixture external = probetest::TypicalExternalFixture();
  external.sensorGain = kSensorGain;
  m.externalEE = i1d3sim::MakeExternalEEPROM(external);
  m.internalEE = i1d3sim::MakeInternalEEPROM(probetest::TypicalInternalFixture());
}

PrimaryMix::PrimaryMix() {
  const std::vector<probetest::Spectrum> primaries = Primaries();
  double xyzOf[3][3];
  for (int i = 0; i < 3; ++i) {
    double xyz[3], rgb[3];
    probetest::XYZOf(primaries[i], i1d3sim::Observer(), xyz);
    probetest::SensorOf(primaries[i], rgb);
    for (int c = 0; c < 3; ++c) {
      xyzOf[c][i] = xyz[c];
      sensorOf_[c][i] = kSensorGain * rgb[c];
    }
  }
  const double(&m)[3][3] = xyzOf;
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  // Inverse by cofactors: entry (r, c) is the cofactor of (c, r) over det.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
      weightsOf_[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
    }
}

void PrimaryMix::SensorRates(double X, double Y, double Z, double hz[3]) const {
  const double t[3] = {X, Y, Z};
  double w[3];
  for (int i = 0; i < 3; ++i) w[i] = weightsOf_[i][0] * t[0] + weightsOf_[i][1] * t[1] + weightsOf_[i][2] * t[2];
  for (int c = 0; c < 3; ++c)
    hz[c] = sensorOf_[c][0] * w[0] + sensorOf_[c][1] * w[1] + sensorOf_[c][2] * w[2] + kDarkHz[c];
}

}  // namespace i1d3light
