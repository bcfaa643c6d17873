// Measurement sequences against the simulated monitor over the real bus: the
// luminance trims and offset passes by the payloads the simulator logs, the
// offsets reaching their targets on the panel model, the calibrated primaries,
// the validation run, and a calibrated preset passing its delta-E check where
// the native panel fails it.
#include <cmath>
#include <cstring>

#include "MIVArCalibCalc.h"
#include "MIVArCalibMessages.h"
#include "MIVArCalibSequences.h"
#include "MIVArCalibrationState.h"
#include "MIVArErrStatus.h"
#include "MIVArLUTCodec.h"
#include "MIVArLUTHandler.h"
#include "SimInstrument.h"

namespace {

using namespace siminstrument;
using simapp::Bytes;

// The filter for the luminance tests: Sent returns just these sub-commands, which keeps the
// patches shown between them out of the expected lists.
const std::set<int> kLuminanceSubs = {CALIB_SUB_LUMINANCE, CALIB_SUB_LUM_STEP, CALIB_SUB_LUM_OFFSETS,
                                      CALIB_SUB_FULL_DRIVE, CALIB_SUB_NATIVE_MAX_LUM};

// Set points travel as 16 bits, low byte first: 252 is FC 00 and 300 would be 2C 01.
Payload Lum(int v) { return {CALIB_SUB_LUMINANCE, Bytes{uint8_t(v & 0xFF), uint8_t(v >> 8)}}; }
// Code 0 means on target and ends a pass. The other two swap with the aim: at 48 a reading too low
// sends 1 and one too high 2, while at 250 too low sends 2 and too high 1.
Payload Step(int aim, int code) {
  return {CALIB_SUB_LUM_STEP, Bytes{uint8_t(aim & 0xFF), uint8_t(aim >> 8), uint8_t(code), 0}};
}
Payload FullDrive(int on) { return {CALIB_SUB_FULL_DRIVE, Bytes{uint8_t(on)}}; }
Payload NativeMax(int v) { return {CALIB_SUB_NATIVE_MAX_LUM, Bytes{uint8_t(v & 0xFF), uint8_t(v >> 8)}}; }
// Marks the start of the offset passes, after full drive is off again, and has no data bytes.
const Payload kBegin = {CALIB_SUB_LUM_OFFSETS, Bytes{}};

// Queues readings that are handed out in order in place of the panel model's; with the queue
// empty, the model is measured.
void Script(std::initializer_list<double> ys) {
  for (double y : ys) S().script.push_back(WhiteOf(y));
}

// ---- SimpleLuminanceCalibration ----

struct TrimCase {
  const char* what;
  std::vector<double> readings;
  std::vector<Payload> sent;  // set points sent
  // Readings expected, counted by the patches shown, as the patch is shown anew for each one.
  int measured;
};

TEST_F(SequenceSimTest, LuminanceTrimSendsTheSetPoints) {
  std::vector<Payload> tenTimes;
  // Each reading of 94.5 is 5.5 short, and the difference is cut to a whole 5, so the set point
  // climbs 105, 110 and so on to 150. The tenth set point is still sent but no longer measured,
  // and the trim returns 0 all the same.
  for (int i = 1; i <= 10; ++i) tenTimes.push_back(Lum(100 + 5 * i));
  // The band is the target plus or minus 1, edges included. Outside it the difference, cut towards
  // zero, is added to the last set point: 90.4 gives 100 + 9 = 109, then 105.7 gives 109 - 5 =
  // 104.
  const TrimCase cases[] = {
      {"within 1 at once", {100.9}, {}, 1},
      {"band edges count", {99.0}, {}, 1},
      {"the upper band edge counts", {101.0}, {}, 1},
      {"just below the band", {98.9, 100.0}, {Lum(101)}, 2},
      {"just above the band", {101.1, 100.0}, {Lum(99)}, 2},
      {"below then above then on", {90.4, 105.7, 100.2}, {Lum(109), Lum(104)}, 3},
      {"never reaching the band", std::vector<double>(10, 94.5), tenTimes, 10},
  };
  for (const TrimCase& c : cases) {
    SCOPED_TRACE(c.what);
    app_->ClearRecords();
    // The count of readings and the queue belong to the shared state, so both start afresh for
    // each case.
    S().measured = 0;
    S().script.clear();
    for (double y : c.readings) S().script.push_back(WhiteOf(y));
    EXPECT_EQ(SimpleLuminanceCalibration(100, 255, 255, 255), 0);
    EXPECT_EQ(Sent(*app_, {CALIB_SUB_LUMINANCE}), c.sent);
    EXPECT_EQ(Sent(*app_, {CALIB_SUB_PATCH}).size(), static_cast<size_t>(c.measured));
    EXPECT_EQ(Sent(*app_, {CALIB_SUB_PATCH})[0].second, (Bytes{255, 255, 255}));
    Settle();
  }
}

TEST_F(SequenceSimTest, LuminanceTrimStopsAtAFailedOrBadReading) {
  Script({90});
  // Readings are counted from 0, so the first one succeeds and sends 110, and the second fails.
  // Its status has to come back unchanged.
  S().failAt = 1;
  S().failStatus = -7;
  EXPECT_EQ(SimpleLuminanceCalibration(100, 255, 255, 255), -7);
  EXPECT_EQ(Sent(*app_, {CALIB_SUB_LUMINANCE}), (std::vector<Payload>{Lum(110)}));
  Settle();
  app_->ClearRecords();
  S() = State{};
  // Resetting the state also drops its pointer to the simulated monitor, which the readings need.
  S().app = app_;
  S().script.push_back(XYZ{NAN, NAN, NAN});
  EXPECT_EQ(SimpleLuminanceCalibration(100, 255, 255, 255), FAILURE);
  // A NaN compares false with both band edges, so it needs a check of its own; no set point may be
  // derived from it.
  EXPECT_TRUE(Sent(*app_, {CALIB_SUB_LUMINANCE}).empty());
  S().script.push_back(XYZ{0, INFINITY, 0});
  EXPECT_EQ(SimpleLuminanceCalibration(100, 255, 255, 255), FAILURE);
}

// ---- CalibrateLuminanceOffsets ----

struct OffsetCase {
  const char* what;
  int preset;
  // The order is fixed: one white at full drive, then the readings of the minimum pass, the
  // maximum pass and the minimum pass again.
  std::vector<double> readings;  // full white at full drive, then each pass
  std::vector<Payload> sent;
};

TEST_F(SequenceSimTest, LuminanceOffsetPayloads) {
  std::vector<Payload> nativeRunaway = {FullDrive(1), NativeMax(275), FullDrive(0), kBegin,
                                        Lum(48),      Step(48, 0),    Lum(252)};
  // The maximum pass takes 25 readings of 280 against an aim of 300 and answers 24 of them with a
  // step. The final minimum pass follows all the same.
  for (int i = 0; i < 24; ++i) nativeRunaway.push_back(Step(250, 2));
  nativeRunaway.insert(nativeRunaway.end(), {Lum(48), Step(48, 0)});
  std::vector<double> runaway = {300, 48};
  runaway.insert(runaway.end(), 25, 280.0);  // still readings do not stop the native pass
  runaway.push_back(48.2);

  std::vector<Payload> exhausted = {FullDrive(1), FullDrive(0), kBegin, Lum(48)};
  // The white of 260 comes first. The readings after it run from 20 to 44 in steps of 1, because
  // on a preset that is not native, readings that stand still would end the pass early.
  std::vector<double> rising = {260};
  for (int i = 0; i < 25; ++i) {
    rising.push_back(20.0 + i);  // moving, never in the band: the 25th sends nothing
    if (i < 24) exhausted.push_back(Step(48, 1));
  }
  // Running out of readings is not an error: the sequence goes on to the maximum pass as if the
  // minimum had been reached.
  exhausted.insert(exhausted.end(), {Lum(252), Step(250, 0), Lum(48), Step(48, 0)});
  rising.insert(rising.end(), {251.0, 48.0});

  // The minimum always aims at 48, and the band there is lopsided: 0.3 below and 1 above. The
  // maximum aims at 252 for whites of 260 and 280, at 199 for 200.7 and at the full 300 for the
  // native preset, with 2 either way. Its steps carry 250 whatever the set point is. In both cases
  // of readings that stop moving, the last reading lies 0.05 from the one two before it and sends
  // nothing.
  const OffsetCase cases[] = {
      {"native preset at 300: native maximum 275, set point 252, aimed at 300",
       6,
       {300, 48.0, 290.0, 299.0, 48.5},
       {FullDrive(1), NativeMax(275), FullDrive(0), kBegin, Lum(48), Step(48, 0), Lum(252), Step(250, 2), Step(250, 0),
        Lum(48), Step(48, 0)}},
      {"white of 260 aims at 252",
       2,
       {260, 46.0, 47.8, 255.0, 252.5, 49.5, 48.2},
       {FullDrive(1), FullDrive(0), kBegin, Lum(48), Step(48, 1), Step(48, 0), Lum(252), Step(250, 1), Step(250, 0),
        Lum(48), Step(48, 2), Step(48, 0)}},
      {"white of 200 aims at 199",
       0,
       {200.7, 48.0, 196.0, 197.5, 48.0},
       {FullDrive(1), FullDrive(0), kBegin, Lum(48), Step(48, 0), Lum(199), Step(250, 2), Step(250, 0), Lum(48),
        Step(48, 0)}},
      {"readings that stop moving end a pass: same condition one",
       1,
       {280, 40.0, 40.0, 40.05, 245.0, 251.0, 48.0},
       {FullDrive(1), FullDrive(0), kBegin, Lum(48), Step(48, 1), Step(48, 1), Lum(252), Step(250, 2), Step(250, 0),
        Lum(48), Step(48, 0)}},
      {"readings that swing back end a pass: same condition two",
       1,
       {280, 60.0, 40.0, 40.5, 40.05, 251.0, 48.0},
       {FullDrive(1), FullDrive(0), kBegin, Lum(48), Step(48, 2), Step(48, 1), Step(48, 1), Lum(252), Step(250, 0),
        Lum(48), Step(48, 0)}},
      {"just outside and just inside the bands below: 48 - 0.3 and 199 - 2",
       0,
       {200.7, 47.68, 47.72, 196.95, 197.05, 48.0},
       {FullDrive(1), FullDrive(0), kBegin, Lum(48), Step(48, 1), Step(48, 0), Lum(199), Step(250, 2), Step(250, 0),
        Lum(48), Step(48, 0)}},
      {"just outside and just inside the bands above: 48 + 1 and 199 + 2",
       0,
       {200.7, 49.05, 48.95, 201.05, 200.95, 48.0},
       {FullDrive(1), FullDrive(0), kBegin, Lum(48), Step(48, 2), Step(48, 0), Lum(199), Step(250, 1), Step(250, 0),
        Lum(48), Step(48, 0)}},
      {"native preset: still readings never stop the maximum pass", 6, runaway, nativeRunaway},
      {"25 readings outside the band: the last sends nothing", 3, rising, exhausted},
  };
  for (const OffsetCase& c : cases) {
    SCOPED_TRACE(c.what);
    app_->ClearRecords();
    S().script.clear();
    for (double y : c.readings) S().script.push_back(WhiteOf(y));
    EXPECT_EQ(CalibrateLuminanceOffsets(c.preset), 0);
    // Leftover readings would mean that a pass ended too soon, even if the commands sent happened
    // to agree.
    EXPECT_TRUE(S().script.empty()) << S().script.size() << " readings left";
    EXPECT_EQ(Sent(*app_, kLuminanceSubs), c.sent);
    Settle();
  }
}

TEST_F(SequenceSimTest, LuminanceOffsetsStopAtAFailedReading) {
  // Reading 0 is the white at full drive, reading 1 belongs to the minimum pass and reading 2 to
  // the maximum pass.
  for (int failAt : {0, 1, 2}) {
    SCOPED_TRACE(failAt);
    app_->ClearRecords();
    S().script.clear();
    Script({280, 48, 250});
    S().measured = 0;
    S().failAt = failAt;
    S().failStatus = -1;
    EXPECT_EQ(CalibrateLuminanceOffsets(2), -1);
    const std::vector<Payload> sent = Sent(*app_, kLuminanceSubs);
    if (failAt == 0) {
      // The white decides what follows, so without it neither the offsets nor a set point may be
      // sent.
      EXPECT_EQ(sent, (std::vector<Payload>{FullDrive(1)}));
    }
    if (failAt == 2) {
      // The set point goes out before the pass takes its first reading, so it is the last command
      // here.
      EXPECT_EQ(sent.back(), Lum(252));
    }
    Settle();
  }
  app_->ClearRecords();
  S() = State{};
  S().app = app_;
  S().script.push_back(XYZ{1, NAN, 1});
  // Preset 6 is the native one, the case in which the white would also be sent on as the native
  // maximum.
  EXPECT_EQ(CalibrateLuminanceOffsets(6), FAILURE);
  EXPECT_EQ(Sent(*app_, kLuminanceSubs), (std::vector<Payload>{FullDrive(1)}));  // no native maximum from a NaN
}

// Tables that dim the panel a little (matrix gain below 1), as a calibrated
// preset's do, uploaded through the real packets.
void UploadDimmingTables(UINT8 preset, double gain) {
  // Static, so the tables keep the values of an earlier call and have to be cleared each time.
  static LutAndMatrix luts;
  std::memset(&luts, 0, sizeof luts);
  // Filled with a straight line from 0 at index 0 to 16383 at index 1023, so the tables leave the
  // curve alone and the dimming comes from the matrix.
  static uint16_t raw[LUT_COLORS][LUT_TABLE_SIZE];
  for (int c = 0; c < LUT_COLORS; ++c)
    for (int i = 0; i < LUT_TABLE_SIZE; ++i) raw[c][i] = static_cast<uint16_t>(std::lround(i / 1023.0 * 16383));
  // Each table type gets the same line, as the preset needs a complete set.
  for (int type = 0; type < LUT_TYPES; ++type)
    ASSERT_EQ(
        CompressOstrelLut(raw, luts.MainLuts[type], luts.SteepLuts[type], &luts.Params[type], &luts.HasSteep[type]), 0);
  // 1024 stands for a gain of 1, and the product is cut to a whole number: 0.99 gives 1013 and 0.9
  // gives 921. Zeros off the diagonal keep the channels from mixing.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) luts.Matrix[r][c] = r == c ? static_cast<uint16_t>(gain * 1024) : 0;
  ColorSpacePresets p{};
  p.PresetNum = preset;
  p.StoreIndex = 1;
  ASSERT_EQ(SendCalDataToTesmar(&p, &luts), 0);
}

TEST_F(SequenceSimTest, OffsetsReachTheirTargetsOnThePanel) {
  UploadDimmingTables(3, 0.99);
  ASSERT_TRUE(app_->LutLoaded(3));
  ASSERT_EQ(SwitchColorSpace(3), 0);
  // Drops the upload and the preset switch from the record, so that what is read below comes from
  // the calibration alone.
  app_->ClearRecords();
  ASSERT_EQ(CalibrateLuminanceOffsets(3), 0);
  const std::vector<Payload> sent = Sent(*app_, kLuminanceSubs);
  // Each pass ends with its on-target step: minimum, maximum, minimum again.
  std::vector<Payload> ends;
  // Byte 2 of a step is its code, after the two bytes of the aim; 0 is the on-target step.
  for (const Payload& p : sent)
    if (p.first == CALIB_SUB_LUM_STEP && p.second[2] == 0) ends.push_back(p);
  EXPECT_EQ(ends, (std::vector<Payload>{Step(48, 0), Step(250, 0), Step(48, 0)}));
  // The three on-target steps alone would make 3, so more than that proves that at least one pass
  // had to correct something.
  EXPECT_GT(app_->Luminance().steps, 3);  // the panel was off target and got there
  // The last pass is a minimum pass, so the panel is left near 48 and white has to lie in that
  // pass's band.
  const double y = app_->Measure(255, 255, 255).Y;
  EXPECT_GE(y, 48 - 0.3);
  EXPECT_LE(y, 48 + 1.0);
  // The set point was trimmed too: the panel's maximum lies above 252, so 252.
  EXPECT_NE(std::find(sent.begin(), sent.end(), Lum(252)), sent.end());
}

TEST_F(SequenceSimTest, TrimReachesTheSetPointOnThePanel) {
  ASSERT_EQ(SetLuminance(150), 0);
  UploadDimmingTables(2, 0.9);
  ASSERT_EQ(SwitchColorSpace(2), 0);
  // Shows that the dimmed white starts below the band of 149 to 151. Without this the trim could
  // pass by doing nothing.
  EXPECT_LT(app_->Measure(255, 255, 255).Y, 149.0);
  ASSERT_EQ(SimpleLuminanceCalibration(150, 255, 255, 255), 0);
  // The trim stops within 1 of the set point; the extra 0.2 allows for the difference between the
  // instrument's reading and the model.
  EXPECT_NEAR(app_->Measure(255, 255, 255).Y, 150, 1.2);
}

// ---- Primaries and validation ----

MeasureSet Patch(UINT8 r, UINT8 g, UINT8 b) {
  MeasureSet m;
  std::memset(&m, 0, sizeof m);
  m.Color = RGB{r, g, b};
  return m;
}

TEST_F(SequenceSimTest, CalibratedPrimariesAreTheMeasuredOnes) {
  MeasureSet rgbw[4] = {Patch(255, 0, 0), Patch(0, 255, 0), Patch(0, 0, 255), Patch(255, 255, 255)};
  ColorSpacePresets target{};
  target.PresetNum = 3;
  target.StoreIndex = 1;
  target.Luminance = 120;
  // Six characters without the terminator, which the zeroed record supplies.
  std::memcpy(target.PresetName, "BT.709", 6);
  target.RedXY = XY{640, 330};
  ColorSpacePresets calibrated;
  // Filled with a pattern so that a field the function leaves unset is not mistaken for a zero it
  // wrote.
  std::memset(&calibrated, 0x5A, sizeof calibrated);
  ASSERT_EQ(CreateTargetPrimaries(rgbw, target, &calibrated), 0);
  EXPECT_EQ(Sent(*app_, {CALIB_SUB_PATCH}).size(), 4u);
  EXPECT_EQ(Sent(*app_, {CALIB_SUB_PATCHES_DONE}).size(), 1u);
  const XY got[4] = {calibrated.RedXY, calibrated.GreenXY, calibrated.BlueXY, calibrated.WhitePointXY};
  for (int i = 0; i < 4; ++i) {
    const tesmarpanel::Xyz v = app_->Measure(rgbw[i].Color.R, rgbw[i].Color.G, rgbw[i].Color.B);
    const double s = v.X + v.Y + v.Z;
    // Preset coordinates are in thousandths, so the tolerance of 2 is the same 0.002 that the
    // unscaled chromaticity gets below.
    EXPECT_NEAR(got[i].x, v.X / s * 1000, 2.0) << i;
    EXPECT_NEAR(got[i].y, v.Y / s * 1000, 2.0) << i;
    EXPECT_NEAR(rgbw[i].CalculatedValues.x, v.X / s, 0.002) << i;
  }
  // The panel's own primaries, not the target's; the rest of the record is the target's.
  EXPECT_NEAR(calibrated.RedXY.x, 720, 10);
  EXPECT_EQ(calibrated.PresetNum, 3);
  EXPECT_EQ(calibrated.Luminance, 120);
  EXPECT_STREQ(calibrated.PresetName, "BT.709");
}

TEST_F(SequenceSimTest, PrimariesWithoutChromaticityAreRefused) {
  MeasureSet rgbw[4] = {Patch(255, 0, 0), Patch(0, 255, 0), Patch(0, 0, 255), Patch(255, 255, 255)};
  ColorSpacePresets target{}, calibrated{};
  calibrated.PresetNum = 77;
  // The lists fail at the first, second and third colour in turn. The second one has a sum of 1 -
  // 1 + 0 = 0 without being all zero, so the sum has to be checked and not the parts.
  const std::vector<XYZ> bad[] = {
      {XYZ{0, 0, 0}},                                // X + Y + Z of zero
      {XYZ{1, 2, 3}, XYZ{1, -1, 0}},                 // a sum of zero from signed readings
      {XYZ{1, 2, 3}, XYZ{1, 2, 3}, XYZ{NAN, 1, 1}},  // not a number
  };
  for (const std::vector<XYZ>& readings : bad) {
    S().script.assign(readings.begin(), readings.end());
    EXPECT_EQ(CreateTargetPrimaries(rgbw, target, &calibrated), FAILURE);
    // The result is written only once all the readings are good, so a refused run keeps the
    // caller's record.
    EXPECT_EQ(calibrated.PresetNum, 77);  // untouched
  }
  EXPECT_TRUE(Sent(*app_, {CALIB_SUB_PATCHES_DONE}).empty());
  S().script.clear();
  // The count goes back to 0 because failAt is compared with it; the failure then falls on the
  // third colour, blue.
  S().measured = 0;
  S().failAt = 2;
  S().failStatus = 3;
  EXPECT_EQ(CreateTargetPrimaries(rgbw, target, &calibrated), 3);
}

TEST_F(SequenceSimTest, ValidationMeasuresPatchesSecondariesAndGreys) {
  MeasureSet cc[COLOR_CHECKER_PATCHES];
  std::memcpy(cc, CCsRGBInput, sizeof cc);
  MeasureSet secondaries[3] = {Patch(0, 255, 255), Patch(255, 0, 255), Patch(255, 255, 0)};
  GreyscaleValidation grey;
  std::memset(&grey, 0, sizeof grey);
  ASSERT_EQ(ValidateColorSpace(cc, COLOR_CHECKER_PATCHES, &grey, secondaries), 0);
  const std::vector<Payload> patches = Sent(*app_, {CALIB_SUB_PATCH});
  // The order is fixed: patches at 0 to 23, secondaries at 24 to 26, greys from 27 on.
  ASSERT_EQ(patches.size(), 24u + 3u + 33u);
  for (int i = 0; i < 24; ++i) {
    EXPECT_EQ(patches[i].second, (Bytes{cc[i].Color.R, cc[i].Color.G, cc[i].Color.B})) << i;
    const tesmarpanel::Xyz v = app_->Measure(cc[i].Color.R, cc[i].Color.G, cc[i].Color.B);
    // Half a percent of the reading, plus a small constant so that dark patches do not end up with
    // almost no tolerance.
    EXPECT_NEAR(cc[i].Measurement.Y, v.Y, v.Y * 0.005 + 1e-3) << i;
  }
  EXPECT_EQ(patches[24].second, (Bytes{0, 255, 255}));
  EXPECT_EQ(patches[26].second, (Bytes{255, 255, 0}));
  EXPECT_EQ(grey.NumLevels, 33);
  for (int i = 0; i < 33; ++i) {
    // One below each multiple of 8, with 0 set apart: 0, 7, 15 and on to 8 * 32 - 1 = 255.
    const int level = i == 0 ? 0 : 8 * i - 1;
    EXPECT_EQ(grey.Levels[i], level);
    EXPECT_EQ(patches[27 + i].second, (Bytes{uint8_t(level), uint8_t(level), uint8_t(level)}));
  }
  EXPECT_EQ(grey.Levels[32], 255);
  EXPECT_GT(grey.Values[32].Y, grey.Values[16].Y);
  for (const MeasureSet& s : secondaries) {
    const double sum = s.Measurement.X + s.Measurement.Y + s.Measurement.Z;
    // Recomputed from the stored reading itself and not from the model, so the tolerance covers
    // only rounding.
    EXPECT_NEAR(s.CalculatedValues.x, s.Measurement.X / sum, 1e-12);
    EXPECT_NEAR(s.CalculatedValues.y, s.Measurement.Y / sum, 1e-12);
  }
  // Patches done, last of all.
  const std::vector<tesmarsim::AppMessage> all = app_->Messages();
  EXPECT_EQ(all.back().module, CALIB_SUB_PATCHES_DONE);

  // Without a grey scale; the first failing reading ends the run with its status.
  app_->ClearRecords();
  ASSERT_EQ(ValidateColorSpace(cc, 5, nullptr, secondaries), 0);
  // Five patches and three secondaries; a null grey scale adds none.
  EXPECT_EQ(Sent(*app_, {CALIB_SUB_PATCH}).size(), 8u);
  app_->ClearRecords();
  S().measured = 0;
  // Readings 0 to 4 are the patches and 5 the first secondary, so the second secondary fails.
  S().failAt = 6;
  S().failStatus = -1;
  EXPECT_EQ(ValidateColorSpace(cc, 5, &grey, secondaries), -1);
  EXPECT_TRUE(Sent(*app_, {CALIB_SUB_PATCHES_DONE}).empty());
  S().failAt = -1;
  // Six good readings cover the five patches and the first secondary. The zero then falls on the
  // second one, where a chromaticity has to be computed.
  S().script.assign(6, XYZ{1, 1, 1});
  S().script.push_back(XYZ{0, 0, 0});  // a secondary without chromaticity
  EXPECT_EQ(ValidateColorSpace(cc, 5, nullptr, secondaries), FAILURE);
  S().script.assign(2, XYZ{1, 1, 1});
  // A NaN is refused among the patches as well, here at the third, though no chromaticity is
  // needed there.
  S().script.push_back(XYZ{1, NAN, 1});
  EXPECT_EQ(ValidateColorSpace(cc, 5, nullptr, secondaries), FAILURE);
}

TEST_F(SequenceSimTest, GreyLevelsAverageAsTheBrevikCalFileAsks) {
  XYZ basics[BASIC_COLOR_COUNT] = {};
  ASSERT_EQ(AverageDisplayPattern(128, 3, basics), 0);
  EXPECT_NEAR(basics[WHITE].Y, app_->Measure(128, 128, 128).Y, 0.05);
  sCalibrationParams.CalibrationType = USER_CALIBRATION;
  sBrevikCalXmlData.Average_Meas_N = 7;
  // The limit includes its own level: grey 64 takes the file's 7 readings, while grey 65 keeps the
  // 1 the caller asked for.
  sBrevikCalXmlData.Average_Below_RGBAvg = 64;
  ASSERT_EQ(AverageDisplayPattern(64, 1, basics), 0);
  ASSERT_EQ(AverageDisplayPattern(65, 1, basics), 0);
  sCalibrationParams.CalibrationType = STANDARD_CALIBRATION;
  // In a standard calibration the file's values are ignored, even though 10 lies below the limit:
  // the caller's 2 holds.
  ASSERT_EQ(AverageDisplayPattern(10, 2, basics), 0);
  EXPECT_EQ(S().averages, (std::vector<int>{3, 7, 1, 2}));
  // Makes the very next reading fail, however many were taken before.
  S().failAt = S().measured;
  S().failStatus = 5;
  // The reading's own status of 5 is not passed on here, unlike in CreateTargetPrimaries, which
  // returns it as it is.
  EXPECT_EQ(AverageDisplayPattern(10, 2, basics), FAILURE);
}

// ---- A calibrated preset passes its delta-E check; the native panel fails ----

struct Validation {
  double deltas[DELTAE_PATCHES];
  // 0 when the deltas pass and DELTA_ERROR when they do not.
  int check;
};

// Red, green, blue and white of sRGB, in the order the calculation takes them; the white is D65.
const xyChromaticity kSequenceSrgb[4] = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, {0.3127, 0.3290}};
constexpr int kTargetLum = 120;

