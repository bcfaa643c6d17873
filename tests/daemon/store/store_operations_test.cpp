// The store operations: the exact schemas, the fresh start over an old file,
// single-row inserts, updates and reads, and StatusTable.
#include <unistd.h>

#include <filesystem>

#include "MIVArColorSpaceDB.h"
#include "MIVArRegisterModel.h"
#include "StoreFixtures.h"

namespace storetest {
namespace {

// Drives the store's create, insert, update and read calls against one database file, then reads
// the tables back with plain SQL, so what was written is checked apart from the code that wrote
// it. The calls share the CreateDB flag: the tests set it to 0 before a fresh start and to 1 once
// the first fill is over. Results follow SQLite in part: a finished update gives 101
// (SQLITE_DONE), while a database that cannot be opened gives -1.
TEST_F(StoreTest, SchemasAreTheExactStatements) {
  // Rowid order in sqlite_master is creation order here, so the indexes below also pin the order
  // in which the three tables are made.
  Table t = Query(DbPath(), "SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY rowid");
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0][0], "monitorsettings");
  EXPECT_EQ(t[0][1], "CREATE TABLE monitorsettings (RegisterId int, RegisterValue TEXT, GroupId int, GroupName TEXT)");
  EXPECT_EQ(t[1][0], "StatusTable");
  EXPECT_EQ(t[1][1], "CREATE TABLE StatusTable (RegisterId int, RegisterValue TEXT, Status int)");
  EXPECT_EQ(t[2][0], "colorspacedetails");
  // SQLite keeps the column list as it was typed, so even the double space before BlueV is part of
  // the comparison.
  EXPECT_EQ(t[2][1],
            "CREATE TABLE colorspacedetails (PresetNumber NUMERIC, RedX NUMERIC, RedY NUMERIC, GreenX NUMERIC, "
            "GreenY NUMERIC, BlueX NUMERIC, BlueY NUMERIC, WhitePointType NUMERIC, WhitePointX NUMERIC, "
            "WhitePointY NUMERIC, GammaValue NUMERIC, Luminance NUMERIC, PresetName TEXT, RedU NUMERIC, "
            "RedV NUMERIC, GreenU NUMERIC, GreenV NUMERIC, BlueU NUMERIC,  BlueV NUMERIC, WhitePointU NUMERIC, "
            "WhitePointV NUMERIC)");
  EXPECT_EQ(Query(DbPath(), "SELECT RegisterId, RegisterValue, Status FROM StatusTable ORDER BY rowid"),
            (Table{{"0", "MivarState", "0"}, {"1", "FWU Status", "0"}}));
}

TEST_F(StoreTest, TablesThatExistAreNotCreatedAgain) {
  EXPECT_NE(CreateStatusDB(), 0);
  EXPECT_NE(CreateColorSpaceParamDB(), 0);
  // A refused create must not add its two starting rows a second time.
  EXPECT_EQ(Query(DbPath(), "SELECT count(*) FROM StatusTable")[0][0], "2");
}

TEST_F(StoreTest, RestartOnAnOldFileStartsClean) {
  FeedFirstFill();
  UpdateStatusDB(MIVAR_STATE, 9);
  // A hot journal of the earlier run must not be rolled back into the new file.
  ASSERT_TRUE(mivartest::WriteFile(DbPath() + "-journal", std::string(512, 'x')));
  CreateDB = 0;
  // CreateWebDB has to come first: the other two creates fail while their tables exist, so their 0
  // shows that the old tables are gone.
  ASSERT_EQ(CreateWebDB(), 0);
  ASSERT_EQ(CreateStatusDB(), 0);
  ASSERT_EQ(CreateColorSpaceParamDB(), 0);
  EXPECT_TRUE(Settings().empty());
  EXPECT_EQ(Query(DbPath(), "SELECT count(*) FROM colorspacedetails")[0][0], "0");
  // The 9 written to the first row before the restart is back to 0.
  EXPECT_EQ(Query(DbPath(), "SELECT Status FROM StatusTable ORDER BY rowid"), (Table{{"0"}, {"0"}}));
  FeedFirstFill();
  EXPECT_EQ(Settings().size(), 108u);
  EXPECT_NE(access((DbPath() + "-journal").c_str(), F_OK), 0);
}

TEST_F(StoreTest, InsertsKeepTheLayoutPositionAndRefuseDuplicates) {
  // Inserted out of order: the rows still read back in layout order.
  EXPECT_EQ(InsertWebDB(AUTO_SWITCH_STATUS, 1, VIDEO_INPUT_ID, "Auto Switch Status"), 0);
  // Floats are stored as text with three decimals, so 2.2f reads back as 2.200.
  EXPECT_EQ(InsertWebDBFloat(GAMMA, COLOR_SPACE_ID, "Gamma", 2.2f), 0);
  // A text insert reports 101 on success, where the integer and float inserts report 0.
  EXPECT_EQ(InsertWebDBString(INFO_DISPLAY_MODE, "Native", OSTREL_INFO_ID, "Display Mode"), 101);
  EXPECT_EQ(InsertWebDB(VIDEO_INPUT, 2, VIDEO_INPUT_ID, "Video Source"), 0);
  // A register outside the layout goes after every fixed position.
  EXPECT_EQ(InsertWebDB(PIP_ON_OFF, 1, QUICK_ACTION_ID, "extra"), 0);
  // The register and group are already stored, so the insert is refused and the row keeps its 2.
  EXPECT_EQ(InsertWebDB(VIDEO_INPUT, 0, VIDEO_INPUT_ID, "Video Source"), -1);
  // The rowid is the layout position: register 25 was inserted after 26 but takes 22, ahead of 23.
  // The extra register gets 109, one past the 108 fixed positions.
  EXPECT_EQ(
      Query(DbPath(), "SELECT rowid, RegisterId, RegisterValue FROM monitorsettings ORDER BY rowid"),
      (Table{
          {"19", "18", "2.200"}, {"22", "25", "2"}, {"23", "26", "1"}, {"96", "130", "Native"}, {"109", "157", "1"}}));
}

