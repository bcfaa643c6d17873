// The group writers: the golden first fill from raw report bytes, refreshes
// that keep row ids, the language mapping, late, repeated and unasked reports.
#include <fcntl.h>
#include <sched.h>
#include <sqlite3.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "MIVArColorSpaceDB.h"
#include "MIVArEthernetHandler.h"
#include "MIVArRegisterModel.h"
#include "RunTool.h"
#include "MIVArWebDatabase.h"
#include "GoldenSettings.h"
#include "StoreFixtures.h"

namespace storetest {
namespace {

// The MAC address the row should hold: that of an eth0 made with it, in a
// network namespace of the test's own (left again at the end).
constexpr char kMac[] = "02:1b:7a:30:00:2a";

// Puts the program name in front of the arguments and runs it from the PATH. The list is taken by
// value so that it can be changed and moved on; callers treat 0 as success.
int Ip(std::vector<std::string> args) {
  args.insert(args.begin(), "ip");
  return mivartest::RunFromPath(std::move(args));
}

// Holds the network namespace for as long as the object lives. Keep it in scope across the fill
// that reads the MAC address, because the destructor returns to the host's namespace.
class Eth0 {
 public:
  // The host namespace is opened before unshare, since afterwards this path would name the new one
  // and there would be no way back.
  Eth0() : host_(open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC)) {
    // unshare needs the privilege to create namespaces; without it made() stays false and the
    // thread remains where it was.
    inside_ = host_ >= 0 && unshare(CLONE_NEWNET) == 0;
    // Child processes inherit the new namespace, so ip works inside it. A veth device is made in
    // pairs, hence the otherwise unused eth0p.
    made_ = inside_ && Ip({"link", "add", "eth0", "type", "veth", "peer", "name", "eth0p"}) == 0 &&
            Ip({"link", "set", "eth0", "address", kMac}) == 0;
  }
  ~Eth0() {
    // setns needs the saved descriptor, so it is closed afterwards, and it is skipped if the
    // namespace was never left.
    if (inside_) setns(host_, CLONE_NEWNET);
    if (host_ >= 0) close(host_);
  }
  bool made() const { return made_; }

