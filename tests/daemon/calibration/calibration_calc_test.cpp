// Calibration calculation: the ramp record and its interpolation, the matrix
// and contrast steps, and an offline calibration of the simulated panel: the
// panel is measured through its model, the tables are computed, compressed,
// sent, decoded by the panel's own decoder and loaded, and the result must hit
// the target colour space.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "HostileTree.h"
#include "MIVArBrevikCal.h"
#include "MIVArCalibCalc.h"
#include "MIVArCalibPeers.h"
#include "MIVArErrStatus.h"
#include "MIVArLUTCodec.h"
#include "MIVArLUTHandler.h"
#include "TempRoot.h"
#include "TesmarAppMsg.h"
#include "tesmarpanel/Panel.h"

namespace {

// The measuring hooks are plain functions without a context argument, so the panel they read has
// to be reached through a global. A test that builds its own panel points this at it.
tesmarpanel::Panel* gPanel = nullptr;
int gMeasured = 0;
// Index, counted from 0, of the measurement that is to fail; -1 matches none.
int gFailMeasureAt = -1;

int PanelMeasure(UINT8 R, UINT8 G, UINT8 B, XYZ* out, int) {
  // The count goes up on the failing call too, so a single measurement fails and a later one works
  // again.
  if (gMeasured++ == gFailMeasureAt) return -1;
  const tesmarpanel::Xyz v = gPanel->Show(R, G, B);
  *out = XYZ{v.X, v.Y, v.Z};
  return 0;
}

// The result goes into the white slot of the array, and the other basics are left untouched.
int PanelGrey(UINT8 level, int avg, XYZ* basics) { return PanelMeasure(level, level, level, &basics[WHITE], avg); }

tesmarpanel::LutPacketDecoder* gDecoder = nullptr;
// The sender receives an untyped pointer, so the selector has to supply the packet size. A
// selector other than data or steep is taken as the matrix. A packet the decoder refuses is
// reported as a failed send.
int ToPanel(UINT8, UINT8 sel, void* arg) {
  const size_t n = sel == LUT_SEL_DATA    ? sizeof(LUTData)
                   : sel == LUT_SEL_STEEP ? sizeof(LUTSteepData)
                                          : sizeof(LUTMatrix);
  return gDecoder->Feed(static_cast<const uint8_t*>(arg), n) ? 0 : -1;
}

struct CalcFixture : ::testing::Test {
  mivartest::TempRoot root;
  tesmarpanel::Panel panel;
  void SetUp() override {
    gPanel = &panel;
    gMeasured = 0;
    gFailMeasureAt = -1;
    gDisplayAndMeasure = PanelMeasure;
    gAverageDisplayPattern = PanelGrey;
    // Ramp and the XML data are globals that outlive a test, so leftover levels or flags would
    // steer the next one.
    memset(&Ramp, 0, sizeof(Ramp));
    memset(&sBrevikCalXmlData, 0, sizeof(sBrevikCalXmlData));
  }
  void TearDown() override {
    // The hooks lead to a panel that is destroyed with the fixture, so they must not stay
    // installed after it.
    ResetCalibPeerHooks();
    gLutPacketSender = SendCmdArgtoTesmar;
  }
};

// Follows the ramp from the 17 standard levels up to its limit: extra levels are inserted in
// sorted order, a known one costs no measurement, and a failed one leaves the count alone.
TEST_F(CalcFixture, RampMeasurementAndExtraLevels) {
  XYZ basics[5];
  ASSERT_EQ(CalibrationMeasurements(basics, 1), 0);
  EXPECT_EQ(Ramp.GsTotal, 17);
  EXPECT_EQ(Ramp.Levels[0], 0);
  for (int i = 1; i < 16; ++i) EXPECT_EQ(Ramp.Levels[i], 16 * i);
  EXPECT_EQ(Ramp.Levels[16], 255);
  EXPECT_NEAR(basics[WHITE].Y, panel.Show(255, 255, 255).Y, 1e-9);
  const std::string file = mivartest::ReadFile(root.At("/home/divudazorivEdo/tmpfs/Web/GreyScaleMeasurement.txt"));
  // A result of 0 from rfind with start position 0 means the file begins with this text.
  EXPECT_EQ(file.rfind("#RED\nX,\tY,\tZ\n", 0), 0u);
  EXPECT_NE(file.find("\n\n#Level,\tX,\tY,\tZ\n16,"), std::string::npos);
  const int before = gMeasured;
  // Level 128 is already entry 8, so the call succeeds without touching the panel.
  EXPECT_EQ(AddNewEntry(128), 0);
  EXPECT_EQ(gMeasured, before);
  EXPECT_EQ(AddNewEntry(130), 0);
  EXPECT_EQ(Ramp.GsTotal, 18);
  // 130 belongs between 128 and 144, so 144 and everything above it move up by one.
  EXPECT_EQ(Ramp.Levels[9], 130);
  EXPECT_EQ(Ramp.Levels[10], 144);
  EXPECT_EQ(Ramp.Levels[17], 255);
  // gMeasured is the index of the next measurement, so exactly that one fails.
  gFailMeasureAt = gMeasured;
  EXPECT_EQ(AddNewEntry(131), -1);
  EXPECT_EQ(Ramp.GsTotal, 18);
  // Odd levels are not in the ramp yet, so each call adds one: 1, 3 and so on to 17 take it from
  // 18 to 27 entries. Then it is full and 200 is refused.
  for (int v = 1; Ramp.GsTotal < 27; v += 2) ASSERT_EQ(AddNewEntry(static_cast<uint8_t>(v)), 0);
  EXPECT_EQ(AddNewEntry(200), -1);
  // With the count restarted, the fourth measurement fails in the middle of the run and the whole
  // run must report it.
  gFailMeasureAt = 3;
  gMeasured = 0;
  EXPECT_EQ(CalibrationMeasurements(basics, 1), -1);
}

// The web application can write the folder of the grey-scale file: a link
// in the folder's or the file's place, or a FIFO in the file's, fails the
// write and leaves what it points at alone.
TEST_F(CalcFixture, GreyScaleFileIsNeverWrittenThroughALink) {
  const XYZ basics[5] = {};
  const std::string web = root.At("/home/divudazorivEdo/tmpfs/Web");
  for (mivartest::Hostile kind :
       {mivartest::Hostile::kLinkAtFolder, mivartest::Hostile::kLinkAtFile, mivartest::Hostile::kFifoAtFile}) {
    SCOPED_TRACE(mivartest::Name(kind));
    // The previous pass left its link or FIFO here, and the next kind has to be planted on a clean
    // path.
    std::filesystem::remove_all(web);
    const mivartest::Outside outside(root.At("/outside"));
    ASSERT_TRUE(mivartest::Plant(kind, web, "GreyScaleMeasurement.txt", outside));
    // Taken after planting, so a difference can only come from the write.
    const auto before = mivartest::Tree(outside.folder);
    EXPECT_EQ(WriteGreyScaleMeasurementToFileForThirdParty(basics), FAILURE);
    EXPECT_EQ(mivartest::Tree(outside.folder), before);
  }
}

// The ramp rises in proportion to the level and both matrices are identity, so the table that
// undoes the panel's curve is itself a straight line.
TEST_F(CalcFixture, StraightRampGivesIdentityPostLut) {
  Ramp.GsTotal = 17;
  for (int i = 1; i < 17; ++i) {
    Ramp.Levels[i] = static_cast<uint8_t>(i == 16 ? 255 : 16 * i);
    const double v = Ramp.Levels[i] / 255.0;
    Ramp.xyz[i] = XYZ{v, v, v};
  }
  const double Id[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  memcpy(Ramp.PanelMatrix, Id, sizeof(Id));
  memcpy(Ramp.CalibMatrix, Id, sizeof(Id));
  XYZ basics[5] = {};
  basics[WHITE] = XYZ{1, 1, 1};
  static uint16_t lut[3][LUT_TABLE_SIZE];
  ASSERT_EQ(CalculateNewPostLuts(lut, basics), 0);  // 255 already present: nothing measured
  EXPECT_EQ(gMeasured, 0);
  // Entry 512, for example, should be near 16383 * 512 / 1023 = 8199.5; the tolerance of 2 absorbs
  // rounding and interpolation.
  for (int k = 0; k < LUT_TABLE_SIZE; ++k) ASSERT_NEAR(lut[1][k], 16383.0 * k / 1023, 2.0) << k;
  // Values below or above the ramp are held at its ends instead of being extrapolated.
  EXPECT_EQ(InverseInterpolate(-0.5, 0), 0.0);
  EXPECT_EQ(InverseInterpolate(1.5, 0), 1.0);
}

TEST_F(CalcFixture, ExtraGreyLevelsFollowTheCalibratedWhite) {
  Ramp.GsTotal = 17;
  for (int i = 1; i < 17; ++i) Ramp.Levels[i] = static_cast<uint8_t>(i == 16 ? 255 : 16 * i);
  // Each row sum times 255 is the level that white needs in that channel: 255 is present already,
  // 0.97 gives 247.35 and 0.95 gives 242.25. So 247 and 242 are added, and the count goes from 17
  // to 19.
  const double C[3][3] = {{1, 0, 0}, {0, 0.97, 0}, {0, 0, 0.95}};
  memcpy(Ramp.CalibMatrix, C, sizeof(C));
  XYZ basics[5] = {};
  static uint16_t lut[3][LUT_TABLE_SIZE];
  CalculateNewPostLuts(lut, basics);
  EXPECT_EQ(Ramp.GsTotal, 19);
  EXPECT_EQ(Ramp.Levels[16], 242);
  EXPECT_EQ(Ramp.Levels[17], 247);
  // With external primaries declared nothing is measured.
  Ramp.GsTotal = 17;
  // Entry 16 was overwritten with 242 by the insertions above, so 255 has to be put back along
  // with the count.
  Ramp.Levels[16] = 255;
  // Both flags are set: external primaries were found in the file, and the target asks for them.
  sBrevikCalXmlData.sBrevikCalXmlStatus.ExternalPrimariesFound = 1;
  sBrevikCalXmlData.TargetPrimaries.External = 1;
  gMeasured = 0;
  CalculateNewPostLuts(lut, basics);
  EXPECT_EQ(gMeasured, 0);
  EXPECT_EQ(Ramp.GsTotal, 17);
}

TEST_F(CalcFixture, IdentityWhenPanelEqualsTargetAndFailures) {
  const xyChromaticity prim[4] = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, {0.3127, 0.3290}};
  double S[3][3];
  // Column c of S is the XYZ of primary c at a white of 200, so feeding the columns back as
  // measurements describes a panel that already equals the target.
  ComputeRGB2XYZ_xyz(prim, 200.0, S);
  XYZ basics[5];
  for (int c = 0; c < 3; ++c) basics[c] = XYZ{S[0][c], S[1][c], S[2][c]};
  // The white is the sum of the three primaries, which is each row of S added up.
  basics[WHITE] = XYZ{S[0][0] + S[0][1] + S[0][2], 200, S[2][0] + S[2][1] + S[2][2]};
  basics[BLACK] = XYZ{0, 0, 0};
  Ramp.GsTotal = 17;
  for (int i = 1; i < 17; ++i) Ramp.Levels[i] = static_cast<uint8_t>(i == 16 ? 255 : 16 * i);
  uint16_t M[3][3];
  static uint16_t pre[3][LUT_TABLE_SIZE], post[3][LUT_TABLE_SIZE];
  ASSERT_EQ(CalibrationCalculation(prim, 2.2, basics, M, pre, post, 200.0, 0), 0);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // Off the diagonal the result must be exactly 0; on it a lower bound leaves room for
      // rounding.
      if (r == c) EXPECT_GE(M[r][c], 1023);
      else EXPECT_EQ(M[r][c], 0);
    }
  EXPECT_EQ(CalibrationCalculation(prim, 3.5, basics, M, pre, post, 200.0, 0), static_cast<int>(EINVALID_GAMMA));
  // Singular measured primaries: a failure, not garbage tables.
  basics[GREEN] = basics[RED];
  // A marker in the output shows that a failed calculation writes nothing there.
  M[0][0] = 4242;
  EXPECT_EQ(CalibrationCalculation(prim, 2.2, basics, M, pre, post, 200.0, 0), FAILURE);
  EXPECT_EQ(M[0][0], 4242);
  basics[GREEN] = XYZ{NAN, 1, 1};
  EXPECT_EQ(CalibrationCalculation(prim, 2.2, basics, M, pre, post, 200.0, 0), FAILURE);
  // This variant returns a colour instead of a status, so bad input shows as black. The components
  // are unsigned, so a sum of 0 means that each is 0.
  RGB w = PreCalibrationCalculation(prim, 2.2, basics, M, pre, post, 200.0, 0);
  EXPECT_EQ(w.R + w.G + w.B, 0);
}

