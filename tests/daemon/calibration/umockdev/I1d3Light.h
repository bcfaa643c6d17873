// The i1Display3 model's side of the handler test, kept apart from the
// daemon's headers (the library's colour records share their names): the
// display data files of the support folder, the model's EEPROMs and the light
// of given tristimulus values as the instrument's sensors see it.
#pragma once

#include <cstdint>
#include <string>

#include "I1d3Model.h"

namespace i1d3light {

// The instrument's dark rates with the typical EEPROM contents.
constexpr double kDarkHz[3] = {1.0, 2.0, 0.0};
// Sensitivities as high as a real instrument's (some kHz at a bright white),
// so the counts of a reading resolve it finely.
constexpr float kSensorGain = 10000.0f;

// A display data file of three primaries for the display type, and the
// mapping file naming it, in the folder.
bool WriteSupportFiles(const std::string& folder, uint32_t displayType);
// The typical EEPROMs, the sensitivities raised by kSensorGain.
void LoadEEPROMs(i1d3sim::Instrument& m);

// Light of given tristimulus values: a mix of the display data file's three
// primaries with those values, so the library's display calibration (made
// from the same primaries) reads them back.
class PrimaryMix {
 public:
  PrimaryMix();
  void SensorRates(double X, double Y, double Z, double hz[3]) const;

 private:
  double sensorOf_[3][3];   // sensor c for primary i
  double weightsOf_[3][3];  // primary i per unit of X, Y, Z
};

}  // namespace i1d3light
