// The CA-310, PhotoResearch and Klein handlers against their stand-ins on pty
// pairs at the rooted tty paths: each measures the simulated monitor's shown
// patch through DisplayAndMeasure within the stand-in's noise, and each has a
// table of failures (refusals, split and cut replies, negative status,
// silence, unplugging, a wrongly set line, a missing port).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MIVArCA310Handler.h"
#include "MIVArCalibPeers.h"
#include "MIVArColorimeterHandler.h"
#include "MIVArKleinHandler.h"
#include "MIVArPRHandler.h"
#include "MIVArUSBDetect.h"
#include "SerialInstruments.h"
#include "SimAppFixture.h"
#include "TempRoot.h"
#include "platform/paths.h"

namespace {

using namespace std::chrono_literals;
using instrumentsim::Fault;

constexpr double kRelTolerance = 0.01;  // five sigma of the stand-ins' 0.2 % noise, two readings
constexpr double kAbsTolerance = 2e-3;  // the answers' printed precision at black

void ExpectNear(const XYZ& got, const tesmarpanel::Xyz& want, double rel = kRelTolerance) {
  // The panel's red lies outside the spectrum locus: its Z is slightly negative.
  EXPECT_NEAR(got.X, want.X, rel * std::abs(want.X) + kAbsTolerance);
  EXPECT_NEAR(got.Y, want.Y, rel * std::abs(want.Y) + kAbsTolerance);
  EXPECT_NEAR(got.Z, want.Z, rel * std::abs(want.Z) + kAbsTolerance);
}

void SetFound(bool found) { sCalibrationInfo.ColorimeterFound.store(found ? 1 : 0); }

enum class Kind { kCa310, kPhotoResearch, kKlein };

const char* PortOf(Kind k) { return k == Kind::kPhotoResearch ? "/dev/ttyACM0" : "/dev/ttyUSB0"; }
int DeviceOf(Kind k) { return k == Kind::kCa310 ? CA310 : k == Kind::kPhotoResearch ? PR_DEVICE : KLEIN; }

// A stand-in answers on its own thread, so each instrument runs at a scale
// that leaves it a second of real time in the shortest window it must answer
// within: the CA-310's 2.1 s measurement read, the Klein's 1 s answer, the
// PhotoResearch's 1 s from its last remote-mode letter to the read of its
// answer. That is far above a loaded machine's delays (a tenth of a second
// was seen).
constexpr double kAnswerRoomS = 1.0;
double ScaleOf(Kind k) { return (k == Kind::kCa310 ? 2.1 : 1.0) / kAnswerRoomS; }

// The clock's scale from here on (the root's is restored when it goes).
void SetTimeScale(double scale) {
  setenv("MIVAR_TIME_SCALE", std::to_string(scale).c_str(), 1);
  platform::ReloadEnvironment();
}

std::unique_ptr<instrumentsim::PtyInstrument> Make(Kind k, const std::string& link, instrumentsim::Light light,
                                                   const std::string& model = "K-10-A") {
  switch (k) {
    case Kind::kCa310: return std::make_unique<instrumentsim::Ca310>(link, std::move(light));
    case Kind::kPhotoResearch: return std::make_unique<instrumentsim::PhotoResearch>(link, std::move(light));
    case Kind::kKlein: return std::make_unique<instrumentsim::Klein>(link, std::move(light), model);
  }
  return nullptr;
}

// ---- Measuring the simulated panel through the daemon's link ----

class PanelMeasure : public simapp::SimAppTest, public ::testing::WithParamInterface<Kind> {
 protected:
  void SetUp() override {
    SimAppTest::SetUp();
    mkdir(root_->At("/dev").c_str(), 0755);
    StartReceiver();
    SetFound(true);
  }
  void TearDown() override {
    CloseCalibrationDevice();
    instrument_.reset();
    CalibrationDevice = INVALID_DEVICE;
    SetFound(false);
    SimAppTest::TearDown();
  }
  std::unique_ptr<instrumentsim::PtyInstrument> instrument_;
};

TEST_P(PanelMeasure, EveryPatchWithinTheInstrumentsNoise) {
  const Kind kind = GetParam();
  instrument_ = Make(kind, root_->At(PortOf(kind)), [this] { return app_->MeasureCurrentPatch(); });
  ASSERT_TRUE(instrument_->Start());
  CalibrationDevice = DeviceOf(kind);
  SetTimeScale(ScaleOf(kind));
  ASSERT_EQ(InitCalibrationDevice(), 0);
  // A PhotoResearch reading leaves its stand-in 125 s of the system (5 s,
  // then 24 polls 5 s apart): the link's scale is room enough.
  if (kind == Kind::kPhotoResearch) SetTimeScale(simapp::kTimeScale);
  const RGB patches[] = {{255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {128, 128, 128}, {0, 0, 0}};
  for (const RGB& p : patches) {
    SCOPED_TRACE(std::to_string(p.R) + "," + std::to_string(p.G) + "," + std::to_string(p.B));
    XYZ got{};
    ASSERT_EQ(DisplayAndMeasure(p.R, p.G, p.B, &got, 2), 0);
    const tesmarpanel::Xyz want = app_->Measure(p.R, p.G, p.B);
    ExpectNear(got, want);
    // Both readings saw this patch: it was shown before the instrument was asked.
    const std::vector<tesmarpanel::Xyz> truth = instrument_->Truth();
    ASSERT_GE(truth.size(), 2u);
    EXPECT_DOUBLE_EQ(truth[truth.size() - 2].Y, want.Y);
    EXPECT_DOUBLE_EQ(truth.back().Y, want.Y);
    Settle();
  }
  EXPECT_EQ(CloseCalibrationDevice(), 0);
  EXPECT_EQ(instrument_->LineMismatches(), 0);
  // Set-up requests, twelve readings and the close's request (the Klein's sends none).
  const size_t all = kind == Kind::kPhotoResearch ? 1 + 12 + 1 : kind == Kind::kCa310 ? 2 + 12 + 1 : 3 + 12;
  EXPECT_TRUE(Eventually([&] { return instrument_->Requests().size() == all; }));
  const std::vector<std::string> requests = instrument_->Requests();
  ASSERT_FALSE(requests.empty());
  switch (kind) {
    case Kind::kCa310:
      EXPECT_EQ(requests.front(), "COM,1");
      EXPECT_EQ(requests[1], "MDS,7");
      EXPECT_EQ(std::count(requests.begin(), requests.end(), "MES"), 12);
      EXPECT_EQ(requests.back(), "COM,0");
      break;
    case Kind::kPhotoResearch:
      EXPECT_EQ(requests.front(), "PHOTO");
      EXPECT_EQ(std::count(requests.begin(), requests.end(), "M2"), 12);
      EXPECT_EQ(requests.back(), "Q");
      break;
    case Kind::kKlein:
      EXPECT_EQ(requests.front(), "N");
      EXPECT_EQ(requests[1], "M");
      EXPECT_EQ(std::count(requests.begin(), requests.end(), "C13"), 1);
      EXPECT_EQ(std::count(requests.begin(), requests.end(), "G"), 12);
      break;
  }
}

// An instrument unplugged: the patch is still shown, nothing is measured.
TEST_P(PanelMeasure, NoInstrumentLeftFailsAfterShowingThePatch) {
  const Kind kind = GetParam();
  instrument_ = Make(kind, root_->At(PortOf(kind)), [this] { return app_->MeasureCurrentPatch(); });
  ASSERT_TRUE(instrument_->Start());
  CalibrationDevice = DeviceOf(kind);
  SetTimeScale(ScaleOf(kind));
  ASSERT_EQ(InitCalibrationDevice(), 0);
  SetFound(false);
  XYZ got{};
  EXPECT_EQ(DisplayAndMeasure(10, 20, 30, &got, 1), -1);
  EXPECT_EQ(app_->CurrentPatch().g, 20);
  Settle();
}

INSTANTIATE_TEST_SUITE_P(Instruments, PanelMeasure, ::testing::Values(Kind::kCa310, Kind::kPhotoResearch, Kind::kKlein),
                         [](const auto& caseInfo) {
                           return std::string(caseInfo.param == Kind::kCa310           ? "CA310"
                                              : caseInfo.param == Kind::kPhotoResearch ? "PhotoResearch"
                                                                                       : "Klein");
                         });

TEST(InstrumentDispatch, NoInstrumentTypeRefusesEverything) {
  CalibrationDevice = INVALID_DEVICE;
  XYZ got{};
  EXPECT_EQ(InitCalibrationDevice(), -1);
  EXPECT_EQ(MeasureColorPatchs(&got, 1), -1);
  EXPECT_EQ(CloseCalibrationDevice(), -1);
  CalibrationDevice = 7;
  EXPECT_EQ(InitCalibrationDevice(), -1);
  CalibrationDevice = INVALID_DEVICE;
}

// ---- Failures, against a steady light and without the scaler ----

const tesmarpanel::Xyz kLight{50.0, 60.0, 70.0};

struct FailureCase {
  const char* what;
  Kind kind;
  std::vector<Fault> faults;
  int init;          // InitCalibrationDevice's result
  int measure;       // MeasureColorPatchs's (when the init succeeded)
  const char* says;  // a line the handler prints ("" none expected)
  int average = 1;
  bool noPort = false;
  bool wrongLine = false;
  const char* model = "K-10-A";
  int close = 0;
};

// A PhotoResearch reading's window (its 5 s and 24 polls 5 s apart) at this
// scale still leaves its stand-in 1.25 s.
constexpr double kPhotoResearchReadingScale = 100.0;

class SerialFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SerialFailures, Case) {
  const FailureCase& c = GetParam();
  mivartest::TempRoot root(ScaleOf(c.kind));
  mkdir(root.At("/dev").c_str(), 0755);
  SetFound(true);
  std::unique_ptr<instrumentsim::PtyInstrument> instrument;
  if (!c.noPort) {
    instrument = Make(
        c.kind, root.At(PortOf(c.kind)), [] { return kLight; }, c.model);
    if (c.wrongLine)
      instrument->ExpectLine(c.kind == Kind::kCa310 ? instrumentsim::kPhotoResearchLine : instrumentsim::kCa310Line);
    for (const Fault& f : c.faults) instrument->AddFault(f);
    instrument->SetSplitPause(c.kind == Kind::kPhotoResearch ? 80ms : c.kind == Kind::kCa310 ? 20ms : 10ms);
    ASSERT_TRUE(instrument->Start());
  }
  CalibrationDevice = DeviceOf(c.kind);
  testing::internal::CaptureStdout();
  const int init = InitCalibrationDevice();
  if (c.kind == Kind::kPhotoResearch) SetTimeScale(kPhotoResearchReadingScale);
  XYZ got{};
  const int measure = init == 0 ? MeasureColorPatchs(&got, c.average) : -1;
  const int close = CloseCalibrationDevice();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(init, c.init);
  if (c.init == 0) {
    EXPECT_EQ(measure, c.measure);
  }
  if (measure == 0) ExpectNear(got, kLight);
  if (*c.says) {
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
  }
  // A hung-up line ends the reading at once, not after all its attempts.
  for (const Fault& f : c.faults) {
    if (f.kind == Fault::kUnplug) {
      EXPECT_EQ(out.find("Aborting Read"), std::string::npos) << out;
    }
  }
  if (c.wrongLine) {
    EXPECT_GT(instrument->LineMismatches(), 0);
  }
  if (instrument && !c.wrongLine) {
    EXPECT_EQ(instrument->LineMismatches(), 0);
  }
  if (c.kind != Kind::kKlein) {
    EXPECT_EQ(close, c.close);
  }
  // A closed Klein is gone with its instance: nothing more is measured.
  if (c.kind == Kind::kKlein) {
    EXPECT_EQ(MeasureColorPatchsKlein(&got, 1), -1);
  }
  CalibrationDevice = INVALID_DEVICE;
  SetFound(false);
}

const FailureCase kFailureCases[] = {
    // CA-310
    {"Ca310Reads", Kind::kCa310, {}, 0, 0, "Data is : OK00", 3},
    {"Ca310SetupAnswerOK01",
     Kind::kCa310,
     {{Fault::kAnswer, "COM,1", "OK01\r"}},
     -1,
     -1,
     "Don't Proceed ",
     1,
     false,
     false,
     "",
     0},
    {"Ca310SetupSilent", Kind::kCa310, {{Fault::kSilence, "MDS,7", ""}}, -1, -1, "Aborting Read "},
    {"Ca310FailedReading", Kind::kCa310, {{Fault::kFailedReading, "", ""}}, 0, -1, "Error while reading from Device"},
    {"Ca310SplitReply", Kind::kCa310, {{Fault::kSplit, "", "", 2}}, 0, 0, "", 2},
    {"Ca310CutReply",
     Kind::kCa310,
     {{Fault::kAnswer, "", "OK00,P1,50.0000;60.0000;70.0"}},
     0,
     -1,
     "Error while reading from Device"},
    {"Ca310ShortOKReply", Kind::kCa310, {{Fault::kAnswer, "", "OK00,P1,5;6;7\r"}}, 0, -1, "Aborting Read "},
    {"Ca310GarbledValue",
     Kind::kCa310,
     {{Fault::kAnswer, "", "OK00,P1,abc;60.0000;70.0000\r"}},
     0,
     -1,
     "failure result parsing XYZ"},
    {"Ca310NotFinite", Kind::kCa310, {{Fault::kAnswer, "", "OK00,P1,nan;60.0000;70.0000\r"}}, 0, -1, ""},
    {"Ca310OverlongReply",
     Kind::kCa310,
     {{Fault::kAnswer, "", "OK00,P1,50.0000;60.0000;70.0000;0.3000;0.3300;0.3700;12\r"}},
     0,
     -1,
     ""},
    {"Ca310Silent", Kind::kCa310, {{Fault::kSilence, "", ""}}, 0, -1, "Aborting Read "},
    {"Ca310Unplugged",
     Kind::kCa310,
     {{Fault::kUnplug, "", ""}},
     0,
     -1,
     "Error while reading from Device",
     1,
     false,
     false,
     "",
     -1},
    {"Ca310CloseRefused",
     Kind::kCa310,
     {{Fault::kAnswer, "COM,0", "ER00\r"}},
     0,
     0,
     "Aborting Read ",
     1,
     false,
     false,
     "",
     -1},
    {"Ca310WrongLine", Kind::kCa310, {}, -1, -1, "Error while reading from Device", 1, false, true, "", -1},
    {"Ca310NoPort", Kind::kCa310, {}, -1, -1, "Error while writing to Device", 1, true, false, "", -1},
    // PhotoResearch
    {"PhotoResearchReads", Kind::kPhotoResearch, {}, 0, 0, " Status SUUCESS ", 3},
    {"PhotoResearchNegativeStatus",
     Kind::kPhotoResearch,
     {{Fault::kFailedReading, "", ""}},
     0,
     -1,
     "Aborting Read  - Return STATUS is not success "},
    {"PhotoResearchRefusedReading",
     Kind::kPhotoResearch,
     {{Fault::kAnswer, "", "00010,0\r\n"}},
     0,
     -1,
     "Aborting Read "},
    {"PhotoResearchSplitReply", Kind::kPhotoResearch, {{Fault::kSplit, "", "", 2}}, 0, 0, "", 2},
    {"PhotoResearchLongField",
     Kind::kPhotoResearch,
     {{Fault::kAnswer, "", "00000,0,5.00000000e+01,6.000e+01,7.000e+01\r\n"}},
     0,
     -1,
     "failure result parsing XYZ"},
    {"PhotoResearchFieldsRunTogether",
     Kind::kPhotoResearch,
     {{Fault::kAnswer, "", "00000,0,5.000e+01 6.000e+01 7.000e+01\r\n"}},
     0,
     -1,
     "failure result parsing XYZ"},
    {"PhotoResearchSilent", Kind::kPhotoResearch, {{Fault::kSilence, "", ""}}, 0, -1, "Aborting Read "},
    {"PhotoResearchUnplugged",
     Kind::kPhotoResearch,
     {{Fault::kUnplug, "", ""}},
     0,
     -1,
     "Error while reading from Device",
     1,
     false,
     false,
     "",
     -1},
    {"PhotoResearchWrongLine", Kind::kPhotoResearch, {}, 0, -1, "Aborting Read ", 1, false, true},
    {"PhotoResearchNoPort", Kind::kPhotoResearch, {}, -1, -1, "Error while writing to Device", 1, true, false, "", -1},
    // Klein
    {"KleinReads", Kind::kKlein, {}, 0, 0, "Model: 'K-10-A'", 4},
    {"KleinFailedReading", Kind::kKlein, {{Fault::kFailedReading, "", ""}}, 0, -1, "Klein measurement failed: 5"},
    {"KleinSplitReply", Kind::kKlein, {{Fault::kSplit, "", "", 2}}, 0, 0, "", 2},
    {"KleinGarbledReading", Kind::kKlein, {{Fault::kAnswer, "", "50.0,60.0\r\n"}}, 0, -1, "failed: -2"},
    {"KleinNotFinite", Kind::kKlein, {{Fault::kAnswer, "", "inf,60.0,70.0\r\n"}}, 0, -1, "failed: -2"},
    {"KleinSilent", Kind::kKlein, {{Fault::kSilence, "", ""}}, 0, -1, "failed: -2"},
    {"KleinUnplugged", Kind::kKlein, {{Fault::kUnplug, "", ""}}, 0, -1, "failed: -2"},
    {"KleinOtherModel", Kind::kKlein, {}, -1, -1, "Model: 'K-8'", 1, false, false, "K-8"},
    {"KleinWrongLine", Kind::kKlein, {}, -1, -1, "Model: ''", 1, false, true},
    {"KleinNoPort", Kind::kKlein, {}, -1, -1, "Not Open", 1, true},
};

INSTANTIATE_TEST_SUITE_P(Instruments, SerialFailures, ::testing::ValuesIn(kFailureCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.what); });

