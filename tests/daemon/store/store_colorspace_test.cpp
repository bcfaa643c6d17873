// The colour-space preset table: rows from the group 12 reports, the values as
// SQLite keeps them, the readers, and the load into the calibration record.
#include <algorithm>
#include <cstring>

#include "MIVArCalibration.h"
#include "MIVArCalibrationState.h"
#include "MIVArColorSpaceDB.h"
#include "MIVArRegisterModel.h"
#include "StoreFixtures.h"

namespace storetest {
namespace {

// Each test starts from the empty tables StoreTest creates, with CreateDB at 0, which means the
// first fill is still running. A test that needs the later behaviour sets CreateDB to 1 itself,
// after filling the rows it wants. No active preset is stored until SetActive is called.
class PresetTest : public StoreTest {
 protected:
  // A failed ASSERT in a helper leaves only the helper, not the test that called it, so the caller
  // goes on with a partly filled table.
  void FillPresets() {
    for (const PresetFixture& p : kPresets) {
      ColorSpaceDB r = Preset(p);
      ASSERT_EQ(UpdateColorSpaceDB(&r), 0);
    }
  }
  // The insert returns 0 when it adds the row. Any other result is taken to mean that the row is
  // already there, and the value is then updated. A test can therefore switch presets by calling
  // this again.
  void SetActive(int preset) {
    if (InsertWebDB(ACTIVE_COLORSPACE, preset, COLOR_SPACE_ID, "Active Colospace") != 0)
      UpdateWebDB(ACTIVE_COLORSPACE, preset, COLOR_SPACE_ID);
  }
  // SELECT * gives the columns in the table's own order, which PresetRow has to match. Sorting by
  // rowid makes the place of each row part of the comparison.
  Table Presets() { return Query(DbPath(), "SELECT * FROM colorspacedetails ORDER BY rowid"); }
};

// The xy values come before the name and the u'v' values after it, unlike the report, where u'v'
// comes first. Numbers have no trailing zeros: 640 in the report is 0.64 here, whereas the
// monitorsettings table keeps the text 0.640.
Row PresetRow(const char* num, const char* wpt, const char* gamma, const char* lum, const char* name) {
  return {num, "0.64", "0.33",  "0.3",   "0.6",   "0.15",  "0.06",  wpt,     "0.313", "0.329", gamma,
          lum, name,   "0.451", "0.523", "0.125", "0.563", "0.175", "0.158", "0.198", "0.468"};
}

TEST_F(PresetTest, FirstFillHoldsSevenRowsInOrder) {
  FillPresets();
  // Preset 6 has gamma 20, or 2.0, which NUMERIC affinity turns into the integer 2, so its column
  // reads "2" while the others keep a decimal.
  Table expected = {
      PresetRow("0", "1", "2.2", "120", "sRGB D65"),      PresetRow("1", "2", "2.2", "140", "sRGB D50"),
      PresetRow("2", "1", "2.2", "160", "Adobe RGB"),     PresetRow("3", "1", "2.4", "100", "BT.709"),
      PresetRow("4", "1", "2.4", "100", "BT.2020"),       PresetRow("5", "4", "2.6", "48", "DCI-P3"),
      PresetRow("6", "0", "2", "250", "NativeGamut1234"),
  };
  EXPECT_EQ(Presets(), expected);
  // NUMERIC keeps numbers: three decimals read back as SQLite's real.
  EXPECT_EQ(Join(Query(DbPath(),
                       "SELECT typeof(RedX), typeof(GammaValue), typeof(Luminance) FROM colorspacedetails "
                       "WHERE PresetNumber = 0")[0]),
            "real|real|integer");
}

TEST_F(PresetTest, RepeatedAndOutOfOrderReportsDuringTheFirstFill) {
  // Preset 4 arrives before the others but must still come fifth by rowid, so the place follows
  // the preset number and not the order of arrival. FillPresets then reports it a second time,
  // which must not add a row.
  ColorSpaceDB late = Preset(kPresets[4]);
  ASSERT_EQ(UpdateColorSpaceDB(&late), 0);  // reported on its own, early
  FillPresets();
  ColorSpaceDB again = Preset(kPresets[2]);
  // The repeated report replaces the stored luminance, 160 becoming 77, and leaves the row where
  // it was.
  again.Luminance = 77;
  ASSERT_EQ(UpdateColorSpaceDB(&again), 0);
  Table t = Query(DbPath(), "SELECT PresetNumber, Luminance FROM colorspacedetails ORDER BY rowid");
  EXPECT_EQ(t, (Table{{"0", "120"}, {"1", "140"}, {"2", "77"}, {"3", "100"}, {"4", "100"}, {"5", "48"}, {"6", "250"}}));
}

TEST_F(PresetTest, LaterReportsUpdateTheirRow) {
  FillPresets();
  CreateDB = 1;
  // Fields not set here are zero, so the expected GreenX of 0 shows that the report overwrites the
  // whole row instead of merging with the old one. Gamma 18 is stored as 1.8 and red u' of -1 as
  // -0.001.
  ColorSpaceDB r =
      Bytes(51).u8(0, 3).u8(1, 2).u8(2, 18).u8(3, 90).text(4, "Custom").i16(19, -1).i16(35, 708).As<ColorSpaceDB>();
  ASSERT_EQ(UpdateColorSpaceDB(&r), 0);
  Table t = Query(DbPath(),
                  "SELECT PresetNumber, RedX, WhitePointType, GammaValue, Luminance, PresetName, RedU, "
                  "GreenX FROM colorspacedetails WHERE PresetNumber = 3");
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(Join(t[0]), "3|0.708|2|1.8|90|Custom|-0.001|0");
  EXPECT_EQ(Presets().size(), 7u);
  // A preset the table does not hold is not added after the first fill.
  ColorSpaceDB extra = Preset({9, 1, 22, 100, "none"});
  // The result is 0 although nothing is stored, so only the row count tells the two outcomes
  // apart.
  EXPECT_EQ(UpdateColorSpaceDB(&extra), 0);
  EXPECT_EQ(Presets().size(), 7u);
}

// Presets whose reports did not come during the first fill have no row; they
// are the group 12 still to be asked for, and their later reports insert the
// rows at their places.
TEST_F(PresetTest, PresetsMissedDuringTheFirstFillGetTheirRowsAtTheirPlacesLater) {
  for (const PresetFixture& p : kPresets) {
    // The five presets that do arrive leave gaps at rowids 3 and 6, the places of presets 2 and 5.
    if (p.num == 2 || p.num == 5) continue;
    ColorSpaceDB r = Preset(p);
    ASSERT_EQ(UpdateColorSpaceDB(&r), 0);
  }
  CreateDB = 1;
  EXPECT_EQ(MivarPresetsWithoutRows(), (std::vector<int>{2, 5}));
  // The group counts as stored only when every preset has its row, so five of seven are not enough
  // and the group is listed as still missing.
  EXPECT_FALSE(MivarGroupRowsStored(COLORSPACE_PARAMETER_ID));
  const std::vector<int> groups = MivarGroupsWithoutRows();
  EXPECT_NE(std::find(groups.begin(), groups.end(), COLORSPACE_PARAMETER_ID), groups.end());
  // A calibration's whole-row update of a missing preset adds no row.
  EXPECT_EQ(UpdateColorSpaceDetails(Preset(kPresets[5])), 0);
  EXPECT_EQ(Presets().size(), 5u);

  // Preset 5 is reported before preset 2, so rows placed by arrival would come out wrong. Each
  // must land at its number plus one: 5 at rowid 6 and 2 at rowid 3.
  for (int n : {5, 2}) {
    ColorSpaceDB r = Preset(kPresets[n]);
    ASSERT_EQ(UpdateColorSpaceDB(&r), 0);
  }
  EXPECT_TRUE(MivarPresetsWithoutRows().empty());
  EXPECT_TRUE(MivarGroupRowsStored(COLORSPACE_PARAMETER_ID));
  EXPECT_EQ(Query(DbPath(), "SELECT rowid, PresetNumber, PresetName FROM colorspacedetails ORDER BY rowid"),
            (Table{{"1", "0", "sRGB D65"},
                   {"2", "1", "sRGB D50"},
                   {"3", "2", "Adobe RGB"},
                   {"4", "3", "BT.709"},
                   {"5", "4", "BT.2020"},
                   {"6", "5", "DCI-P3"},
                   {"7", "6", "NativeGamut1234"}}));

  // A row of another preset on a preset's place does not count as its row.
  sqlite3* db = nullptr;
  // Query opens the file read-only, so this change needs a connection of its own, closed again
  // before the store is asked.
  ASSERT_EQ(sqlite3_open(DbPath().c_str(), &db), SQLITE_OK);
  // Rowid 4 is the place of preset 3. The table still has seven rows afterwards, so counting rows
  // would not reveal that preset 3 is gone.
  EXPECT_EQ(
      sqlite3_exec(db, "UPDATE colorspacedetails SET PresetNumber = 9 WHERE rowid = 4", nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(db);
  EXPECT_EQ(MivarPresetsWithoutRows(), (std::vector<int>{3}));
}

TEST_F(PresetTest, InsertAndUpdateOfAWholeRow) {
  EXPECT_EQ(InsertColorSpaceDetails(Preset(kPresets[1])), 0);
  EXPECT_EQ(InsertColorSpaceDetails(Preset(kPresets[1])), -1);  // no second row for a preset
  ColorSpaceDB r = Preset(kPresets[1]);
  r.GammaValue = 25;
  EXPECT_EQ(UpdateColorSpaceDetails(r), 0);
  // The count and the gamma come from one query: with a single row, the plain column next to
  // count(*) is that row's value. The refused insert left no trace, and 25 was stored as 2.5.
  EXPECT_EQ(Query(DbPath(), "SELECT count(*), GammaValue FROM colorspacedetails"), (Table{{"1", "2.5"}}));
}

TEST_F(PresetTest, Luminance) {
  FillPresets();
  // A luminance update returns SQLite's 101 (SQLITE_DONE) on success, while the reader below
  // returns 0 or -1.
  EXPECT_EQ(UpdateLuminanceColorspaceDB(180, 5), 101);
  int lum = -7;
  EXPECT_EQ(RetrieveLuminanceColorspaceDB(&lum, 5), 0);
  EXPECT_EQ(lum, 180);
  // The odd start value shows whether a failed read touches the caller's variable; it must not.
  lum = -7;
  EXPECT_EQ(RetrieveLuminanceColorspaceDB(&lum, 9), -1);
  EXPECT_EQ(lum, -7);
  EXPECT_EQ(UpdateLuminanceColorspaceDB(180, 9), 101);  // no such preset: nothing changes
  // An UPDATE that matches no row still ends in SQLITE_DONE, so the result above cannot show a
  // miss. The count proves that no row was added for preset 9.
  EXPECT_EQ(Presets().size(), 7u);
}

TEST_F(PresetTest, Names) {
  FillPresets();
  char name[MIVAR_PRESET_NAME_TEXT_LEN];
  ASSERT_EQ(RetrieveColorspaceName(6, name), 0);
  EXPECT_STREQ(name, "NativeGamut1234");  // all 15 characters
  ASSERT_EQ(RetrieveColorspaceName(2, name), 0);
  EXPECT_STREQ(name, "Adobe RGB");
  // Five bytes leave room for four characters and the terminator, so the name is cut to "Nati" and
  // the call still succeeds.
  char small[5];
  ASSERT_EQ(RetrieveColorspaceName(6, small, sizeof(small)), 0);
  EXPECT_STREQ(small, "Nati");
  // Preset 7 is the first number past the table. The failed read has to leave the caller's old
  // text in place.
  std::strcpy(name, "keep");
  EXPECT_EQ(RetrieveColorspaceName(7, name), -1);
  EXPECT_STREQ(name, "keep");

  // This reader takes two steps: the register row gives the active preset's number, and that
  // number gives the name. It fails if either is missing, first for want of the register row and
  // further down for want of preset 8.
  EXPECT_EQ(RetrieveColorspaceDetailsDB(ACTIVE_COLORSPACE, COLOR_SPACE_ID, name), -1);  // no register row yet
  SetActive(5);
  ASSERT_EQ(RetrieveColorspaceDetailsDB(ACTIVE_COLORSPACE, COLOR_SPACE_ID, name), 0);
  EXPECT_STREQ(name, "DCI-P3");
  SetActive(8);
  EXPECT_EQ(RetrieveColorspaceDetailsDB(ACTIVE_COLORSPACE, COLOR_SPACE_ID, name), -1);  // no such preset
}

TEST_F(PresetTest, PrimariesOfTheActivePreset) {
  FillPresets();
  char text[MIVAR_SETTING_TEXT_LEN];
  EXPECT_EQ(RetrievePrimariesfromColorspaceDB(RED_PRIMARY_X, text), -1);  // no active preset stored
  // Every chromaticity has its own value, 1 to 8 for u'v' and 11 to 18 for xy, so a register
  // mapped to the wrong column gives a wrong text. The last one is negative to cover the sign.
  ColorSpaceDB r = Bytes(51)
                       .u8(0, 4)
                       .text(4, "x")
                       .i16(19, 1)
                       .i16(21, 2)
                       .i16(23, 3)
                       .i16(25, 4)
                       .i16(27, 5)
                       .i16(29, 6)
                       .i16(31, 7)
                       .i16(33, 8)
                       .i16(35, 11)
                       .i16(37, 12)
                       .i16(39, 13)
                       .i16(41, 14)
                       .i16(43, 15)
                       .i16(45, 16)
                       .i16(47, 17)
                       .i16(49, -18)
                       .As<ColorSpaceDB>();
  ASSERT_EQ(UpdateColorSpaceDetails(r), 0);
  SetActive(4);
  // The registers run by colour, each with x, y, u', v': red is 2 to 5, green 6 to 9, blue 10 to
  // 13 and white 14 to 17. Red x of 11 reads as 0.011 from register 2, and red u' of 1 as 0.001
  // from register 4.
  const struct {
    int reg;
    const char* value;
  } cases[] = {{2, "0.011"},  {3, "0.012"},   {4, "0.001"},  {5, "0.002"},  {6, "0.013"},  {7, "0.014"},
               {8, "0.003"},  {9, "0.004"},   {10, "0.015"}, {11, "0.016"}, {12, "0.005"}, {13, "0.006"},
               {14, "0.017"}, {15, "-0.018"}, {16, "0.007"}, {17, "0.008"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reg);
    ASSERT_EQ(RetrievePrimariesfromColorspaceDB(c.reg, text), 0);
    EXPECT_STREQ(text, c.value);
  }
  // 1 and 18 are the nearest numbers outside the range of 2 to 17.
  for (int reg : {0, 1, 18, 19, 130}) EXPECT_EQ(RetrievePrimariesfromColorspaceDB(reg, text), -1) << reg;
}

TEST_F(PresetTest, LoadIntoTheCalibrationRecord) {
  FillPresets();
  // The pattern marks every byte, so a member the load does not write can be recognised by 0xA5
  // afterwards.
  std::memset(&sCalibrationParams, 0xA5, sizeof(sCalibrationParams));
  CalibrationParams before = sCalibrationParams;
  // A missing preset returns 0 just as a load does, so a caller cannot tell from the result
  // whether the record was filled. Comparing the bytes shows it.
  EXPECT_EQ(RetrieveColorSpacePreset(9, &sCalibrationParams.sColorSpacePresets), 0);  // missing: record unchanged
  EXPECT_EQ(RetrieveColorSpacePreset(6, nullptr), -1);                                // no record to fill
  EXPECT_EQ(std::memcmp(&before, &sCalibrationParams, sizeof(before)), 0);

  ASSERT_EQ(RetrieveColorSpacePreset(6, &sCalibrationParams.sColorSpacePresets), 0);
  // p refers to the global record itself, so the checks after the second load below see the new
  // values through it.
  const ColorSpacePresets& p = sCalibrationParams.sColorSpacePresets;
  EXPECT_EQ(p.PresetNum, 6);
  EXPECT_EQ(p.Luminance, 250);
  EXPECT_EQ(p.GammaValue, 20);
  // The name fills its array with no terminator, so the string has to be built with an explicit
  // length.
  EXPECT_EQ(std::string(p.PresetName, sizeof(p.PresetName)), "NativeGamut1234");
  EXPECT_EQ(p.RedXY.x, 640);
  EXPECT_EQ(p.RedXY.y, 330);
  EXPECT_EQ(p.GreenXY.x, 300);
  EXPECT_EQ(p.GreenXY.y, 600);
  EXPECT_EQ(p.BlueXY.x, 150);
  EXPECT_EQ(p.BlueXY.y, 60);
  EXPECT_EQ(p.WhitePointXY.x, 313);
  EXPECT_EQ(p.WhitePointXY.y, 329);
  EXPECT_EQ(p.RedUV.u, 451);
  EXPECT_EQ(p.RedUV.v, 523);
  EXPECT_EQ(p.GreenUV.u, 125);
  EXPECT_EQ(p.GreenUV.v, 563);
  EXPECT_EQ(p.BlueUV.u, 175);
  EXPECT_EQ(p.BlueUV.v, 158);
  EXPECT_EQ(p.WhitePointUV.u, 198);
  EXPECT_EQ(p.WhitePointUV.v, 468);
  // Not taken from the row: the job's own members.
  EXPECT_EQ(p.WhitePointType, 0xA5);
  EXPECT_EQ(p.StoreIndex, 0xA5);
  EXPECT_EQ(sCalibrationParams.UserResponse, 0xA5);

  // This load goes over the 15-character name of preset 6. Without zero padding, the old "u" would
  // still stand at index 9, right after "Adobe RGB".
  ASSERT_EQ(RetrieveColorSpacePreset(2, &sCalibrationParams.sColorSpacePresets), 0);
  EXPECT_EQ(std::string(p.PresetName, 9), "Adobe RGB");
  EXPECT_EQ(p.PresetName[9], '\0');  // a shorter name is zero-padded
  EXPECT_EQ(p.GammaValue, 22);
}

// Single precision: the stored 0.251 parses to just under it and times 1000
// truncates to 250; most values come back exact.
TEST_F(PresetTest, SinglePrecisionLoad) {
  // The negative cases show truncation toward zero: -0.511 times 1000 lands just above -511 and
  // gives -510, where rounding down would give -511.
  const struct {
    int16_t stored, loaded;
  } cases[] = {{640, 640}, {330, 330},   {251, 250},   {253, 252}, {502, 501}, {506, 505},
               {511, 510}, {-511, -510}, {-251, -250}, {1, 1},     {999, 999}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // The same value goes into white v' and red x, so both the u'v' and the xy conversions are
    // checked. Gamma 23 is stored as 2.3 and must come back as 23.
    ColorSpaceDB r = Bytes(51).u8(0, 1).u8(2, 23).i16(35, c.stored).i16(33, c.stored).As<ColorSpaceDB>();
    // The table is empty at first, so the first case inserts preset 1. Later cases find the row
    // there, the insert is refused, and the update rewrites it.
    if (InsertColorSpaceDetails(r) != 0) {
      ASSERT_EQ(UpdateColorSpaceDetails(r), 0);
    }
    ASSERT_EQ(RetrieveColorSpacePreset(1, &sCalibrationParams.sColorSpacePresets), 0);
    EXPECT_EQ(sCalibrationParams.sColorSpacePresets.RedXY.x, c.loaded);
    EXPECT_EQ(sCalibrationParams.sColorSpacePresets.WhitePointUV.v, c.loaded);
    EXPECT_EQ(sCalibrationParams.sColorSpacePresets.GammaValue, 23);
  }
}

}  // namespace
}  // namespace storetest
