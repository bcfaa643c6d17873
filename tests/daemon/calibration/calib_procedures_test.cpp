// The calibration procedures against the simulated monitor over the real bus:
// each procedure calibrates sRGB, Adobe RGB and DCI-P3 presets of the
// simulated panel, and the result is judged independently afterwards: the
// preset's pipeline as the simulator stores it is lit with the ColorChecker,
// the primaries, the secondaries and a grey scale, and compared with the
// preset's target as the simulator stores it, by colour maths written here
// (the target's primary matrix, its tone curve, CIE94 with the reference's
// chroma) and Little CMS's L*a*b*. Also the helpers' tables and roundings,
// the failure paths and the factory delta-E gate.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ColorJudge.h"
#include "MIVArBrevikCal.h"
#include "MIVArCalibCalc.h"
#include "MIVArCalibProcedures.h"
#include "MIVArCalibReport.h"
#include "MIVArCalibrationState.h"
#include "MIVArDBHandler.h"
#include "MIVArErrStatus.h"
#include "MIVArLUTFiles.h"
#include "MIVArLUTHandler.h"
#include "MIVArUSBDetect.h"
#include "SimInstrument.h"
#include "SimPanelFigures.h"

namespace {

namespace fs = std::filesystem;
using namespace siminstrument;

// ---- The independent judge ----

using colorjudge::ExpectWithin;
using colorjudge::kNoise;
using colorjudge::kNoisy;
using colorjudge::kQuiet;
using colorjudge::Limits;
using colorjudge::Target;
using colorjudge::Verdict;

// A preset as the simulator stores it.
colorjudge::Preset StoredPreset(const tesmarsim::TesmarApp& app, int preset) {
  const tesmarsim::MonitorState state = app.State();  // a copy: the preset is read from it
  const tesmarsim::Preset& p = state.preset(preset);
  colorjudge::Preset out{};
  for (int c = 0; c < 4; ++c)
    for (int k = 0; k < 2; ++k) out.xy[c][k] = p.xy[c][k];
  out.gamma10 = p.gamma;
  out.luminance = p.luminance;
  return out;
}

XYZ Reference(const Target& t, RGB rgb, double whiteY) {
  const colorjudge::Xyz v = colorjudge::Reference(t, colorjudge::Rgb{rgb.R, rgb.G, rgb.B}, whiteY);
  return XYZ{v.X, v.Y, v.Z};
}

double Cie94(XYZ sample, XYZ ref, XYZ white) {
  return colorjudge::Cie94({sample.X, sample.Y, sample.Z}, {ref.X, ref.Y, ref.Z}, {white.X, white.Y, white.Z});
}

// The active preset judged through the simulator's panel against the target
// it should have: the preset the simulator stores is that target, and the
// panel's light of the target's ColorChecker, primaries, secondaries and
// greys is the target's.
Verdict Judge(const tesmarsim::TesmarApp& app, int preset, const colorjudge::Preset& want, const Target& light,
              const char* what) {
  colorjudge::ExpectStored(StoredPreset(app, preset), want, what);
  return colorjudge::Judge(light, [&app](const std::vector<colorjudge::Rgb>& stimuli) {
    std::vector<colorjudge::Xyz> out;
    for (colorjudge::Rgb c : stimuli) {
      const tesmarpanel::Xyz v = app.Measure(c.r, c.g, c.b);
      out.push_back(colorjudge::Xyz{v.X, v.Y, v.Z});
    }
    return out;
  });
}
Verdict Judge(const tesmarsim::TesmarApp& app, int preset, const colorjudge::Preset& want, const char* what) {
  return Judge(app, preset, want, colorjudge::TargetOf(want), what);
}

// The factory presets' names.
const char* const kFactoryNames[FACTORY_PRESET_COUNT] = {"sRGB D65", "sRGB D50", "AdobeRGB", "BT.709",
                                                         "BT.2020",  "DCI P3",   "Native"};

// ---- Fixture ----

int gStickBus = -1;
int StickHook() { return gStickBus; }
int gInitResult = 0;
int InitHook() { return gInitResult; }
int SerialHook(char* out, size_t size) {
  snprintf(out, size, "%s", "MV24A00042");
  return 0;
}

class ProcedureSimTest : public SequenceSimTest {
 protected:
  void SetUp() override {
    SequenceSimTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(CreateWebDB(), 0);
    ASSERT_EQ(CreateColorSpaceParamDB(), 0);
    // The table as the start-up fills it from the scaler's preset reports.
    CreateDB = 0;
    for (int p = 0; p < FACTORY_PRESET_COUNT; ++p) {
      const std::vector<uint8_t> record = app_->Record(12, p);
      ASSERT_EQ(record.size(), sizeof(ColorSpaceDB));
      ColorSpaceDB row;
      std::memcpy(&row, record.data(), sizeof row);
      ASSERT_EQ(UpdateColorSpaceDB(&row), 0);
    }
    gStickBus = -1;
    gInitResult = 0;
    InActiveBus = -1;
    gStickBusNumber = StickHook;
    gInitCalibrationDevice = InitHook;
    gReadMonitorSerialNumber = SerialHook;
    std::memset(&Ramp, 0, sizeof Ramp);
    std::memset(&sCalibrationParams, 0, sizeof sCalibrationParams);
    ValidRGB.clear();
    sBrevikCalXmlData.CrSetLumlowCr_cr = -1;
    CalibrationDevice = I1D3;
  }
  void TearDown() override {
    InActiveBus = -1;
    CalibrationDevice = INVALID_DEVICE;
    SequenceSimTest::TearDown();
  }
  // The record the scaler stored last with sub-command 11 for a preset.
  std::vector<Payload> Stored() const { return Sent(*app_, {CALIB_SUB_STORE_PRESET}); }
  std::string Report() const { return mivartest::ReadFile(root_->At("/home/divudazorivEdo/MV24A00042.txt")); }
  bool FtpAsked() const {
    for (const tesmarsim::AppMessage& m : app_->Messages())
      if (!m.osd && m.cmdId == TESMAR_MSG_CONFIGURATION && m.module == 1) return true;
    return false;
  }
  std::vector<int> OsdsShown() const {
    std::vector<int> out;
    for (const tesmarsim::AppMessage& m : app_->Messages())
      if (m.osd && m.cmdId == OSD_MODULE_CALIBRATION) out.push_back(m.msgId);
    return out;
  }
};

// The user's answer to the preset prompt for one of the three spaces.
struct Space {
  const char* name;
  UINT8 preset;
  UINT8 gamut;      // GamutType answered
  UINT8 whiteType;  // WhitePointType answered
  XY primaries[4];  // the user's own coordinates (used with gamut 0)
  UINT8 gamma;      // x10
  UINT8 luminance;
  const colorjudge::Preset* want;  // the preset it should give
};

const Space kSRGB = {
    "sRGB", 0, NON_STD_GAMUT, D65, {{640, 330}, {300, 600}, {150, 60}, {0, 0}}, 0, 200, &colorjudge::kUserSRGB200};
const Space kAdobe = {"Adobe RGB", 2, ADOBERGB, D65, {}, 22, 160, &colorjudge::kUserAdobe160};
const Space kP3 = {"DCI-P3", 5, DCIP3, DCIP3_WP, {}, 26, 48, &colorjudge::kUserP3At48};

void Answer(const Space& s) {
  ColorSpacePresets& p = sCalibrationParams.sColorSpacePresets;
  std::memset(&p, 0, sizeof p);
  p.PresetNum = s.preset;
  p.GamutType = s.gamut;
  p.WhitePointType = s.whiteType;
  p.RedXY = s.primaries[0];
  p.GreenXY = s.primaries[1];
  p.BlueXY = s.primaries[2];
  p.WhitePointXY = s.primaries[3];
  p.GammaValue = s.gamma;
  p.Luminance = s.luminance;
  std::snprintf(p.PresetName, sizeof p.PresetName, "%s", "User");
  sCalibrationParams.CalibrationType = STANDARD_CALIBRATION;
  sCalibrationParams.UserResponse = USER_RESPONSE_CALIBRATING;
}

// ---- Helpers: tables, roundings, conversions ----

TEST(CalibProcedureHelpers, FormatAndConvertRoundTrip) {
  ColorSpaceCalcInfo info = sTargetCsData[2];
  ColorSpacePresets out{};
  FormatCsData(info, 2, 1, &out);
  EXPECT_EQ(out.PresetNum, 2);
  EXPECT_EQ(out.StoreIndex, 1);
  EXPECT_EQ(out.GammaValue, 22);
  EXPECT_EQ(out.Luminance, 250);
  EXPECT_EQ(out.GreenXY.x, 211);
  EXPECT_EQ(out.GreenXY.y, 711);
  EXPECT_EQ(out.GreenUV.u, 76);
  EXPECT_EQ(out.WhitePointType, D65);
  EXPECT_EQ(out.GamutType, 0);
  EXPECT_EQ(out.CalibDone, 0);
  EXPECT_STREQ(out.PresetName, "AdobeRGB");
  struct {
    double gamma;
    int stored;
  } gammas[] = {{0.0, 0}, {2.2, 22}, {2.4, 24}, {2.6, 26}, {2.3, 23}, {2.25, 22}, {-1.0, 0}, {NAN, 0}};
  for (auto g : gammas) {
    info.Gamma = g.gamma;
    FormatCsData(info, 0, 0, &out);
    EXPECT_EQ(out.GammaValue, g.stored) << g.gamma;
  }
  // Coordinates round to the nearest thousandth; 0.3129 is 313.
  info = sTargetCsData[0];
  FormatCsData(info, 0, 0, &out);
  EXPECT_EQ(out.WhitePointXY.x, 313);

  // And back: /1000, /10; the slot is not taken over.
  sCalibrationParams.sColorSpacePresets = out;
  sCalibrationParams.sColorSpacePresets.StoreIndex = 4;
  sCalibrationParams.sColorSpacePresets.GammaValue = 24;
  ColorSpaceCalcInfo back{};
  back.StoreIndex = 9;
  ASSERT_EQ(ConvertParamsforCalculation(&back), 0);
  EXPECT_EQ(back.StoreIndex, 9);
  EXPECT_DOUBLE_EQ(back.Gamma, 2.4);
  EXPECT_DOUBLE_EQ(back.xyPrimaries[0].x, 0.64);
  EXPECT_DOUBLE_EQ(back.xyPrimaries[3].x, 0.313);
  EXPECT_DOUBLE_EQ(back.uvPrimaries[1].v, 0.563);
  EXPECT_EQ(back.Luminance, 250);
  EXPECT_EQ(back.WhitePoint, D65);
  // A chromaticity of y 0 gives no numbers to calculate with.
  sCalibrationParams.sColorSpacePresets.BlueXY.y = 0;
  EXPECT_EQ(ConvertParamsforCalculation(&back), FAILURE);
}

TEST(CalibProcedureHelpers, UVFromXY) {
  uvChromaticity uv;
  ConvertXYtoUV(0.3127, 0.329, &uv);
  EXPECT_DOUBLE_EQ(uv.u, 0.198);
  EXPECT_DOUBLE_EQ(uv.v, 0.468);
  // Every table row's u'v' is that of its xy.
  for (const ColorSpaceCalcInfo& row : sTargetCsData) {
    ColorSpaceCalcInfo info = row;
    ASSERT_EQ(UpdateUVValues(&info), 0);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(info.uvPrimaries[i].u, row.uvPrimaries[i].u, 0.0015) << row.PresetName << i;
      EXPECT_NEAR(info.uvPrimaries[i].v, row.uvPrimaries[i].v, 0.0015) << row.PresetName << i;
    }
    info = row;
    ASSERT_EQ(UpdateWhitePointUV(&info), 0);
    EXPECT_EQ(info.uvPrimaries[0].u, row.uvPrimaries[0].u);
    EXPECT_GT(info.uvPrimaries[3].u, 0.18);
  }
  for (const ColorSpaceCalcInfo& row : sGamutTable) {
    ColorSpaceCalcInfo info = row;
    ASSERT_EQ(UpdateUVValues(&info), 0);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(info.uvPrimaries[i].u, row.uvPrimaries[i].u, 0.0015) << row.PresetName;
  }
  // No u'v' for a point on the line where the denominator vanishes.
  ColorSpaceCalcInfo info = sTargetCsData[0];
  info.xyPrimaries[3] = {1.5, 0.0};
  EXPECT_EQ(UpdateWhitePointUV(&info), FAILURE);
  for (int i = 0; i < FACTORY_PRESET_COUNT; ++i) {
    EXPECT_EQ(sTargetCsData[i].PresetNum, i);
    EXPECT_EQ(sTargetCsData[i].StoreIndex, 0);
  }
}

