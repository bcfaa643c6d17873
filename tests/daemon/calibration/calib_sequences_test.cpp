// The sequences' pure parts: the delta-E judgement, the BrevikCal file's
// linear pre-LUT section, the validation layout, the ColorChecker tables, the
// grey-scale file reader (against the calculation's own writer) and the basic
// colours from external primaries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "MIVArBrevikCal.h"
#include "MIVArCalibCalc.h"
#include "MIVArCalibSequences.h"
#include "MIVArErrStatus.h"
#include "TempRoot.h"

namespace {

// ---- CheckDeltaValue ----

struct DeltaCase {
  const char* what;
  // Overrides by index on top of base: {{7, 2.2}} over 1.9 gives one outlier while the mean stays
  // at about 1.91.
  std::vector<std::pair<int, double>> set;  // (index, value) over a base
  double base;
  int srgb;   // CSType 0
  int other;  // any other CSType
};

// The rows pin two limits that act together: a single value may reach 2.0 for type 0 and 2.5 for
// the other types, and the mean may reach 2.0 for both. With 2.05 throughout no value exceeds 2.5,
// so it is the mean that fails the wider case. NaN needs its own row because a plain greater-than
// test is false for it and would let it pass.
TEST(CheckDeltaValue, Table) {
  const DeltaCase cases[] = {
      {"every value 1.9", {}, 1.9, 0, 0},
      {"one value of 2.2", {{7, 2.2}}, 1.9, DELTA_ERROR, 0},
      {"limits are inclusive", {{0, 2.0}, {29, 2.0}}, 1.0, 0, 0},
      {"one value of 2.5 is the wider limit", {{3, 2.5}}, 1.0, DELTA_ERROR, 0},
      {"one value just above 2.5", {{3, 2.5001}}, 1.0, DELTA_ERROR, DELTA_ERROR},
      {"the last value counts", {{29, 3.0}}, 0.5, DELTA_ERROR, DELTA_ERROR},
      {"a mean above 2.0 fails either limit", {}, 2.05, DELTA_ERROR, DELTA_ERROR},
      {"a mean of exactly 2.0 passes the wider limit", {}, 2.0, 0, 0},
      {"not a number fails", {{12, NAN}}, 0.5, DELTA_ERROR, DELTA_ERROR},
      {"infinity fails", {{12, INFINITY}}, 0.5, DELTA_ERROR, DELTA_ERROR},
      {"negative infinity fails", {{0, -INFINITY}}, 0.5, DELTA_ERROR, DELTA_ERROR},
      {"all zero", {}, 0.0, 0, 0},
  };
  for (const DeltaCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> d(DELTAE_PATCHES, c.base);
    for (auto [i, v] : c.set) d[i] = v;
    // Type 0 takes the tighter limit; 2 and 5 are two samples of the other types and share one
    // expected result.
    EXPECT_EQ(CheckDeltaValue(0, d.data()), c.srgb);
    EXPECT_EQ(CheckDeltaValue(2, d.data()), c.other);
    EXPECT_EQ(CheckDeltaValue(5, d.data()), c.other);
  }
}

// ---- SetLinearSection ----

struct LinearFixture : ::testing::Test {
  static constexpr int kGuard = 8;
  std::vector<UINT16> buf;  // three channels, then a guard that must stay
  void SetUp() override {
    // The function reads its request from this global, so a count or gamma left by an earlier test
    // would change the result.
    std::memset(&sBrevikCalXmlData, 0, sizeof sBrevikCalXmlData);
    buf.assign(3 * LUT_TABLE_SIZE + kGuard, 0xBEEF);
    // The channels get different curves, gamma 2.2, 2.3 and 2.4, so that an anchor taken from the
    // wrong channel gives wrong numbers instead of passing by chance.
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < LUT_TABLE_SIZE; ++i)
        buf[c * LUT_TABLE_SIZE + i] = static_cast<UINT16>(std::pow(i / 1023.0, 2.2 + 0.1 * c) * 16383);
  }
  UINT16 At(int c, int i) const { return buf[c * LUT_TABLE_SIZE + i]; }
  void Ask(int n, float gamma) {
    sBrevikCalXmlData.SetLinearSection = static_cast<int16_t>(n);
    sBrevikCalXmlData.TargetPrimaries.Gamma = gamma;
  }
};