 private:
  int host_;
  bool inside_ = false, made_ = false;
};

std::string ExpectedMac() { return kMac; }

// The size is asserted first so that the loop cannot index past the end of actual. A mismatch
// leaves this helper but not the calling test. Rows are compared joined, and numbered from 1 like
// the row ids.
void ExpectTable(const Table& actual, const Table& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(Join(actual[i]), Join(expected[i])) << "row " << i + 1;
}

TEST_F(StoreTest, GoldenFirstFill) {
  Eth0 eth0;
  // Without this eth0 the MAC row could not match the golden table.
  ASSERT_TRUE(eth0.made());
  FeedFirstFill();
  ExpectTable(Settings(), GoldenSettings(ExpectedMac()));
  ExpectTable(Query(DbPath(), "SELECT RegisterId, RegisterValue, Status FROM StatusTable ORDER BY rowid"),
              {{"0", "MivarState", "0"}, {"1", "FWU Status", "0"}});
  EXPECT_TRUE(std::regex_match(Value(MAC_ADDRESS, REMOTE_MGMENT_ID), std::regex("([0-9a-f]{2}:){5}[0-9a-f]{2}")));
  // Row ids are the positions 1 to 108.
  Table ids = Query(DbPath(), "SELECT min(rowid), max(rowid), count(*) FROM monitorsettings");
  EXPECT_EQ(Join(ids[0]), "1|108|108");
}

TEST_F(StoreTest, FirstFillOrderDoesNotDependOnArrivalOrder) {
  // The scaler reports groups 15 and 5 on its own before the start-up reads
  // get to them, and group 0 twice.
  TesmarTestPatternInfo g15 = Group15();
  UpdateTestPatternDB(&g15);
  Management g5 = Group5();
  UpdateManagementInfoInMonitorDB(&g5);
  // Values unlike the final ones, luminance 10 and preset 1, so an early row that is not
  // overwritten would show in the golden comparison.
  ColorSpacePresetDetails early = Group0(10, 1);
  UpdateColorSpaceInfoInMonitorDB(&early);
  // The device may come this late because MAC_ADDRESS belongs to group 4, which has not been
  // reported yet.
  Eth0 eth0;
  ASSERT_TRUE(eth0.made());
  FeedFirstFill();                       // the requested reports, group 0 with the final values
  // With CreateDB still 0 a repeated report must reuse its rows; new ones would change the table
  // size.
  UpdateManagementInfoInMonitorDB(&g5);  // late duplicate
  ExpectTable(Settings(), GoldenSettings(ExpectedMac()));
}

TEST_F(StoreTest, RefreshKeepsRowIdsAndChangesValues) {
  FeedFirstFill();
  // Values are left out on purpose of this snapshot: a refresh may change them, but not a row's
  // id, register or group.
  Table before = Query(DbPath(), "SELECT rowid, RegisterId, GroupId FROM monitorsettings ORDER BY rowid");
  CreateDB = 1;

  struct Refresh {
    const char* name;
    std::function<void()> feed;
    int reg, group;
    std::string value;
  };
  const Refresh cases[] = {
      {"group 0",
       [] {
         // The record holds scaled integers: 708 at offset 4 is stored as 0.708 in RED_PRIMARY_X,
         // and 24 at offset 20 becomes the 2.400 checked for GAMMA after the loop.
         auto r = Bytes(21).u8(0, 80).u8(1, 2).i16(4, 708).u8(20, 24).As<ColorSpacePresetDetails>();
         UpdateColorSpaceInfoInMonitorDB(&r);
       },
       RED_PRIMARY_X, 0, "0.708"},
      {"group 1",
       [] {
         auto r = Bytes(2).u8(0, 0).As<TesmarVideoSourceInfo>();
         UpdateVideoSourceInfoInMonitorDB(&r);
       },
       VIDEO_INPUT, 1, "0"},
      {"group 2",
       [] {
         auto r = Bytes(20).i16(16, 77).As<TesmarImageAdjustment>();
         UpdateImageAdjustmentInfoInMonitorDB(&r);
       },
       SCROLL_4K_POSITION_X, 2, "77"},
      {"group 3",
       [] {
         // Read as a signed 16-bit value; an unsigned reading would store 65535 instead of -1.
         auto r = Bytes(25).i16(9, -1).As<TesmarPIPSettings>();
         UpdatePIPInfoInMonitorDB(&r);
       },
       PIP_HEIGHT, 3, "-1"},
      {"group 4",
       [] {
         // The identify status is not taken from the report but from this shared configuration, so
         // it is set before the feed and checked after the loop.
         sOstrelConfiguration.sWSManagement.IdentifyStatus = 1;
         auto r = Bytes(45).text(0, "10.0.0.5").As<RemoteConfig>();
         UpdateRemoteManagementInfoInMonitorDB(&r);
       },
       IP_ADDRESS, 4, "10.0.0.5"},
      {"group 5",
       [] {
         auto r = Bytes(10).u8(5, 99).As<Management>();
         UpdateManagementInfoInMonitorDB(&r);
       },
       DP_COMPACTABILITY_MODE, 5, "99"},
      {"group 6",
       [] {
         // Code 0 is translated before it is stored, which is why 3 is expected.
         auto r = Bytes(14).u8(12, 0).As<OSDConfig>();
         UpdateOsdSettingsInfoInMonitorDB(&r);
       },
       MENU_LANGUAGE, 6, "3"},
      {"group 7",
       [] {
         auto r = Bytes(5).u8(4, 0).As<FunctionButtonConfig>();
         UpdateFunctionButtonInfoInMonitorDB(&r);
       },
       FUNCTION_BUTTON_MODE, 7, "0"},
      {"group 8",
       [] {
         auto r = Bytes(3).u8(1, 10).As<BezelButtonConfig>();
         UpdateBezelButtonInfoInMonitorDB(&r);
       },
       BEZEL_BUTTON_BRIGHTNESS, 8, "10"},
      {"group 9",
       [] {
         auto r = Bytes(32).text(0, "1920x1080@60").As<TesmarMonitorInfo>();
         UpdateInformationInMonitorDB(&r);
       },
       INFO_DISPLAY_MODE, 9, "1920x1080@60"},
      {"group 10",
       [] {
         // One record carries two texts, the serial number at offset 0 and the revision at offset
         // 10, and both rows live in group 9.
         auto r = Bytes(16).text(0, "X1").text(10, "Q8V3").As<OstrelInfo>();
         UpdateRevisionInMonitorDB(&r);
       },
       INFO_FIRMWARE_REVISION, 9, "Q8V3"},
      {"group 15",
       [] {
         auto r = Bytes(6).u8(2, 1).As<TesmarTestPatternInfo>();
         UpdateTestPatternDB(&r);
       },
       TEST_PATTERN_RED, 15, "1"},
  };
  for (const Refresh& c : cases) {
    SCOPED_TRACE(c.name);
    c.feed();
    EXPECT_EQ(Value(c.reg, c.group), c.value);
  }
  EXPECT_EQ(Value(WS_IDENTIFY_STATUS, 4), "1");
  EXPECT_EQ(Value(RED_PRIMARY_U, 0), "0.000");  // u'v' rows stay zero
  EXPECT_EQ(Value(GAMMA, 0), "2.400");
  // Equal snapshots show that the rows were updated in place and none was added, dropped or moved.
  EXPECT_EQ(Query(DbPath(), "SELECT rowid, RegisterId, GroupId FROM monitorsettings ORDER BY rowid"), before);
}

TEST_F(StoreTest, GroupZeroRefreshUpdatesPresetLuminanceAndInfoColorSpace) {
  FeedFirstFill();
  CreateDB = 1;
  // Luminance 180 with preset 5 active, where the first fill had preset 3.
  ColorSpacePresetDetails r = Group0(180, 5);
  UpdateColorSpaceInfoInMonitorDB(&r);
  EXPECT_EQ(Value(ACTIVE_COLORSPACE, 0), "5");
  // The active preset is kept twice, so a group 0 refresh must also change the information row in
  // group 9.
  EXPECT_EQ(Value(INFO_COLOR_SPACE, 9), "5");
  EXPECT_EQ(Query(DbPath(), "SELECT Luminance FROM colorspacedetails WHERE PresetNumber = 5")[0][0], "180");
  // Luminance goes to the newly active preset; the one active before keeps its 100.
  EXPECT_EQ(Query(DbPath(), "SELECT Luminance FROM colorspacedetails WHERE PresetNumber = 3")[0][0], "100");
}

// The activity entry of a colour-space refresh names the new active preset,
// except while a get request is served; the group 10 revision reaches the
// WS-Identify record.
TEST_F(StoreTest, RefreshActivityAndRevision) {
  for (int type : {1, 0, 3, 4, 5}) ValidateDatabaseDetail(type);
  FeedFirstFill();
  CreateDB = 1;
  const std::string web = root_.At(MIVAR_WEB_DB_PATH);
  ColorSpacePresetDetails get = Group0(180, 2);
  // Set directly, without an awaited group, because just the state decides here whether the change
  // is logged.
  sMivarState.State = PROCESS_GET_REQUEST;
  UpdateColorSpaceInfoInMonitorDB(&get);
  EXPECT_TRUE(Query(web, "SELECT RecentUpdates FROM RecentActivity").empty());
  sMivarState.State = 0;
  ColorSpacePresetDetails changed = Group0(180, 5);
  UpdateColorSpaceInfoInMonitorDB(&changed);
  // A single row also proves that the refresh during the get request left no entry behind.
  EXPECT_EQ(Query(web, "SELECT RecentUpdates FROM RecentActivity"),
            (Table{{"ColorSpaceValue has been updated to DCI-P3."}}));
  OstrelInfo rev = Bytes(16).text(0, "SN1").text(10, "Q8V231").As<OstrelInfo>();
  UpdateRevisionInMonitorDB(&rev);
  EXPECT_EQ(Query(root_.At(MIVAR_PROFILE_DB_PATH), "SELECT ProductVersion FROM tbl_wsidentify WHERE Id = 1"),
            (Table{{"Q8V231"}}));
}

TEST_F(StoreTest, GroupZeroDuringFirstFillHasNoSideEffects) {
  FeedFirstFill();
  CreateDB = 0;  // a repeated report before the fill is over
  ColorSpacePresetDetails r = Group0(180, 5);
  UpdateColorSpaceInfoInMonitorDB(&r);
  // The group's own row is updated during the fill, but the copy in group 9 stays at 3, as that
  // step belongs to refreshes after the fill.
  EXPECT_EQ(Value(ACTIVE_COLORSPACE, 0), "5");
  EXPECT_EQ(Value(INFO_COLOR_SPACE, 9), "3");
  // The repeat overwrote its rows, so the count has not grown.
  EXPECT_EQ(Settings().size(), 108u);
}

TEST_F(StoreTest, LanguageCodes) {
  const struct {
    unsigned scaler, stored;
  } cases[] = {{0, 3}, {1, 0}, {2, 2}, {3, 4}, {4, 1}, {5, 5}, {9, 9}, {255, 255}};
  // The first report inserts the group's rows while CreateDB is 0, giving the updates in the loop
  // something to change.
  OSDConfig first = Group6();
  UpdateOsdSettingsInfoInMonitorDB(&first);
  CreateDB = 1;
  // Codes 0 to 4 are remapped, for example 0 to 3 and 4 to 1, while 5 and above pass through
  // unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scaler);
    uint8_t code = static_cast<uint8_t>(c.scaler);
    // The code is translated in place, and the result is 0 even for values outside the mapping,
    // such as 255.
    EXPECT_EQ(GetMenuLanguageEnum(&code), 0);
    EXPECT_EQ(code, c.stored);
    OSDConfig r = Group6(static_cast<uint8_t>(c.scaler));
    // The writer gets the untranslated code, so this checks that it applies the same mapping once
    // and not twice.
    UpdateOsdSettingsInfoInMonitorDB(&r);
    EXPECT_EQ(Value(MENU_LANGUAGE, MENU_SETTINGS_ID), std::to_string(c.stored));
  }
}