TEST(CalibProcedureHelpers, PresetCompletedFromTheTables) {
  struct Case {
    const char* what;
    UINT8 gamut, white;
    XY red, wp;
    const char* name;
  } cases[] = {
      {"own primaries and white", NON_STD_GAMUT, CUSTOM_WP, {655, 320}, {300, 310}, "Mine"},
      {"Adobe gamut, own white", ADOBERGB, CUSTOM_WP, {640, 330}, {300, 310}, "AdobeRGB"},
      {"BT.601, D55", REC601, D55, {628, 339}, {332, 347}, "BT.601"},
      {"DCI gamut, DCI white", DCIP3, DCIP3_WP, {680, 321}, {314, 351}, "DCI P3"},
      {"native, D50", DISPLAYNATIVEGAMUT, D50, {680, 311}, {346, 358}, "Native"},
      {"unknown types keep all", 9, 9, {655, 320}, {300, 310}, "Mine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ColorSpacePresets& p = sCalibrationParams.sColorSpacePresets;
    std::memset(&p, 0, sizeof p);
    p.PresetNum = 6;
    p.GamutType = c.gamut;
    p.WhitePointType = c.white;
    p.RedXY = {655, 320};
    p.GreenXY = {280, 610};
    p.BlueXY = {150, 70};
    p.RedUV = {1, 2};
    p.WhitePointXY = {300, 310};
    p.GammaValue = 19;
    p.Luminance = 90;
    std::snprintf(p.PresetName, sizeof p.PresetName, "Mine");
    EXPECT_EQ(AcquireColorPresetFromTesmar(), 0);
    EXPECT_EQ(p.RedXY.x, c.red.x);
    EXPECT_EQ(p.RedXY.y, c.red.y);
    EXPECT_EQ(p.WhitePointXY.x, c.wp.x);
    EXPECT_EQ(p.WhitePointXY.y, c.wp.y);
    EXPECT_STREQ(p.PresetName, c.name);
    uvChromaticity w;
    ConvertXYtoUV(c.wp.x / 1000.0, c.wp.y / 1000.0, &w);
    EXPECT_EQ(p.WhitePointUV.u, std::lround(w.u * 1000));
    EXPECT_EQ(p.WhitePointUV.v, std::lround(w.v * 1000));
    EXPECT_EQ(p.GammaValue, 19);  // gamma and luminance stay the user's
    EXPECT_EQ(p.Luminance, 90);
    // The white-point type answered is what the calculation gets: a custom
    // white stays custom whatever the preset number.
    ColorSpaceCalcInfo info{};
    ASSERT_EQ(ConvertParamsforCalculation(&info), 0);
    EXPECT_EQ(static_cast<int>(info.WhitePoint), c.white <= DCIP3_WP ? c.white : static_cast<int>(CUSTOM_WP));
  }
  // The gamut rows' u'v' come along (x1000).
  sCalibrationParams.sColorSpacePresets.GamutType = REC2020;
  AcquireColorPresetFromTesmar();
  EXPECT_EQ(sCalibrationParams.sColorSpacePresets.GreenUV.u, 56);
  EXPECT_EQ(sCalibrationParams.sColorSpacePresets.GreenUV.v, 587);
}

TEST(CalibProcedureHelpers, StickFromTheStatusRecordOrTheInactiveBus) {
  struct Case {
    int status, inactive, result, bus;
  } cases[] = {{3, -1, 2, 3}, {3, 5, 2, 3}, {-1, 5, 2, 5}, {-1, -1, 0, 0}};
  for (const Case& c : cases) {
    gStickBus = c.status;
    gStickBusNumber = StickHook;
    InActiveBus = c.inactive;
    UINT8 bus = 77;
    EXPECT_EQ(IsUsbStorageConnected(&bus), c.result);
    EXPECT_EQ(bus, c.bus);
  }
  ResetCalibPeerHooks();
  InActiveBus = -1;
}

// ---- Against the simulated monitor ----

TEST_F(ProcedureSimTest, StandardCalibrationOfTheThreeSpaces) {
  struct Case {
    const Space* space;
    double noise;
    Limits limits;
  } cases[] = {{&kSRGB, 0, kQuiet},      {&kAdobe, 0, kQuiet},      {&kP3, 0, kQuiet},
               {&kSRGB, kNoise, kNoisy}, {&kAdobe, kNoise, kNoisy}, {&kP3, kNoise, kNoisy}};
  for (const Case& c : cases) {
    const std::string what = std::string("standard ") + c.space->name + (c.noise > 0 ? " with noise" : "");
    SCOPED_TRACE(what);
    app_->ClearRecords();
    S().relativeNoise = c.noise;
    Answer(*c.space);
    ASSERT_EQ(PerformStandardCalibrationAndValidation(), 0);
    const int p = c.space->preset;
    EXPECT_TRUE(app_->LutLoaded(p));
    EXPECT_EQ(app_->State().ActivePreset(), p);
    // The target record went to the scaler in slot 1.
    const std::vector<Payload> stored = Stored();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].second[0], p);
    EXPECT_EQ(stored[0].second[1], STANDARD_STORE_INDEX);
    EXPECT_EQ(app_->State().preset(p).gamma, c.space->gamma);
    ExpectWithin(Judge(*app_, p, *c.space->want, what.c_str()), c.limits, c.space->want->luminance, what.c_str());
    // The table holds the measured primaries.
    ASSERT_EQ(RetrieveColorSpacePreset(p, &sCalibrationParams.sColorSpacePresets), 0);
    const ColorSpacePresets& row = sCalibrationParams.sColorSpacePresets;
    const Target t = colorjudge::TargetOf(*c.space->want);
    EXPECT_NEAR(row.RedXY.x / 1000.0, t.xy[0][0], 0.004);
    EXPECT_NEAR(row.GreenXY.y / 1000.0, t.xy[1][1], 0.004);
    EXPECT_NEAR(row.WhitePointXY.x / 1000.0, t.xy[3][0], 0.004);
    uvChromaticity uv;
    ConvertXYtoUV(row.GreenXY.x / 1000.0, row.GreenXY.y / 1000.0, &uv);
    EXPECT_NEAR(row.GreenUV.u, uv.u * 1000, 1.0);
    // No stick: no validation, the report holds the primaries.
    const std::string report = Report();
    EXPECT_NE(report.find("#Target Primaries"), std::string::npos) << report;
    EXPECT_EQ(report.find("#Color Checker"), std::string::npos) << report;
    EXPECT_EQ(report.find("#Secondary Colors"), std::string::npos) << report;
    Settle();
  }
}