TEST_F(CalcFixture, ContrastRatioScaling) {
  // 250 over 0.25 gives this panel a contrast of about 1000 to 1.
  tesmarpanel::PanelSpec spec;
  spec.whiteLuminance = 250.0;
  spec.black = {0.2375, 0.25, 0.27};
  tesmarpanel::Panel p2(spec);
  gPanel = &p2;
  const uint8_t white[3] = {255, 255, 255};
  double C[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const double bY = p2.Show(0, 0, 0).Y, wY = p2.Show(255, 255, 255).Y;
  ApplyContrastRatio(500, white, C);
  // The white is scaled down until white over black meets the request: 500 * 0.25 / 250 is about
  // 0.5.
  EXPECT_NEAR(C[1][1], 500 * bY / wY, 1e-9);
  EXPECT_NEAR(C[1][1], 0.5, 0.01);
  double D[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // 2000 is more than the panel can reach and would need a factor of about 2, so the matrix stays
  // as it is.
  ApplyContrastRatio(2000, white, D);
  EXPECT_EQ(D[2][2], 1.0);
  // When the measurement fails there is no ratio to work from, and the matrix must again stay
  // unchanged.
  gFailMeasureAt = gMeasured;
  ApplyContrastRatio(500, white, D);
  EXPECT_EQ(D[0][0], 1.0);
}

// ---- Offline calibration against the panel model ----

struct OfflineTarget {
  const char* name;
  // Red, green, blue and then white; the code below reads the white point as prim[3].
  xyChromaticity prim[4];
  double gamma;
};

const OfflineTarget kTargets[] = {
    {"sRGB", {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, {0.3127, 0.3290}}, 0.0},
    {"AdobeRGB", {{0.64, 0.33}, {0.21, 0.71}, {0.15, 0.06}, {0.3127, 0.3290}}, 2.2},
    {"DCI-P3", {{0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}, {0.314, 0.351}}, 2.6},
};

// Deliberate errors put into the computed tables before they are compressed, to prove that the
// bounds can fail.
enum Fault { NONE, MATRIX_NOT_TRANSPOSED, POST_CHANNELS_SWAPPED };

struct Scores {
  double ccMean = 0, ccMax = 0, greyMax = 0;
};

// Runs the whole chain on one panel: measure it bare, compute matrix and tables, compress, send,
// decode into the panel, then compare what it shows with the target. Passes share the panel and
// the Ramp global, so both are reset first.
Scores Calibrate(tesmarpanel::Panel& panel, const OfflineTarget& t, Fault fault) {
  Scores s;
  // The previous target's tables may still be loaded, and measuring through them would calibrate
  // on top of a calibration.
  panel.ResetPipeline();
  memset(&Ramp, 0, sizeof(Ramp));
  XYZ basics[5];
  EXPECT_EQ(CalibrationMeasurements(basics, 1), 0);
  uint16_t M[3][3];
  static uint16_t pre[3][LUT_TABLE_SIZE], post[3][LUT_TABLE_SIZE];
  EXPECT_EQ(CalibrationCalculation(t.prim, t.gamma, basics, M, pre, post, 120.0, 0), 0);
  if (fault == MATRIX_NOT_TRANSPOSED)
    for (int r = 0; r < 3; ++r)
      for (int c = r + 1; c < 3; ++c) std::swap(M[r][c], M[c][r]);
  if (fault == POST_CHANNELS_SWAPPED) std::swap(post[0], post[2]);
  static LutAndMatrix set;
  // The set is static and keeps the last run's contents, so it is cleared before the steep flags
  // and tables are filled again.
  memset(&set, 0, sizeof(set));
  EXPECT_EQ(CompressOstrelLut(pre, set.MainLuts[PRE_TYPE], set.SteepLuts[PRE_TYPE], &set.Params[PRE_TYPE],
                              &set.HasSteep[PRE_TYPE]),
            0);
  EXPECT_EQ(CompressOstrelLut(post, set.MainLuts[POST_TYPE], set.SteepLuts[POST_TYPE], &set.Params[POST_TYPE],
                              &set.HasSteep[POST_TYPE]),
            0);
  memcpy(set.Matrix, M, sizeof(M));
  tesmarpanel::LutPacketDecoder dec;
  // The sender hook reaches the decoder through this pointer, so both must be set before SendLuts
  // runs.
  gDecoder = &dec;
  gLutPacketSender = ToPanel;
  EXPECT_EQ(SendLuts(&set), 0);
  // From here on Show goes through the decoded tables, so the scores include losses from
  // compression and transfer.
  EXPECT_TRUE(dec.Expand(&panel.pipeline()));

  // Validation set: the ColorChecker, primaries and secondaries; then greys.
  MeasureSet cc[COLOR_CHECKER_PATCHES] = {};
  Create24ColorChecker(t.prim, cc, t.gamma);
  std::vector<RGB> patches;
  for (const MeasureSet& m : cc) patches.push_back(m.Color);
  for (RGB p : {RGB{255, 0, 0}, RGB{0, 255, 0}, RGB{0, 0, 255}, RGB{255, 255, 0}, RGB{0, 255, 255}, RGB{255, 0, 255}})
    patches.push_back(p);
  std::vector<RGB> greys;
  // Ten greys, from 26 to 251 in steps of 25.
  for (int v = 26; v <= 255; v += 25) greys.push_back(RGB{uint8_t(v), uint8_t(v), uint8_t(v)});
  // The calibrated panel's own white is the reference, so the scores judge colour and tone, not
  // whether the 120 was reached.
  const double lum = panel.Show(255, 255, 255).Y;
  double T[3][3];
  ComputeRGB2XYZ_xyz_Delta(t.prim, T);
  const XYZ white = {t.prim[3].x / t.prim[3].y * lum, lum, (1 - t.prim[3].x - t.prim[3].y) / t.prim[3].y * lum};
  auto de = [&](RGB p) {
    const double lin[3] = {LinearRGB(p.R / 255.0, t.gamma), LinearRGB(p.G / 255.0, t.gamma),
                           LinearRGB(p.B / 255.0, t.gamma)};
    double x[3];
    MatrixMul3x3And3x1(T, lin, x);
    const tesmarpanel::Xyz m = panel.Show(p.R, p.G, p.B);
    // The target values are relative to a white of 1 and are multiplied by lum to match the
    // measured scale.
    return DeltaE94(XYZ{m.X, m.Y, m.Z}, white, XYZ{x[0] * lum, x[1] * lum, x[2] * lum});
  };
  for (RGB p : patches) {
    const double d = de(p);
    // Dividing each term by the patch count, 24 + 6 = 30, makes the sum the mean.
    s.ccMean += d / patches.size();
    s.ccMax = std::max(s.ccMax, d);
  }
  for (RGB g : greys) s.greyMax = std::max(s.greyMax, de(g));
  return s;
}

TEST_F(CalcFixture, OfflineCalibrationHitsTargets) {
  for (const OfflineTarget& t : kTargets) {
    const Scores s = Calibrate(panel, t, NONE);
    EXPECT_LE(s.ccMean, 0.3) << t.name;
    EXPECT_LE(s.ccMax, 0.7) << t.name;
    EXPECT_LE(s.greyMax, 1.0) << t.name;
    printf("%s: mean %.3f max %.3f grey max %.3f\n", t.name, s.ccMean, s.ccMax, s.greyMax);
  }
}

TEST_F(CalcFixture, SeededFaultsFailTheBounds) {
  for (Fault f : {MATRIX_NOT_TRANSPOSED, POST_CHANNELS_SWAPPED}) {
    const Scores s = Calibrate(panel, kTargets[1], f);
    // Exceeding one bound is enough, since a fault need not disturb colours and greys alike.
    EXPECT_TRUE(s.ccMean > 0.3 || s.ccMax > 0.7 || s.greyMax > 1.0) << f;
  }
}

}  // namespace