// A count outside 1 to 1024, or a gamma that is not above 1.0, means there is nothing to do: the
// call still returns 0 and the buffer, guard included, stays as it was. NaN belongs to the second
// group.
TEST_F(LinearFixture, LeavesTheTableAloneUnlessAsked) {
  const std::vector<UINT16> before = buf;
  const std::pair<int, float> cases[] = {{0, 2.2f}, {-5, 2.2f}, {1025, 2.2f}, {300, 1.0f}, {300, 0.8f}, {300, NAN}};
  for (auto [n, g] : cases) {
    Ask(n, g);
    EXPECT_EQ(SetLinearSection(buf.data()), 0);
    EXPECT_EQ(buf, before) << n << " " << g;
  }
}

// With a count of n the line runs from 0 to the old value of entry n. Entries 0 to n-2 are
// rewritten, and entry n-1 and those above it keep the curve.
TEST_F(LinearFixture, StraightensTheLowEnd) {
  const std::vector<UINT16> before = buf;
  Ask(64, 2.2f);
  EXPECT_EQ(SetLinearSection(buf.data()), 0);
  for (int c = 0; c < 3; ++c) {
    const int top = before[c * LUT_TABLE_SIZE + 64];
    // The division truncates. In the first channel entry 64 holds 36, so entry 32 becomes 36 * 32
    // / 64 = 18 where the curve had 8.
    for (int i = 0; i <= 62; ++i) ASSERT_EQ(At(c, i), top * i / 64) << c << " " << i;
    for (int i = 63; i < LUT_TABLE_SIZE; ++i) ASSERT_EQ(At(c, i), before[c * LUT_TABLE_SIZE + i]) << c << " " << i;
  }
}

// A count of 1024 has no entry 1024 to anchor on, so entry 1023 and the divisor 1023 are used.
// Reading one further would take the first entry of the next channel, which is 0, or the guard
// after the third.
TEST_F(LinearFixture, WholeTableIsAnchoredOnItsLastEntry) {
  const std::vector<UINT16> before = buf;
  Ask(1024, 2.4f);
  EXPECT_EQ(SetLinearSection(buf.data()), 0);
  for (int c = 0; c < 3; ++c) {
    const int top = before[c * LUT_TABLE_SIZE + 1023];
    // For example, entry 1022 becomes 16383 * 1022 / 1023 = 16366 after truncation.
    for (int i = 0; i <= 1022; ++i) ASSERT_EQ(At(c, i), top * i / 1023) << c << " " << i;
    EXPECT_EQ(At(c, 1023), top);
  }
  for (int g = 0; g < kGuard; ++g) EXPECT_EQ(buf[3 * LUT_TABLE_SIZE + g], 0xBEEF);
  // One entry: nothing before it to straighten.
  const std::vector<UINT16> now = buf;
  Ask(1, 2.2f);
  SetLinearSection(buf.data());
  EXPECT_EQ(buf, now);
}

// ---- Validation layout and tables ----