// An instrument reported gone while its reading is awaited: the read stops
// then, before its attempts run out.
TEST(SerialUnplugReported, TheReadEndsWhenTheInstrumentIsGone) {
  for (Kind kind : {Kind::kCa310, Kind::kPhotoResearch}) {
    SCOPED_TRACE(static_cast<int>(kind));
    mivartest::TempRoot root(ScaleOf(kind));
    mkdir(root.At("/dev").c_str(), 0755);
    SetFound(true);
    auto instrument = Make(kind, root.At(PortOf(kind)), [] { return kLight; });
    instrument->AddFault({Fault::kSilence, "", ""});
    ASSERT_TRUE(instrument->Start());
    CalibrationDevice = DeviceOf(kind);
    ASSERT_EQ(InitCalibrationDevice(), 0);
    // The reading's wait at 10 s or more of real time (the CA-310's 2.1 s,
    // the PhotoResearch's 125 s): only a read that ignored the drop runs out.
    SetTimeScale(kind == Kind::kCa310 ? 0.2 : 10.0);
    const size_t asked = instrument->Requests().size();
    // Dropped once the reading is asked for, early in its wait.
    std::thread drop([&] {
      const auto end = std::chrono::steady_clock::now() + 60s;
      while (instrument->Requests().size() == asked && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
      SetFound(false);
    });
    testing::internal::CaptureStdout();
    XYZ got{};
    EXPECT_EQ(MeasureColorPatchs(&got, 1), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    drop.join();
    EXPECT_EQ(out.find("Aborting Read"), std::string::npos) << out;
    EXPECT_NE(out.find("Error while reading from Device"), std::string::npos) << out;
    SetTimeScale(ScaleOf(kind));
    CloseCalibrationDevice();
    CalibrationDevice = INVALID_DEVICE;
  }
}

// ---- Reply parsing ----

TEST(PhotoResearchValues, MantissaAndExponent) {
  struct {
    const char* text;
    double value;
  } cases[] = {{"1.5e2", 150.0}, {"2.0e-1", 0.2}, {"9.512e+01", 95.12}, {"42", 42.0}, {"", 0.0}, {"-3e0", -3.0}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(CalculateExpo(c.text), c.value) << c.text;
}

TEST(PhotoResearchValues, ReplyFields) {
  XYZ v{};
  ASSERT_EQ(GetXYZfromMeasurementString("00000,0,1.5e2,2.0e-1,3e0\r\n", &v), 0);
  EXPECT_DOUBLE_EQ(v.X, 150.0);
  EXPECT_DOUBLE_EQ(v.Y, 0.2);
  EXPECT_DOUBLE_EQ(v.Z, 3.0);
  EXPECT_EQ(GetXYZfromMeasurementString("00000,0,1.5e2,2.0e-1", &v), -1);
  EXPECT_EQ(GetXYZfromMeasurementString("00000,0,1.5e2,2.0e-1,1234567890\r\n", &v), -1);
}

TEST(Ca310Values, ReplyFields) {
  XYZ v{};
  ASSERT_EQ(GetXYZfromCA310String("OK00,P1,95.1200;100.0000;108.9000\r", &v), 0);
  EXPECT_DOUBLE_EQ(v.X, 95.12);
  EXPECT_DOUBLE_EQ(v.Y, 100.0);
  EXPECT_DOUBLE_EQ(v.Z, 108.9);
  EXPECT_EQ(GetXYZfromCA310String("OK00,P1,95.1200;100.0000", &v), -1);
  EXPECT_EQ(GetXYZfromCA310String("OK00", &v), -1);
}

TEST(InstrumentReadings, NonFiniteMeanFails) {
  const XYZ readings[] = {{1, 2, 3}, {NAN, 2, 3}};
  XYZ out{};
  EXPECT_EQ(AverageReadings(readings, 1, &out), 0);
  EXPECT_EQ(AverageReadings(readings, 2, &out), -1);
  const XYZ infinite[] = {{1, INFINITY, 3}};
  EXPECT_EQ(AverageReadings(infinite, 1, &out), -1);
  EXPECT_EQ(AverageReadings(readings, 0, &out), -1);
}

}  // namespace
