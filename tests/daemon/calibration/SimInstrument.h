// An instrument for the measurement sequences against the simulated monitor:
// each measurement shows its patch through the daemon's real patch message
// (so the simulator logs it and shows it on its panel model), then reads the
// panel through the active preset's loaded tables, with seeded noise. A test
// may script the readings instead, or fail the n-th measurement.
#pragma once

#include <cstring>
#include <deque>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "MIVArBrevikCal.h"
#include "MIVArCalibMessages.h"
#include "MIVArCalibPeers.h"
#include "MIVArCalibration.h"
#include "MIVArCalibrationState.h"
#include "SimAppFixture.h"

namespace siminstrument {

struct State {
  tesmarsim::TesmarApp* app = nullptr;
  std::mt19937 noise{20260};
  double relativeNoise = 0.0005;  // of each component
  std::deque<XYZ> script;         // when not empty: the readings, in order
  int measured = 0;
  int failAt = -1;  // the measurement (0-based) that fails with failStatus
  int failStatus = -1;
  std::vector<int> averages;  // Average of each measurement
};

inline State& S() {
  static State s;
  return s;
}

// A reading of luminance y with a plausible white's X and Z.
inline XYZ WhiteOf(double y) { return XYZ{0.95 * y, y, 1.09 * y}; }

inline int Measure(UINT8 R, UINT8 G, UINT8 B, XYZ* out, int average) {
  State& s = S();
  if (DisplayPatch(R, G, B) != 0) return -1;
  const int n = s.measured++;
  s.averages.push_back(average);
  if (n == s.failAt) return s.failStatus;
  if (!s.script.empty()) {
    *out = s.script.front();
    s.script.pop_front();
    return 0;
  }
  if (s.app == nullptr) return -1;
  std::normal_distribution<double> d(0.0, 1.0);
  XYZ sum{0, 0, 0};
  for (int i = 0; i < average; ++i) {
    const tesmarpanel::Xyz v = s.app->MeasureCurrentPatch();
    sum.X += v.X * (1 + s.relativeNoise * d(s.noise));
    sum.Y += v.Y * (1 + s.relativeNoise * d(s.noise));
    sum.Z += v.Z * (1 + s.relativeNoise * d(s.noise));
  }
  *out = XYZ{sum.X / average, sum.Y / average, sum.Z / average};
  return 0;
}

inline void Install(tesmarsim::TesmarApp* app) {
  S() = State{};
  S().app = app;
  gDisplayAndMeasure = Measure;
}

using Payload = std::pair<int, simapp::Bytes>;  // sub-command, payload

// The calibration messages the simulator received whose sub-command is in subs.
inline std::vector<Payload> Sent(const tesmarsim::TesmarApp& app, const std::set<int>& subs) {
  std::vector<Payload> out;
  for (const tesmarsim::AppMessage& m : app.Messages())
    if (!m.osd && m.cmdId == TESMAR_MSG_CALIBRATION && subs.count(m.module)) out.emplace_back(m.module, m.arg);
  return out;
}

// A sequence-level fixture: the simulator with its receiver running (the
// patch answers come through it) and the instrument installed.
class SequenceSimTest : public simapp::SimAppTest {
 protected:
  void SetUp() override {
    simapp::SimAppTest::SetUp();
    if (HasFatalFailure()) return;
    StartReceiver();
    Install(app_);
    std::memset(&sBrevikCalXmlData, 0, sizeof sBrevikCalXmlData);
    sCalibrationParams.CalibrationType = 0xFF;
  }
  void TearDown() override {
    ResetCalibPeerHooks();
    S() = State{};
    simapp::SimAppTest::TearDown();
  }
};

}  // namespace siminstrument