TEST_F(ProcedureSimTest, StandardCalibrationWithAStickValidatesAndCopies) {
  gStickBus = 2;
  fs::create_directories(root_->At("/media/zadozovizad2"));
  UINT8 status = 2;
  ASSERT_EQ(RequestGroupReport(9, simapp::kAnsweredWaitS, &status), 0);  // the serial and hours
  Answer(kAdobe);
  ASSERT_EQ(PerformStandardCalibrationAndValidation(), 0);
  const std::string report = Report();
  EXPECT_NE(report.find("#Color Checker"), std::string::npos) << report;
  EXPECT_NE(report.find("#Grey Scale"), std::string::npos) << report;
  EXPECT_NE(report.find("#Secondary Colors"), std::string::npos) << report;
  bool copied = false;
  for (const auto& e : fs::directory_iterator(root_->At("/media/zadozovizad2")))
    copied = copied || e.path().filename().string().rfind("MV24A00042-", 0) == 0;
  EXPECT_TRUE(copied);
  for (int osd : OsdsShown()) EXPECT_NE(osd, CALIB_OSD_STANDARD_STICK);
}

TEST_F(ProcedureSimTest, StandardCalibrationFailures) {
  // The instrument does not open.
  gInitResult = -1;
  Answer(kSRGB);
  EXPECT_EQ(PerformStandardCalibrationAndValidation(), FAILURE);
  EXPECT_TRUE(app_->Messages().empty());
  gInitResult = 0;
  Settle();

  // The switch to the native gamut is not taken: nothing is measured or stored.
  app_->ClearRecords();
  app_->NackNext(60);
  EXPECT_NE(PerformStandardCalibrationAndValidation(), 0);
  Settle();
  app_->NackNext(0);
  EXPECT_TRUE(Sent(*app_, {CALIB_SUB_PATCH}).empty());
  EXPECT_TRUE(Stored().empty());

  // A reading that is no number ends it before anything is sent.
  app_->ClearRecords();
  S().failAt = S().measured;
  S().failStatus = -9;
  EXPECT_EQ(PerformStandardCalibrationAndValidation(), -9);
  EXPECT_TRUE(Stored().empty());
  Settle();
}