TEST(ValidationData, ThirtyPointsInOrder) {
  MeasureSet patches[COLOR_CHECKER_PATCHES], rgbw[4], sec[3];
  // The three sources get separate number ranges, 0 to 23, 100 to 103 and 200 to 202, so the red
  // value alone tells where an output entry came from. The same number goes into the measured X to
  // show that colour and measurement travel together.
  auto fill = [](MeasureSet* m, int n, int base) {
    for (int i = 0; i < n; ++i) {
      std::memset(&m[i], 0, sizeof m[i]);
      m[i].Color = RGB{uint8_t(base + i), 1, 2};
      m[i].Measurement = XYZ{double(base + i), 0, 0};
    }
  };
  fill(patches, 24, 0);
  fill(rgbw, 4, 100);
  fill(sec, 3, 200);
  XYZ xyz[DELTAE_PATCHES];
  RGB rgb[DELTAE_PATCHES];
  EXPECT_EQ(CreateValidationData(xyz, rgb, patches, rgbw, sec), 0);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(rgb[i].R, i);
  EXPECT_EQ(rgb[24].R, 100);
  EXPECT_EQ(rgb[26].R, 102);  // red, green and blue only: not the white
  // The secondaries follow directly at 27, which makes 24 + 3 + 3 = 30 points.
  EXPECT_EQ(rgb[27].R, 200);
  EXPECT_EQ(xyz[29].X, 202.0);
  // Both calls pass no primaries, so the gamma alone decides: 0.0 gives 0 and 2.2 gives -1.
  EXPECT_EQ(CompareColorSpacePrimaries(nullptr, 0.0), 0);
  EXPECT_EQ(CompareColorSpacePrimaries(nullptr, 2.2), -1);
}

TEST(ColorCheckerTables, FirstAndLastPatches) {
  const RGB s[] = {CCsRGBInput[0].Color, CCsRGBInput[5].Color, CCsRGBInput[23].Color};
  const RGB a[] = {CCAdobeInput[0].Color, CCAdobeInput[11].Color, CCAdobeInput[23].Color};
  // Comparing whole vectors checks order and values in one step and prints the full row on a
  // mismatch.
  EXPECT_EQ(std::vector<int>({s[0].R, s[0].G, s[0].B, s[1].R, s[1].G, s[1].B, s[2].R, s[2].G, s[2].B}),
            std::vector<int>({243, 242, 237, 50, 49, 50, 0, 135, 166}));
  EXPECT_EQ(std::vector<int>({a[0].R, a[0].G, a[0].B, a[1].R, a[1].G, a[1].B, a[2].R, a[2].G, a[2].B}),
            std::vector<int>({242, 241, 236, 133, 189, 170, 63, 134, 163}));
  // The tables supply input colours; the measured and calculated fields sampled here must start at
  // zero.
  for (int i = 0; i < COLOR_CHECKER_PATCHES; ++i) {
    EXPECT_EQ(CCsRGBInput[i].Measurement.Y, 0.0);
    EXPECT_EQ(CCAdobeInput[i].CalculatedValues.x, 0.0);
  }
}

// ---- Grey-scale file ----

struct GreyFileFixture : ::testing::Test {
  mivartest::TempRoot root;
  // The order is red, green, blue, white, black, the same as the sections of the file.
  XYZ basics[BASIC_COLOR_COUNT] = {
      {41.2, 21.3, 1.9}, {35.8, 71.5, 11.9}, {18.0, 7.2, 95.1}, {95.0, 100.0, 108.9}, {0.1, 0.11, 0.16}};
  std::string File() const { return root.At(GREYSCALE_FILE); }
  void SetUp() override {
    std::memset(&Ramp, 0, sizeof Ramp);
    // Entry 0 stays at level 0 with zero XYZ from the memset. The others are 16, 32 and so on to
    // 240, then 255 because 256 does not fit a byte.
    for (int i = 1; i < 17; ++i) {
      Ramp.Levels[i] = static_cast<uint8_t>(i == 16 ? 255 : 16 * i);
      const double v = std::pow(Ramp.Levels[i] / 255.0, 2.2);
      Ramp.xyz[i] = XYZ{95.0 * v, 100.0 * v, 108.9 * v};
    }
    Ramp.GsTotal = 17;
    // The file comes from the production writer, so a change of format on one side only breaks
    // these tests.
    ASSERT_EQ(WriteGreyScaleMeasurementToFileForThirdParty(basics), 0);
  }
  void Expect(const XYZ* got) {
    for (int s = 0; s < BASIC_COLOR_COUNT; ++s) {
      // The file keeps three decimals, so rounding can move a value by up to 0.0005.
      EXPECT_NEAR(got[s].X, basics[s].X, 5e-4) << s;
      EXPECT_NEAR(got[s].Z, basics[s].Z, 5e-4) << s;
    }
    EXPECT_EQ(Ramp.GsTotal, 17);
    EXPECT_EQ(Ramp.Levels[16], 255);
    // Entry 8 is level 128, so Y is 100 * (128 / 255)^2.2, about 21.95.
    EXPECT_NEAR(Ramp.xyz[8].Y, 100.0 * std::pow(128 / 255.0, 2.2), 5e-4);
  }
  // Ramp and basics scrambled, so a read shows what it wrote.
  void Scramble(XYZ* got) {
    // The basic colours written to the file are positive, so a -1 that remains shows a slot that
    // was not filled.
    for (int s = 0; s < BASIC_COLOR_COUNT; ++s) got[s] = XYZ{-1, -1, -1};
    for (int i = 1; i < 17; ++i) {
      Ramp.Levels[i] = 1;
      Ramp.xyz[i] = XYZ{-1, -1, -1};
    }
    Ramp.GsTotal = 3;
  }
};