TEST_F(StoreTest, UpdatesAndReads) {
  FeedFirstFill();
  CreateDB = 1;
  EXPECT_EQ(UpdateWebDB(LUMINANCE, 250, COLOR_SPACE_ID), 101);
  EXPECT_EQ(WebDBUpdateFloat(RED_PRIMARY_X, COLOR_SPACE_ID, 0.64f), 101);
  EXPECT_EQ(UpdateWebDBString(IP_ADDRESS, "10.1.2.3", REMOTE_MGMENT_ID), 101);
  char buf[MIVAR_SETTING_TEXT_LEN];
  ASSERT_EQ(RetrieveMivarSettingsDB(LUMINANCE, COLOR_SPACE_ID, buf), 0);
  EXPECT_STREQ(buf, "250");
  ASSERT_EQ(RetrieveMivarSettingsDB(RED_PRIMARY_X, COLOR_SPACE_ID, buf), 0);
  EXPECT_STREQ(buf, "0.640");
  ASSERT_EQ(RetrieveMivarSettingsDB(IP_ADDRESS, REMOTE_MGMENT_ID, buf), 0);
  EXPECT_STREQ(buf, "10.1.2.3");
  ASSERT_EQ(RetrieveMivarSettingsDB(INFO_DISPLAY_MODE, OSTREL_INFO_ID, buf), 0);
  EXPECT_STREQ(buf, "ABCDEFGHIJKLMNOPQRSTUV");
  // A small buffer gets a cut, terminated text.
  char small[4] = {'?', '?', '?', '?'};
  ASSERT_EQ(RetrieveMivarSettingsDB(INFO_DISPLAY_MODE, OSTREL_INFO_ID, small, sizeof(small)), 0);
  EXPECT_STREQ(small, "ABC");
  // A missing row leaves the buffer as it was.
  std::strcpy(buf, "keep");
  // LUMINANCE has a row in its own group, as read above, so this miss shows that the group is part
  // of the lookup.
  EXPECT_EQ(RetrieveMivarSettingsDB(LUMINANCE, VIDEO_INPUT_ID, buf), -1);
  EXPECT_STREQ(buf, "keep");
}

TEST_F(StoreTest, UpdateWithoutARowChangesNothingAndReportsDone) {
  FeedFirstFill();
  CreateDB = 1;
  Table before = Settings();
  const struct {
    int reg, group;
  } cases[] = {{PIP_ON_OFF, QUICK_ACTION_ID},
               {FACTORY_RESET_START, RESET_GROUP_ID},
               {LUMINANCE, PIP_INFO_ID},
               {RESET_FACTORY_CALIBRATION, RESET_GROUP_ID}};
  // An UPDATE that matches no row still ends in SQLITE_DONE, so callers cannot tell from 101 that
  // a value was stored.
  for (const auto& c : cases) EXPECT_EQ(UpdateWebDB(c.reg, 1, c.group), 101) << c.reg;
  EXPECT_EQ(Settings(), before);
}

TEST_F(StoreTest, StatusRows) {
  // Two different values show that each update reaches just the row of its own register id.
  EXPECT_EQ(UpdateStatusDB(MIVAR_STATE, 4), 101);
  EXPECT_EQ(UpdateStatusDB(FWU_STATUS, 3), 101);
  EXPECT_EQ(Query(DbPath(), "SELECT RegisterId, RegisterValue, Status FROM StatusTable ORDER BY rowid"),
            (Table{{"0", "MivarState", "4"}, {"1", "FWU Status", "3"}}));
}

TEST_F(StoreTest, UnopenableDatabase) {
  // The database's folder is replaced by a file: nothing can be opened there.
  std::string dir = root_.At("/home/divudazorivEdo/tmpfs");
  // The folder must go first, because a file cannot be written under the name of an existing
  // directory.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(mivartest::WriteFile(dir, "not a folder"));
  char buf[8] = "keep";
  // An unopenable file must give -1 from each of these calls, unlike the 101 of an update that
  // merely finds no row.
  EXPECT_EQ(InsertWebDB(LUMINANCE, 1, 0, "Luminance"), -1);
  EXPECT_EQ(InsertWebDBString(INFO_DISPLAY_MODE, "x", 9, "Display Mode"), -1);
  EXPECT_EQ(UpdateWebDB(LUMINANCE, 1, 0), -1);
  EXPECT_EQ(UpdateStatusDB(0, 1), -1);
  EXPECT_EQ(UpdateLuminanceColorspaceDB(1, 0), -1);
  EXPECT_EQ(RetrieveMivarSettingsDB(LUMINANCE, 0, buf), -1);
  ColorSpacePresets preset{};
  EXPECT_EQ(RetrieveColorSpacePreset(0, &preset), -1);
  EXPECT_STREQ(buf, "keep");
  EXPECT_NE(CreateWebDB(), 0);
}

}  // namespace
}  // namespace storetest