// ---- Factory calibration ----

// Judges every preset the moment its primaries are measured (the preset
// active, its luminance set, before the next preset takes the panel),
// and computes the delta-E values of the sRGB and Adobe RGB validation
// independently from the panel's noise-free light at that moment.
struct FactoryWatch {
  tesmarsim::TesmarApp* app = nullptr;
  RGB last = {1, 2, 3};
  std::map<int, Verdict> verdicts;
  std::map<int, std::vector<double>> deltas;    // preset: the 30 values
  std::map<std::pair<int, int>, XYZ> readings;  // (preset, RGB): the instrument's last reading
  // Readings of X and Z scaled by drift (and 1/drift) once a calibrated
  // preset shows: a panel drifting after its channels were measured; only
  // for driftPreset when it is not -1.
  double drift = 1.0;
  int driftPreset = -1;
};
FactoryWatch gWatch;

int Key(RGB c) { return c.R << 16 | c.G << 8 | c.B; }

// The 30 values the gate judges, computed here from the readings the
// instrument gave the procedure, against the preset's stored target at its
// nominal luminance (as the gate judges them).
std::vector<double> IndependentDeltas(int preset, const MeasureSet* stimuli) {
  const Target t = colorjudge::TargetOf(colorjudge::kFactoryPresets[preset]);
  const double lum = colorjudge::kFactoryPresets[preset].luminance;
  std::vector<RGB> patches;
  for (int i = 0; i < COLOR_CHECKER_PATCHES; ++i) patches.push_back(stimuli[i].Color);
  for (RGB c : {RGB{255, 0, 0}, RGB{0, 255, 0}, RGB{0, 0, 255}, RGB{0, 255, 255}, RGB{255, 0, 255}, RGB{255, 255, 0}})
    patches.push_back(c);
  const XYZ white = Reference(t, RGB{255, 255, 255}, lum);
  std::vector<double> out;
  for (RGB c : patches) {
    const auto r = gWatch.readings.find({preset, Key(c)});
    out.push_back(r == gWatch.readings.end() ? NAN : Cie94(r->second, Reference(t, c, lum), white));
  }
  return out;
}