// Measures whatever preset is active, so the caller switches first. It returns a value, which
// rules out ASSERT, so a failed step is recorded and the run goes on.
Validation Validate(tesmarsim::TesmarApp* app) {
  Validation v{};
  // The luminance comes first, because FindDeltaE is given kTargetLum as its reference and a white
  // off that level would add an error to each patch.
  EXPECT_EQ(SimpleLuminanceCalibration(kTargetLum, 255, 255, 255), 0);
  EXPECT_NEAR(app->Measure(255, 255, 255).Y, kTargetLum, 1.2);
  MeasureSet cc[COLOR_CHECKER_PATCHES] = {};
  Create24ColorChecker(kSequenceSrgb, cc, 0.0);
  MeasureSet rgbw[4] = {Patch(255, 0, 0), Patch(0, 255, 0), Patch(0, 0, 255), Patch(255, 255, 255)};
  MeasureSet secondaries[3] = {Patch(0, 255, 255), Patch(255, 0, 255), Patch(255, 255, 0)};
  ColorSpacePresets target{}, calibrated{};
  // Called for the readings it leaves in rgbw, which go into the validation data; the calibrated
  // record is not used further.
  EXPECT_EQ(CreateTargetPrimaries(rgbw, target, &calibrated), 0);
  GreyscaleValidation grey{};
  EXPECT_EQ(ValidateColorSpace(cc, COLOR_CHECKER_PATCHES, &grey, secondaries), 0);
  XYZ xyz[DELTAE_PATCHES];
  RGB rgb[DELTAE_PATCHES];
  EXPECT_EQ(CreateValidationData(xyz, rgb, cc, rgbw, secondaries), 0);
  // The 24 patches fill 0 to 23, so the primaries start here, and these spot checks catch a wrong
  // order before the deltas are computed.
  EXPECT_EQ(rgb[24].R, 255);
  EXPECT_EQ(rgb[26].B, 255);
  EXPECT_EQ(rgb[27].G, 255);
  EXPECT_EQ(rgb[27].B, 255);
  // The return value is the number of patches worked out, and it has to be all of them, since the
  // check reads the whole array.
  EXPECT_EQ(FindDeltaE(xyz, rgb, v.deltas, kSequenceSrgb, kTargetLum, 0.0, 0, DELTAE_PATCHES), DELTAE_PATCHES);
  v.check = CheckDeltaValue(0, v.deltas);
  return v;
}