TEST_F(GreyFileFixture, ReadsWhatTheMeasurementWrote) {
  XYZ got[BASIC_COLOR_COUNT];
  Scramble(got);
  ASSERT_EQ(GetLuminancefromFile(got), 0);
  Expect(got);
}

TEST_F(GreyFileFixture, EmptyLinesAndLineEndsDoNotCount) {
  std::string text = mivartest::ReadFile(File());
  const std::vector<std::string> variants = {
      [&] {  // without the empty line before the level columns
        std::string t = text;
        // The search finds the first of the two line feeds, and erasing one character leaves the
        // other to end the previous line.
        t.erase(t.find("\n\n#Level"), 1);
        return t;
      }(),
      [&] {  // empty lines everywhere, Windows line ends, a missing last line end
        std::string t;
        for (char c : text) t += c == '\n' ? std::string("\r\n\r\n  \n") : std::string(1, c);
        // One line feed became seven characters, so cutting seven removes the replaced end of the
        // last line and nothing of its data.
        return t.substr(0, t.size() - 7);
      }(),
  };
  for (const std::string& v : variants) {
    ASSERT_TRUE(mivartest::WriteFile(File(), v));
    XYZ got[BASIC_COLOR_COUNT];
    Scramble(got);
    ASSERT_EQ(GetLuminancefromFile(got), 0);
    Expect(got);
  }
}

TEST_F(GreyFileFixture, MissingOrMalformedFilesChangeNothing) {
  const std::string good = mivartest::ReadFile(File());
  // If the writer's format changes, the check names the text that was not found; replace would
  // then throw out_of_range for npos.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    const size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return t.replace(at, from.size(), to);
  };
  // Cutting before the 255 row leaves the 15 levels from 16 to 240, one short.
  const std::string cut = good.substr(0, good.find("255,"));
  // Each row damages one thing in a good file. The value 1e60 is finite as a double, so it needs a
  // range check besides the one for infinity. The oversized file only gains empty lines, which the
  // reader otherwise skips, so its size is the sole reason to refuse it.
  const std::pair<const char*, std::string> cases[] = {
      {"fewer than 16 levels", cut},
      {"a word for a number", replace("#GREEN\nX,\tY,\tZ\n", "#GREEN\nX,\tY,\tZ\nnot,a,number\n")},
      {"a value that is not a number", replace("\n0.100,0.110,0.160", "\n0.100,nan,0.160")},
      {"an infinite value", replace("#BLUE\nX,\tY,\tZ\n18.000", "#BLUE\nX,\tY,\tZ\ninf")},
      {"a value beyond float range", replace("#WHITE\nX,\tY,\tZ\n95.000", "#WHITE\nX,\tY,\tZ\n1e60")},
      {"two values on an XYZ line", replace("\n0.100,0.110,0.160", "\n0.100,0.110")},
      {"an extra field", replace("\n32,", "\n32,1.0,")},
      {"a level above 255", replace("\n255,", "\n256,")},
      {"a level that is no whole number", replace("\n32,", "\n32.5,")},
      {"levels out of order", replace("\n48,", "\n20,")},
      {"a level of 0", replace("\n16,", "\n0,")},
      {"a file too large to be one", good + std::string(GREYSCALE_FILE_MAX_BYTES, '\n')},
  };
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(mivartest::WriteFile(File(), text));
    XYZ got[BASIC_COLOR_COUNT];
    Scramble(got);
    // Reading is all or nothing: the level rows follow the basic colours, so an error there is
    // found after good colours were parsed, and still neither the caller's array nor Ramp may
    // change.
    EXPECT_EQ(GetLuminancefromFile(got), FAILURE);
    EXPECT_EQ(got[0].X, -1);
    EXPECT_EQ(Ramp.GsTotal, 3);
    EXPECT_EQ(Ramp.Levels[5], 1);
  }
  std::remove(File().c_str());
  XYZ got[BASIC_COLOR_COUNT];
  Scramble(got);
  EXPECT_EQ(GetLuminancefromFile(got), FAILURE);
  EXPECT_EQ(got[2].Y, -1);
}