int WatchedMeasure(UINT8 R, UINT8 G, UINT8 B, XYZ* out, int average) {
  FactoryWatch& w = gWatch;
  const bool whiteAfterBlue = R == 255 && G == 255 && B == 255 && w.last.R == 0 && w.last.G == 0 && w.last.B == 255;
  w.last = RGB{R, G, B};
  const int active = w.app->State().ActivePreset();
  if (whiteAfterBlue && !w.app->Luminance().fullDrive)
    w.verdicts[active] = Judge(*w.app, active, colorjudge::kFactoryPresets[active], kFactoryNames[active]);
  const int status = Measure(R, G, B, out, average);
  if (status == 0 && active != DISPLAY_NATIVE_GAMUT_PRESET && (w.driftPreset < 0 || w.driftPreset == active)) {
    out->X *= w.drift;
    out->Z /= w.drift;
  }
  if (status == 0) w.readings[{active, Key(RGB{R, G, B})}] = *out;
  return status;
}

class FactorySimTest : public ProcedureSimTest {
 protected:
  void SetUp() override {
    ProcedureSimTest::SetUp();
    if (HasFatalFailure()) return;
    gWatch = FactoryWatch{};
    gWatch.app = app_;
    gDisplayAndMeasure = WatchedMeasure;
    sCalibrationParams.CalibrationType = FACTORY_CALIBRATION;
    sCalibrationParams.UserResponse = USER_RESPONSE_CALIBRATING;
  }
};