TEST_F(StoreTest, TextsAreCutToTheirFields) {
  // In the first case 25 letters are cut to 22. The ten serial characters run right up to the
  // revision at offset 10, and its six fill the record to byte 16, so neither has a terminator and
  // the field width must end them.
  const struct {
    std::string mode, serial, revision;
    std::string storedMode, storedSerial, storedRevision;
  } cases[] = {
      {"ABCDEFGHIJKLMNOPQRSTUVWXY", "0123456789", "ABCDEF", "ABCDEFGHIJKLMNOPQRSTUV", "0123456789", "ABCDEF"},
      {"short", "SN1", "R1", "short", "SN1", "R1"},
      {"", "", "", "", "", ""},
  };
  // These first reports create the rows that the loop then updates.
  TesmarMonitorInfo i0 = Group9();
  UpdateInformationInMonitorDB(&i0);
  OstrelInfo o0 = Group10();
  UpdateRevisionInMonitorDB(&o0);
  CreateDB = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    auto info = Bytes(32).text(0, c.mode).As<TesmarMonitorInfo>();
    UpdateInformationInMonitorDB(&info);
    auto rev = Bytes(16).text(0, c.serial).text(10, c.revision).As<OstrelInfo>();
    UpdateRevisionInMonitorDB(&rev);
    // The empty case must overwrite the text of the case before it with an empty one.
    EXPECT_EQ(Value(INFO_DISPLAY_MODE, 9), c.storedMode);
    EXPECT_EQ(Value(INFO_SERIAL_NUMBER, 9), c.storedSerial);
    EXPECT_EQ(Value(INFO_FIRMWARE_REVISION, 9), c.storedRevision);
  }
}