// ---- Basic colours from external primaries ----

TEST(GetBasicColors, PrimariesAtTheWhiteLuminance) {
  std::memset(&sBrevikCalXmlData, 0, sizeof sBrevikCalXmlData);
  PrimaryDetails& e = sBrevikCalXmlData.ExternalPrimaries;
  e.Red = {0.64, 0.33};
  e.Green = {0.30, 0.60};
  e.Blue = {0.15, 0.06};
  e.WhitePoint = {0.3127, 0.3290};
  XYZ b[BASIC_COLOR_COUNT] = {};
  // Only the luminance of white is an input; X and Z start at 0 because the call derives them from
  // the white point.
  b[WHITE] = XYZ{0, 120.0, 0};
  b[BLACK] = XYZ{0.2, 0.3, 0.4};
  ASSERT_EQ(GetBasicColors(b), 0);
  // The primaries are scaled so that together they give the white, while their own chromaticities
  // stay as declared.
  EXPECT_NEAR(b[RED].X + b[GREEN].X + b[BLUE].X, b[WHITE].X, 1e-9);
  EXPECT_NEAR(b[RED].Y + b[GREEN].Y + b[BLUE].Y, 120.0, 1e-9);
  EXPECT_NEAR(b[RED].X / (b[RED].X + b[RED].Y + b[RED].Z), 0.64, 1e-9);
  EXPECT_NEAR(b[BLUE].Y / (b[BLUE].X + b[BLUE].Y + b[BLUE].Z), 0.06, 1e-9);
  // X is Y * x / y, here 120 * 0.3127 / 0.3290, about 114.05; Z uses 1 - x - y in place of x and
  // comes to about 130.69.
  EXPECT_NEAR(b[WHITE].X, 120.0 * 0.3127 / 0.3290, 1e-9);
  EXPECT_NEAR(b[WHITE].Z, 120.0 * (1 - 0.3127 - 0.3290) / 0.3290, 1e-9);
  EXPECT_EQ(b[BLACK].Y, 0.3);

  // Primaries that span no gamut, or a white of y 0: refused, nothing changed.
  const XYZ before = b[RED];
  // Two equal primaries make the matrix singular, so no scaling can reach the white.
  e.Green = e.Red;
  EXPECT_EQ(GetBasicColors(b), FAILURE);
  // Green is put back first, so that the white point is the only thing wrong in the next call.
  e.Green = {0.30, 0.60};
  e.WhitePoint = {0.3127, 0.0};
  EXPECT_EQ(GetBasicColors(b), FAILURE);
  EXPECT_EQ(b[RED].X, before.X);
  e.WhitePoint = {0.3127, 0.3290};
  b[WHITE].Y = NAN;
  EXPECT_EQ(GetBasicColors(b), FAILURE);
}

}  // namespace