// Each run on a fresh monitor: the native gamut of the simulated scaler is
// preset 6, which a factory calibration calibrates.
void FactoryRun(FactorySimTest* t, tesmarsim::TesmarApp* app, double noise, Limits limits, double agreement) {
  S().relativeNoise = noise;
  ASSERT_EQ(PerformFactoryCalibrationAndValidation(), 0);
  gWatch.deltas[0] = IndependentDeltas(0, CCsRGBInput);
  gWatch.deltas[2] = IndependentDeltas(2, CCAdobeInput);
  // Seven rows, each in slot 0, each with its tables.
  const std::vector<Payload> stored = Sent(*app, {CALIB_SUB_STORE_PRESET});
  ASSERT_EQ(stored.size(), 7u);
  for (int i = 0; i < FACTORY_PRESET_COUNT; ++i) {
    EXPECT_EQ(stored[i].second[0], i);
    EXPECT_EQ(stored[i].second[1], FACTORY_STORE_INDEX);
    EXPECT_TRUE(app->LutLoaded(i)) << i;
    EXPECT_EQ(app->State().preset(i).name, kFactoryNames[i]);
  }
  // Every preset: its stored target against the judge's table (in Judge) and
  // its light against that target, within what the simulated panel allows.
  // Those limits are the panel's own, derived from its figures: BT.2020's red
  // and blue lie outside its native gamut (each patch may differ by what the
  // gamut leaves of it), and sRGB D50's white gains 0.885 cd/m2 per luminance
  // step on it, so 25 readings of the maximum pass fall short of its aim, as
  // they do for the native preset, which aims at the panel's full white.
  for (int preset = 0; preset < FACTORY_PRESET_COUNT; ++preset) {
    const char* what = kFactoryNames[preset];
    ASSERT_TRUE(gWatch.verdicts.count(preset)) << what;
    const colorjudge::PresetLimits on =
        colorjudge::LimitsOnPanel(colorjudge::kFactoryPresets[preset], limits, colorjudge::SimPanelFigures(),
                                  colorjudge::kSimLumStepCdm2, preset == DISPLAY_NATIVE_GAMUT_PRESET);
    ExpectWithin(gWatch.verdicts[preset], on, what);
  }
  // The values the gate judged agree with the independent ones.
  const FactoryDeltaE& system = LastFactoryDeltaE();
  ASSERT_EQ(gWatch.deltas[0].size(), size_t(DELTAE_PATCHES));
  ASSERT_EQ(gWatch.deltas[2].size(), size_t(DELTAE_PATCHES));
  for (int k = 0; k < DELTAE_PATCHES; ++k) {
    EXPECT_NEAR(system.sRGB[k], gWatch.deltas[0][k], agreement) << k;
    EXPECT_NEAR(system.AdobeRGB[k], gWatch.deltas[2][k], agreement) << k;
  }
  (void)t;
}

TEST_F(FactorySimTest, SevenPresetsCalibratedAndJudged) {
  FactoryRun(this, app_, 0, kQuiet, 0.05);
  // Both passed: the report went to the factory server (its details asked
  // for); no stick at start or end: none asked for.
  EXPECT_TRUE(FtpAsked());
  for (int osd : OsdsShown()) EXPECT_NE(osd, CALIB_OSD_FACTORY_STICK);
  const std::string report = Report();
  for (const char* name : kFactoryNames) EXPECT_NE(report.find(name), std::string::npos) << name;
  EXPECT_NE(report.find("#Grey Scale"), std::string::npos);
}

TEST_F(FactorySimTest, SevenPresetsCalibratedWithInstrumentNoise) { FactoryRun(this, app_, kNoise, kNoisy, 0.05); }

// A drifted panel on a fresh monitor (see FactoryRun): the gate fails, nothing
// is uploaded, and what reached the scaler stays there.
void DriftedRun(tesmarsim::TesmarApp* app, int driftPreset, bool sRGBPasses) {
  gWatch.drift = 1.04;
  gWatch.driftPreset = driftPreset;
  EXPECT_EQ(PerformFactoryCalibrationAndValidation(), DELTA_ERROR);
  bool ftp = false;
  for (const tesmarsim::AppMessage& m : app->Messages())
    ftp = ftp || (!m.osd && m.cmdId == TESMAR_MSG_CONFIGURATION && m.module == 1);
  EXPECT_FALSE(ftp);
  EXPECT_EQ(Sent(*app, {CALIB_SUB_STORE_PRESET}).size(), 7u);
  EXPECT_EQ(CheckDeltaValue(0, LastFactoryDeltaE().sRGB), sRGBPasses ? 0 : DELTA_ERROR);
  EXPECT_EQ(CheckDeltaValue(1, LastFactoryDeltaE().AdobeRGB), DELTA_ERROR);
}

TEST_F(FactorySimTest, DriftedPanelFailsTheGateAndUploadsNothing) {
  DriftedRun(app_, -1, false);
  EXPECT_FALSE(Report().empty());
}

TEST_F(FactorySimTest, AdobeRGBAloneFailingFailsTheGate) { DriftedRun(app_, 2, true); }

TEST_F(FactorySimTest, StickAtTheStartGetsTheReport) {
  gStickBus = 4;
  fs::create_directories(root_->At("/media/zadozovizad4"));
  UINT8 status = 2;
  ASSERT_EQ(RequestGroupReport(9, simapp::kAnsweredWaitS, &status), 0);
  S().relativeNoise = 0;
  ASSERT_EQ(PerformFactoryCalibrationAndValidation(), 0);
  bool copied = false;
  for (const auto& e : fs::directory_iterator(root_->At("/media/zadozovizad4")))
    copied = copied || e.path().filename().string().rfind("MV24A00042-", 0) == 0;
  EXPECT_TRUE(copied);
}

