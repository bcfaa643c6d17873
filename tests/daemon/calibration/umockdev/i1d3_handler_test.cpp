// The i1Display3 handler through libcolorprobe's real libusb path: the
// instrument model on emulated usbfs (umockdev) sees the light of the patch
// the simulated monitor shows, so DisplayAndMeasure measures the simulated
// panel. Also its failures: no instrument, the diffuser over the lens, no
// display calibration, and a reading refused, unanswered, failed or cut by
// unplugging.
#include <gtest/gtest.h>
#include <umockdev.h>

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "MIVArCalibPeers.h"
#include "MIVArColorimeterHandler.h"
#include "MIVArUSBDetect.h"
#include "I1d3Light.h"
#include "SimAppFixture.h"
#include "UsbfsInstrument.h"

namespace {

constexpr double kNoise = 0.002;         // relative, per component and measurement
constexpr double kRelTolerance = 0.012;  // six sigma, with the counts' rounding
constexpr double kAbsTolerance = 0.01;   // black's counts are few

void SetFound(bool found) { sCalibrationInfo.ColorimeterFound.store(found ? 1 : 0); }

class I1d3Handler : public simapp::SimAppTest {
 protected:
  void SetUp() override {
    const char* preload = getenv("LD_PRELOAD");
    ASSERT_TRUE(preload && strstr(preload, "umockdev-preload")) << "run under umockdev-wrapper";
    SimAppTest::SetUp();
    testbed_ = umockdev_testbed_new();
    StartReceiver();
    SetFound(true);
    CalibrationDevice = I1D3;
  }
  void TearDown() override {
    CloseCalibrationDevice();
    instrument_.reset();
    if (testbed_) g_object_unref(testbed_);
    CalibrationDevice = INVALID_DEVICE;
    SetFound(false);
    SimAppTest::TearDown();
  }
  // The display data file and its mapping in the support folder; the given
  // display type (the handler wants 18).
  void SupportFiles(uint32_t displayType = I1D3_GENERIC_DISPLAY_TYPE) {
    const std::string folder = root_->At(I1D3_SUPPORT_FOLDER);
    ASSERT_TRUE(mivartest::WriteFile(folder + "placeholder", ""));  // makes the folder
    ASSERT_TRUE(i1d3light::WriteSupportFiles(folder, displayType));
  }
  // The instrument, seeing the simulated monitor's shown patch.
  probetest::UsbfsInstrument& Plug() {
    instrument_ = std::make_unique<probetest::UsbfsInstrument>(testbed_, 1, 5);
    instrument_->With([this](i1d3sim::Instrument& m) {
      i1d3light::LoadEEPROMs(m);
      m.light = [this](double hz[3]) {
        tesmarpanel::Xyz v = app_->MeasureCurrentPatch();
        std::normal_distribution<double> n(0.0, kNoise);
        v = {v.X * (1 + n(rng_)), v.Y * (1 + n(rng_)), v.Z * (1 + n(rng_))};
        mix_.SensorRates(v.X, v.Y, v.Z, hz);
      };
      return 0;
    });
    return *instrument_;
  }

  UMockdevTestbed* testbed_ = nullptr;
  std::unique_ptr<probetest::UsbfsInstrument> instrument_;
  i1d3light::PrimaryMix mix_;
  std::mt19937 rng_{20};
};

TEST_F(I1d3Handler, EveryPatchWithinTheInstrumentsNoise) {
  SupportFiles();
  Plug();
  ASSERT_EQ(InitCalibrationDevice(), 0);
  const RGB patches[] = {{255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {128, 128, 128}, {0, 0, 0}};
  for (const RGB& p : patches) {
    SCOPED_TRACE(std::to_string(p.R) + "," + std::to_string(p.G) + "," + std::to_string(p.B));
    XYZ got{};
    ASSERT_EQ(DisplayAndMeasure(p.R, p.G, p.B, &got, 2), 0);
    const tesmarpanel::Xyz want = app_->Measure(p.R, p.G, p.B);
    EXPECT_NEAR(got.X, want.X, kRelTolerance * std::abs(want.X) + kAbsTolerance);
    EXPECT_NEAR(got.Y, want.Y, kRelTolerance * std::abs(want.Y) + kAbsTolerance);
    EXPECT_NEAR(got.Z, want.Z, kRelTolerance * std::abs(want.Z) + kAbsTolerance);
    Settle();
  }
  EXPECT_EQ(CloseCalibrationDevice(), 0);
}

struct I1d3Failure {
  const char* what;
  bool plugged;
  int displayType;  // of the support files; 0 none
  int diffuser;     // position the instrument reports
  int fault;        // i1d3sim::Fault::Kind on the next request after the open; -1 none
  bool unplug;      // unplugged after the open
  int init, measure;
};

class I1d3Failures : public I1d3Handler, public ::testing::WithParamInterface<I1d3Failure> {};

TEST_P(I1d3Failures, Case) {
  const I1d3Failure& c = GetParam();
  if (c.displayType) SupportFiles(static_cast<uint32_t>(c.displayType));
  if (c.plugged) {
    Plug().With([&](i1d3sim::Instrument& m) {
      m.diffuserPosition = static_cast<uint8_t>(c.diffuser);
      return 0;
    });
  }
  const int init = InitCalibrationDevice();
  EXPECT_EQ(init, c.init);
  if (init != 0) return;
  if (c.fault >= 0) {
    instrument_->With([&](i1d3sim::Instrument& m) {
      m.AddFault({static_cast<i1d3sim::Fault::Kind>(c.fault), -1, -1, 0x80, 1});
      return 0;
    });
  }
  if (c.unplug) instrument_->Unplug();
  XYZ got{};
  EXPECT_EQ(DisplayAndMeasure(255, 255, 255, &got, 1), c.measure);
  Settle();
}

const I1d3Failure kI1d3Failures[] = {
    {"Measures", true, 18, 0, -1, false, 0, 0},
    {"NoInstrument", false, 18, 0, -1, false, -1, -1},
    {"DiffuserOverTheLens", true, 18, 1, -1, false, -1, -1},
    {"NoDisplayCalibration", true, 0, 0, -1, false, -1, -1},
    {"OtherDisplayType", true, 17, 0, -1, false, -1, -1},
    {"ReadingRefused", true, 18, 0, i1d3sim::Fault::kStatus, false, 0, -1},
    {"ReadingUnanswered", true, 18, 0, i1d3sim::Fault::kNoReply, false, 0, -1},
    {"ReadingFailed", true, 18, 0, i1d3sim::Fault::kReadFail, false, 0, -1},
    {"Unplugged", true, 18, 0, -1, true, 0, -1},
};

INSTANTIATE_TEST_SUITE_P(I1d3, I1d3Failures, ::testing::ValuesIn(kI1d3Failures),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.what); });

}  // namespace