// A null record is turned away with -1 before any row is written, even on a store that has not
// been filled.
TEST_F(StoreTest, NullRecordStoresNothing) {
  EXPECT_EQ(UpdateColorSpaceInfoInMonitorDB(nullptr), -1);
  EXPECT_EQ(UpdateRemoteManagementInfoInMonitorDB(nullptr), -1);
  EXPECT_EQ(UpdateColorSpaceDB(nullptr), -1);
  EXPECT_TRUE(Settings().empty());
}

// A row the database refuses (here by a trigger, as a constraint would) is
// reported by its writer even when the rows after it are written: the result
// is the first failure, and the other rows still land.
TEST_F(StoreTest, WritersReturnTheirFirstFailure) {
  FeedFirstFill();
  CreateDB = 1;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(DbPath().c_str(), &db), SQLITE_OK);
  // The trigger is saved in the database file, so it also acts on the store's own connections
  // after this one closes. ABORT undoes just the refused statement, which lets the later updates
  // succeed. It watches updates, so it needs the filled rows and CreateDB at 1.
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TRIGGER refuse BEFORE UPDATE ON monitorsettings WHEN old.RegisterId IN (25, 117, 133) "
                         "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  struct Case {
    const char* name;
    std::function<int()> feed;
    int laterReg, group;
    const char* laterValue;  // a row after the refused one, as the report has it
  };
  const Case cases[] = {
      {"first row refused",
       [] {
         // Register 25 is VIDEO_INPUT, the first row this writer stores, so the failure comes
         // before the row that is checked.
         auto r = Bytes(2).u8(0, 0).u8(1, 0).As<TesmarVideoSourceInfo>();
         return UpdateVideoSourceInfoInMonitorDB(&r);
       },
       AUTO_SWITCH_STATUS, VIDEO_INPUT_ID, "0"},
      {"middle row refused",
       [] {
         auto r = Bytes(5).u8(2, 9).u8(4, 7).As<FunctionButtonConfig>();
         return UpdateFunctionButtonInfoInMonitorDB(&r);
       },
       FUNCTION_BUTTON_MODE, FUNCTION_BTN_ID, "7"},
      {"group 10's first text refused",
       [] {
         auto r = Bytes(16).text(0, "SN00000001").text(10, "Q9V301").As<OstrelInfo>();
         return UpdateRevisionInMonitorDB(&r);
       },
       INFO_FIRMWARE_REVISION, OSTREL_INFO_ID, "Q9V301"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The later rows end in SQLITE_DONE, so a writer that returned its last result would hide the
    // refusal.
    EXPECT_EQ(c.feed(), SQLITE_CONSTRAINT);
    EXPECT_EQ(Value(c.laterReg, c.group), c.laterValue);
  }
  // A report whose rows all land is done.
  auto bezel = Bytes(3).u8(0, 1).u8(1, 60).u8(2, 0).As<BezelButtonConfig>();
  // The trigger names no register of this group, so nothing is refused and the writer returns 101.
  EXPECT_EQ(UpdateBezelButtonInfoInMonitorDB(&bezel), SQLITE_DONE);
  EXPECT_EQ(Value(BEZEL_BUTTON_BRIGHTNESS, BEZEL_BTN_ID), "60");
}

}  // namespace
}  // namespace storetest