// ---- BrevikCal calibration ----

void BrevikFile(const Target& t, int preset, int slot, int lum, int validate) {
  BrevikCalXmlData& d = sBrevikCalXmlData;
  std::memset(&d, 0xFF, sizeof d);
  std::memset(&d.sBrevikCalXmlStatus, 0, sizeof d.sBrevikCalXmlStatus);
  xyChromaticity* xy[4] = {&d.TargetPrimaries.Red, &d.TargetPrimaries.Green, &d.TargetPrimaries.Blue,
                           &d.TargetPrimaries.WhitePoint};
  for (int c = 0; c < 4; ++c) *xy[c] = xyChromaticity{t.xy[c][0], t.xy[c][1]};
  d.TargetPrimaries.Luminance = static_cast<int16_t>(lum);
  const float gamma = static_cast<float>(t.gamma);
  std::memcpy(&d.TargetPrimaries.Gamma, &gamma, sizeof gamma);
  d.TargetPrimaries.External = 0;
  d.PresetNum = static_cast<int16_t>(preset);
  d.WriteFactoryFlag = static_cast<int16_t>(slot);
  std::memset(d.PresetName, 0, sizeof d.PresetName);
  std::snprintf(d.PresetName, sizeof d.PresetName, "File%d", preset);
  d.ValidateFlag = static_cast<int16_t>(validate);
  d.ArchiveLutFlag = 0;
  d.Average_Meas_N = 1;
  sCalibrationParams.CalibrationType = USER_CALIBRATION;
  sCalibrationParams.UserResponse = USER_RESPONSE_CALIBRATING;
}

const Target kSRGBTarget = {{{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, {0.3127, 0.329}}, 0.0};
const Target kAdobeTarget = {{{0.64, 0.33}, {0.21, 0.71}, {0.15, 0.06}, {0.3127, 0.329}}, 2.2};
const Target kP3Target = {{{0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}, {0.314, 0.351}}, 2.6};
// The files' targets as the scaler stores them (thousandths, gamma x10), at a
// luminance.
colorjudge::Preset FileStored(const Target* t, int lum) {
  if (t == &kSRGBTarget) return {{{640, 330}, {300, 600}, {150, 60}, {313, 329}}, 0, lum};
  if (t == &kAdobeTarget) return {{{640, 330}, {210, 710}, {150, 60}, {313, 329}}, 22, lum};
  return {{{680, 320}, {265, 690}, {150, 60}, {314, 351}}, 26, lum};
}

TEST_F(ProcedureSimTest, BrevikCalibrationOfTheThreeSpaces) {
  struct Case {
    const char* what;
    const Target* target;
    int preset, slot, lum;
    double noise;
    Limits limits;
  } cases[] = {
      {"BrevikCal sRGB", &kSRGBTarget, 0, 2, 180, 0, kQuiet},
      {"BrevikCal Adobe RGB", &kAdobeTarget, 2, 3, 140, 0, kQuiet},
      {"BrevikCal DCI-P3", &kP3Target, 5, 2, 48, 0, kQuiet},
      {"BrevikCal sRGB with noise", &kSRGBTarget, 0, 2, 180, kNoise, kNoisy},
      {"BrevikCal Adobe RGB with noise", &kAdobeTarget, 2, 3, 140, kNoise, kNoisy},
      {"BrevikCal DCI-P3 with noise", &kP3Target, 5, 2, 48, kNoise, kNoisy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app_->ClearRecords();
    S().relativeNoise = c.noise;
    BrevikFile(*c.target, c.preset, c.slot, c.lum, 0);
    ASSERT_EQ(PerformBrevikCalibrationAndValidation(), 0);
    const std::vector<Payload> stored = Stored();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].second[0], c.preset);
    EXPECT_EQ(stored[0].second[1], c.slot);  // the file's slot
    EXPECT_TRUE(app_->LutLoaded(c.preset));
    ExpectWithin(Judge(*app_, c.preset, FileStored(c.target, c.lum), *c.target, c.what), c.limits, c.lum, c.what);
    // Without validation the report has the primaries and an empty secondaries section.
    const std::string report = Report();
    EXPECT_EQ(report.find("#Color Checker"), std::string::npos);
    EXPECT_NE(report.find("#Secondary Colors"), std::string::npos);
    Settle();
  }
}