TEST_F(SequenceSimTest, CalibratedPresetPassesValidation) {
  // The native panel against sRGB: far out.
  ASSERT_EQ(SwitchColorSpace(0), 0);
  ASSERT_EQ(SetLuminance(kTargetLum), 0);
  const Validation native = Validate(app_);
  // Shows that the check can fail with the same patches and limits, which gives the pass further
  // down its meaning.
  EXPECT_EQ(native.check, DELTA_ERROR);

  // Calibrate preset 0 through the sequences and the real packets.
  memset(&Ramp, 0, sizeof Ramp);
  XYZ basics[BASIC_COLOR_COUNT];
  // The measurements have to see the bare panel; taken through a preset, they would describe its
  // tables as well.
  ASSERT_EQ(SwitchToNativeCS(), 0);
  ASSERT_EQ(CalibrationMeasurements(basics, 1), 0);
  uint16_t M[3][3];
  static uint16_t pre[3][LUT_TABLE_SIZE], post[3][LUT_TABLE_SIZE];
  // Takes the native readings and gives the matrix with the tables before and after it, aimed at
  // sRGB and the same luminance as the validation.
  ASSERT_EQ(CalibrationCalculation(kSequenceSrgb, 0.0, basics, M, pre, post, kTargetLum, 0), 0);
  static LutAndMatrix set;
  std::memset(&set, 0, sizeof set);
  ASSERT_EQ(CompressOstrelLut(pre, set.MainLuts[PRE_TYPE], set.SteepLuts[PRE_TYPE], &set.Params[PRE_TYPE],
                              &set.HasSteep[PRE_TYPE]),
            0);
  ASSERT_EQ(CompressOstrelLut(post, set.MainLuts[POST_TYPE], set.SteepLuts[POST_TYPE], &set.Params[POST_TYPE],
                              &set.HasSteep[POST_TYPE]),
            0);
  // The matrix goes along unchanged, while the two tables had to be compressed into the form the
  // packets carry.
  std::memcpy(set.Matrix, M, sizeof M);
  ColorSpacePresets p{};
  p.PresetNum = 0;
  p.StoreIndex = 1;
  ASSERT_EQ(SendCalDataToTesmar(&p, &set), 0);
  ASSERT_TRUE(app_->LutLoaded(0));
  // The panel is still in its native colour space from the measurements, so the preset has to be
  // selected again for the new tables to take effect.
  ASSERT_EQ(SwitchColorSpace(0), 0);
  const Validation calibrated = Validate(app_);
  EXPECT_EQ(calibrated.check, 0);
  double mean = 0, max = 0;
  for (double d : calibrated.deltas) {
    // Divided while adding, so the sum is already the mean at the end of the loop.
    mean += d / DELTAE_PATCHES;
    max = std::max(max, d);
  }
  // These limits are stated apart from the check's verdict, so a drift in quality shows up even if
  // the check still returns 0.
  EXPECT_LT(max, 1.5);
  EXPECT_LT(mean, 0.8);
  printf("calibrated sRGB: mean %.3f max %.3f\n", mean, max);
}

}  // namespace