TEST_F(ProcedureSimTest, BrevikValidationWithTheFilesOwnPatches) {
  BrevikFile(kAdobeTarget, 2, 1, 150, 1);
  sBrevikCalXmlData.sBrevikCalXmlStatus.ValidationPatternTag = 1;
  sBrevikCalXmlData.ValidationLimit = 3;
  MeasureSet m;
  std::memset(&m, 0, sizeof m);
  for (RGB c : {RGB{10, 20, 30}, RGB{200, 100, 50}, RGB{128, 128, 128}}) {
    m.Color = c;
    ValidRGB.push_back(m);
  }
  // Validated with no stick: the report is written, the stick asked for once
  // (nobody answers) and not copied.
  ASSERT_EQ(PerformBrevikCalibrationAndValidation(), 0);
  std::vector<Payload> patches = Sent(*app_, {CALIB_SUB_PATCH});
  EXPECT_NE(std::find(patches.begin(), patches.end(), Payload{CALIB_SUB_PATCH, {200, 100, 50}}), patches.end());
  const std::string report = Report();
  EXPECT_NE(report.find("200,100,50,"), std::string::npos) << report;
  EXPECT_EQ(report.find("#Grey Scale"), std::string::npos);
  const std::vector<int> osds = OsdsShown();
  EXPECT_EQ(std::count(osds.begin(), osds.end(), CALIB_OSD_BREVIK_STICK), 1);
}

TEST_F(ProcedureSimTest, BrevikArchivesItsTablesOnTheStick) {
  gStickBus = 5;
  fs::create_directories(root_->At("/media/zadozovizad5"));
  BrevikFile(kP3Target, 5, 1, 48, 0);
  sBrevikCalXmlData.ArchiveLutFlag = 1;
  ASSERT_EQ(PerformBrevikCalibrationAndValidation(), 0);
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(root_->At("/media/zadozovizad5/File5")))
    files.push_back(e.path().filename());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"File5-5-3x3.txt", "File5-5-PostLUT.txt", "File5-5-PreLUT.txt"}));
  // The archived tables read back as the ones the scaler got.
  static uint16_t pre[LUT_COLORS][LUT_TABLE_SIZE];
  ASSERT_EQ(ReadLutsFromFile(root_->At("/media/zadozovizad5/File5/File5-5-PreLUT.txt").c_str(), pre), 0);
  EXPECT_EQ(pre[1][1023], 16383);
}

// ---- Calibration from external measurements ----

TEST_F(ProcedureSimTest, ExternalMeasurementsCalibration) {
  struct Case {
    const char* what;
    const Space* space;
    const Target* target;
    double noise;
    Limits limits;
  } cases[] = {
      {"external sRGB", &kSRGB, &kSRGBTarget, 0, kQuiet},
      {"external Adobe RGB", &kAdobe, &kAdobeTarget, 0, kQuiet},
      {"external DCI-P3", &kP3, &kP3Target, 0, kQuiet},
      {"external DCI-P3 with noise", &kP3, &kP3Target, kNoise, kNoisy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    S().relativeNoise = c.noise;
    // The display was calibrated before (its luminance offsets stand); the
    // grey-scale file holds the native panel's channels of that run.
    Answer(*c.space);
    ASSERT_EQ(PerformStandardCalibrationAndValidation(), 0);
    app_->ClearRecords();
    const int measured = S().measured;
    // The other system's file: the target and the panel's own primaries.
    BrevikFile(*c.target, c.space->preset, 3, c.space->luminance, 0);
    PrimaryDetails& e = sBrevikCalXmlData.ExternalPrimaries;
    e.Red = {0.720, 0.300};
    e.Green = {0.150, 0.820};
    e.Blue = {0.135, 0.035};
    e.WhitePoint = {0.305, 0.325};
    sBrevikCalXmlData.sBrevikCalXmlStatus.ExternalPrimariesFound = 1;
    sBrevikCalXmlData.TargetPrimaries.External = 1;
    sCalibrationParams.CalibrationType = THIRD_PARTY_CALIBRATION;
    ASSERT_EQ(PerformThirdPartyCalibrationAndValidation(), 0);
    EXPECT_EQ(S().measured, measured);  // no instrument
    const std::vector<Payload> stored = Stored();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].second[1], 3);
    EXPECT_EQ(app_->State().ActivePreset(), c.space->preset);
    ExpectWithin(Judge(*app_, c.space->preset, FileStored(c.target, c.space->luminance), *c.target, c.what), c.limits,
                 c.space->luminance, c.what);
    // The table holds the target (nothing was measured).
    ASSERT_EQ(RetrieveColorSpacePreset(c.space->preset, &sCalibrationParams.sColorSpacePresets), 0);
    EXPECT_EQ(sCalibrationParams.sColorSpacePresets.GreenXY.y, std::lround(c.target->xy[1][1] * 1000));
    Settle();
  }
}

TEST_F(ProcedureSimTest, ExternalMeasurementsRefused) {
  // No grey-scale file: nothing sent.
  BrevikFile(kSRGBTarget, 0, 1, 120, 0);
  fs::remove(root_->At(GREYSCALE_FILE));
  EXPECT_EQ(PerformThirdPartyCalibrationAndValidation(), FAILURE);
  // A target whose white has y 0.
  BrevikFile(kSRGBTarget, 0, 1, 120, 0);
  sBrevikCalXmlData.TargetPrimaries.WhitePoint = {0.3, 0.0};
  EXPECT_EQ(PerformThirdPartyCalibrationAndValidation(), FAILURE);
  EXPECT_TRUE(app_->Messages().empty());
}

}  // namespace
