// Busy handling: a second connection holds the database (BEGIN EXCLUSIVE as
// the web application may, or BEGIN IMMEDIATE). A write waits for the lock up
// to the bound and loses nothing; one still busy then is kept pending in the
// mirror, read back by the daemon, and written once the lock goes.
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "MIVArCalibration.h"
#include "MIVArCalibrationState.h"
#include "MIVArColorSpaceDB.h"
#include "MIVArRegisterModel.h"
#include "StoreFixtures.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace storetest {
namespace {

// The other process's connection holding the write lock.
sqlite3* gHolder = nullptr;
std::mutex gBusyLock;
std::condition_variable gBusyCv;
int gBusySeen = 0;
int gBusySeenByTest = 0;  // on the test's own thread (not the pending writer's)
std::thread::id gTestThread;
int gReleaseAt = 0;  // 0: never

void ReleaseHolder() {
  if (!gHolder) return;
  sqlite3_exec(gHolder, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(gHolder);
  gHolder = nullptr;
}

void OnBusy(int attempt) {
  std::lock_guard<std::mutex> lock(gBusyLock);
  ++gBusySeen;
  if (std::this_thread::get_id() == gTestThread) ++gBusySeenByTest;
  if (gReleaseAt != 0 && attempt == gReleaseAt) ReleaseHolder();
  gBusyCv.notify_all();
}

int BusySeen() {
  std::lock_guard<std::mutex> lock(gBusyLock);
  return gBusySeen;
}

class BusyTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    FeedFirstFill();
    CreateDB = 1;
    filled_ = mivartest::ReadFile(DbPath());
  }
  // Back to the filled database (no connection is open in between).
  void Restore() { ASSERT_TRUE(mivartest::WriteFile(DbPath(), filled_)); }
  void TearDown() override {
    ReleaseHolder();
    EXPECT_TRUE(MivarWaitPendingSettingsWritten(30000));
    SetScale(1000.0);
    StoreTest::TearDown();
  }
  // EXCLUSIVE keeps even the schema from us (busy while preparing);
  // IMMEDIATE lets us prepare and makes the step busy.
  void Hold(int releaseAt, const char* begin = "BEGIN EXCLUSIVE") {
    ASSERT_EQ(sqlite3_open_v2(DbPath().c_str(), &gHolder, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(gHolder, begin, nullptr, nullptr, nullptr), SQLITE_OK);
    std::lock_guard<std::mutex> lock(gBusyLock);
    gBusySeen = 0;
    gBusySeenByTest = 0;
    gTestThread = std::this_thread::get_id();
    gReleaseAt = releaseAt;
    MivarSetDbBusyObserver(OnBusy);
  }
  // Waits (real time, far above its normal time) for the first busy answer.
  bool WaitBusy() {
    std::unique_lock<std::mutex> lock(gBusyLock);
    return gBusyCv.wait_for(lock, std::chrono::seconds(30), [] { return gBusySeen > 0; });
  }
  static void SetScale(double scale) {
    setenv("MIVAR_TIME_SCALE", std::to_string(scale).c_str(), 1);
    platform::ReloadEnvironment();
  }
  // A value as the holder sees it (the only connection that may read now).
  std::string HeldValue(int reg, int group) {
    sqlite3_stmt* st = nullptr;
    std::string sql = "SELECT RegisterValue FROM monitorsettings WHERE RegisterId = " + std::to_string(reg) +
                      " AND GroupId = " + std::to_string(group);
    EXPECT_EQ(sqlite3_prepare_v2(gHolder, sql.c_str(), -1, &st, nullptr), SQLITE_OK);
    std::string v = "<none>";
    if (sqlite3_step(st) == SQLITE_ROW) v = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return v;
  }

 public:
  std::string Status(int row) {
    return Query(DbPath(), "SELECT Status FROM StatusTable WHERE RegisterId = " + std::to_string(row))[0][0];
  }
  std::string PresetLuminance(int preset) {
    return Query(DbPath(),
                 "SELECT Luminance FROM colorspacedetails WHERE PresetNumber = " + std::to_string(preset))[0][0];
  }
  std::string PresetGamma(int preset) {
    return Query(DbPath(),
                 "SELECT GammaValue FROM colorspacedetails WHERE PresetNumber = " + std::to_string(preset))[0][0];
  }

 private:
  std::string filled_;
};

struct BusyCase {
  const char* name;
  std::function<int()> write;
  std::function<std::string(BusyTest&)> read;
  std::string before, after;
  int doneCode;  // result when the write went through
  int busyCode;  // result when the lock outlived the bound (kept pending)
};

std::vector<BusyCase> Cases() {
  return {
      {"UpdateWebDB", [] { return UpdateWebDB(LUMINANCE, 99, COLOR_SPACE_ID); },
       [](BusyTest& t) { return t.Value(LUMINANCE, COLOR_SPACE_ID); }, "200", "99", 101, 5},
      {"WebDBUpdateFloat", [] { return WebDBUpdateFloat(RED_PRIMARY_X, COLOR_SPACE_ID, 0.7f); },
       [](BusyTest& t) { return t.Value(RED_PRIMARY_X, COLOR_SPACE_ID); }, "0.640", "0.700", 101, 5},
      {"UpdateWebDBString", [] { return UpdateWebDBString(GATEWAY, "10.0.0.1", REMOTE_MGMENT_ID); },
       [](BusyTest& t) { return t.Value(GATEWAY, REMOTE_MGMENT_ID); }, "192.168.100.254", "10.0.0.1", 101, 5},
      {"InsertWebDB", [] { return InsertWebDB(PIP_ON_OFF, 1, QUICK_ACTION_ID, "extra"); },
       [](BusyTest& t) { return t.Value(PIP_ON_OFF, QUICK_ACTION_ID); }, "<0 rows>", "1", 0, 5},
      {"InsertWebDBFloat", [] { return InsertWebDBFloat(NEXT_4K_CORNER, QUICK_ACTION_ID, "extra", 0.25f); },
       [](BusyTest& t) { return t.Value(NEXT_4K_CORNER, QUICK_ACTION_ID); }, "<0 rows>", "0.250", 0, 5},
      {"InsertWebDBString", [] { return InsertWebDBString(NEXT_4K, "on", QUICK_ACTION_ID, "extra"); },
       [](BusyTest& t) { return t.Value(NEXT_4K, QUICK_ACTION_ID); }, "<0 rows>", "on", 101, 5},
      {"UpdateStatusDB", [] { return UpdateStatusDB(FWU_STATUS, 3); }, [](BusyTest& t) { return t.Status(FWU_STATUS); },
       "0", "3", 101, 5},
      {"UpdateLuminanceColorspaceDB", [] { return UpdateLuminanceColorspaceDB(222, 4); },
       [](BusyTest& t) { return t.PresetLuminance(4); }, "100", "222", 101, 5},
      {"UpdateColorSpaceDetails",
       [] {
         ColorSpaceDB r = Preset(kPresets[4]);
         r.Luminance = 201;
         return UpdateColorSpaceDetails(r);
       },
       [](BusyTest& t) { return t.PresetLuminance(4); }, "100", "201", 0, 5},
      {"preset report",
       [] {
         ColorSpaceDB r = Preset(kPresets[4]);
         r.GammaValue = 26;
         return UpdateColorSpaceDB(&r);
       },
       [](BusyTest& t) { return t.PresetGamma(4); }, "2.4", "2.6", 0, 5},
      {"group writer",
       [] {
         auto v = Bytes(2).u8(0, 0).u8(1, 1).As<TesmarVideoSourceInfo>();
         return UpdateVideoSourceInfoInMonitorDB(&v);
       },
       [](BusyTest& t) { return t.Value(VIDEO_INPUT, VIDEO_INPUT_ID); }, "2", "0", 101, 5},
  };
}

// Released by the observer at a chosen attempt; the bound is the system's 2 s.
TEST_F(BusyTest, LockReleasedWithinTheBoundLosesNothing) {
  SetScale(1.0);
  for (const char* begin : {"BEGIN EXCLUSIVE", "BEGIN IMMEDIATE"}) {
    for (int releaseAt : {1, 3, 6}) {
      for (const BusyCase& c : Cases()) {
        SCOPED_TRACE(std::string(c.name) + " " + begin + " released after attempt " + std::to_string(releaseAt));
        if (c.before != "<0 rows>") {
          ASSERT_EQ(c.read(*this), c.before);
        }
        Hold(releaseAt, begin);
        EXPECT_EQ(c.write(), c.doneCode);
        EXPECT_EQ(BusySeen(), releaseAt);
        MivarSetDbBusyObserver(nullptr);
        EXPECT_EQ(MivarPendingSettingsWrites(), 0u);
        EXPECT_EQ(c.read(*this), c.after);
        Restore();
      }
    }
  }
}

// The holder keeps the lock for a real 50 or 500 ms, counted from the moment
// the write is seen waiting; the bound is stretched far beyond (a scale of
// 0.25 makes it 8 s), so the write waits and goes through itself.
TEST_F(BusyTest, LockHeldForFiftyAndFiveHundredMillisecondsLosesNothing) {
  SetScale(0.25);
  struct Writer {
    const char* name;
    std::function<int()> write;
    int reg, group;
    std::string after;
  };
  // From the scaler (a group report, a register notification) and from a
  // web set request (the engine stores the value the scaler took).
  const Writer writers[] = {
      {"group report",
       [] {
         auto v = Bytes(2).u8(0, 1).u8(1, 0).As<TesmarVideoSourceInfo>();
         return UpdateVideoSourceInfoInMonitorDB(&v);
       },
       VIDEO_INPUT, VIDEO_INPUT_ID, "1"},
      {"register update", [] { return UpdateWebDB(LUMINANCE, 120, COLOR_SPACE_ID); }, LUMINANCE, COLOR_SPACE_ID, "120"},
  };
  for (int heldMs : {50, 500}) {
    for (const Writer& w : writers) {
      SCOPED_TRACE(std::string(w.name) + " held " + std::to_string(heldMs) + " ms");
      Hold(0);
      int rc = -1;
      std::thread t([&] { rc = w.write(); });
      ASSERT_TRUE(WaitBusy());
      std::this_thread::sleep_for(std::chrono::milliseconds(heldMs));
      EXPECT_EQ(HeldValue(w.reg, w.group), w.after == "1" ? "2" : "200");
      ReleaseHolder();
      t.join();
      MivarSetDbBusyObserver(nullptr);
      EXPECT_EQ(rc, SQLITE_DONE);
      EXPECT_EQ(MivarPendingSettingsWrites(), 0u);
      EXPECT_EQ(Value(w.reg, w.group), w.after);
      Restore();
    }
  }
}

TEST_F(BusyTest, LockOutlivingTheBoundKeepsTheWritePendingUntilItGoes) {
  for (const BusyCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    Hold(0);
    EXPECT_EQ(c.write(), c.busyCode);
    EXPECT_GT(BusySeen(), 0);
    EXPECT_GE(MivarPendingSettingsWrites(), 1u);
    // The database still holds the old value; the lock is still held.
    EXPECT_FALSE(MivarWaitPendingSettingsWritten(20));
    ReleaseHolder();
    ASSERT_TRUE(MivarWaitPendingSettingsWritten(30000));
    MivarSetDbBusyObserver(nullptr);
    EXPECT_EQ(c.read(*this), c.after);
    Restore();
  }
}

// A reader in the middle of its read, as a provider is just after the
// engine's reply: the engine's state written back unchanged neither waits for
// it nor makes it wait; a change still does.
TEST_F(BusyTest, AnUnchangedEngineStateTakesNoLockFromAReader) {
  ASSERT_EQ(Status(MIVAR_STATE), "0");
  Hold(0, "BEGIN; SELECT count(*) FROM StatusTable;");
  EXPECT_EQ(UpdateStatusDB(MIVAR_STATE, 0), SQLITE_DONE);
  EXPECT_EQ(BusySeen(), 0);
  EXPECT_EQ(MivarPendingSettingsWrites(), 0u);
  EXPECT_EQ(UpdateStatusDB(MIVAR_STATE, 5), SQLITE_BUSY);
  EXPECT_GT(BusySeen(), 0);
  ReleaseHolder();
  ASSERT_TRUE(MivarWaitPendingSettingsWritten(30000));
  MivarSetDbBusyObserver(nullptr);
  EXPECT_EQ(Status(MIVAR_STATE), "5");
}

TEST_F(BusyTest, WritesWhilePendingDoNotWaitAndTheNewestValueWins) {
  Hold(0);
  EXPECT_EQ(UpdateWebDB(LUMINANCE, 99, COLOR_SPACE_ID), SQLITE_BUSY);
  ASSERT_EQ(MivarPendingSettingsWrites(), 1u);
  // The engine keeps serving: later writes are kept at once, without waiting.
  {
    std::lock_guard<std::mutex> lock(gBusyLock);
    gBusySeenByTest = 0;
  }
  auto report = Bytes(2).u8(0, 1).u8(1, 0).As<TesmarVideoSourceInfo>();
  EXPECT_EQ(UpdateVideoSourceInfoInMonitorDB(&report), SQLITE_BUSY);
  EXPECT_EQ(UpdateWebDB(LUMINANCE, 98, COLOR_SPACE_ID), SQLITE_BUSY);
  EXPECT_EQ(UpdateStatusDB(MIVAR_STATE, 3), SQLITE_BUSY);
  EXPECT_EQ(MivarPendingSettingsWrites(), 4u);  // luminance, two video rows, status
  {
    std::lock_guard<std::mutex> lock(gBusyLock);
    EXPECT_EQ(gBusySeenByTest, 0);
  }
  // The daemon reads what it wrote.
  char text[MIVAR_SETTING_TEXT_LEN] = {0};
  ASSERT_EQ(RetrieveMivarSettingsDB(LUMINANCE, COLOR_SPACE_ID, text, sizeof(text)), 0);
  EXPECT_STREQ(text, "98");
  EXPECT_EQ(HeldValue(LUMINANCE, COLOR_SPACE_ID), "200");
  ReleaseHolder();
  ASSERT_TRUE(MivarWaitPendingSettingsWritten(30000));
  EXPECT_EQ(Value(LUMINANCE, COLOR_SPACE_ID), "98");
  EXPECT_EQ(Value(VIDEO_INPUT, VIDEO_INPUT_ID), "1");
  EXPECT_EQ(Value(AUTO_SWITCH_STATUS, VIDEO_INPUT_ID), "0");
  EXPECT_EQ(Status(MIVAR_STATE), "3");
  EXPECT_EQ(Settings().size(), static_cast<size_t>(MIVAR_MONITOR_SETTINGS_ROWS));
  // Written: the next write goes straight through.
  EXPECT_EQ(UpdateWebDB(LUMINANCE, 97, COLOR_SPACE_ID), SQLITE_DONE);
  EXPECT_EQ(Value(LUMINANCE, COLOR_SPACE_ID), "97");
}

// Inserts and whole preset rows kept pending while another holds the write
// lock (readers may still read): the daemon reads them as they will be stored,
// the newest write of a row wins, and a preset whose row is still to be
// inserted counts as stored.
TEST_F(BusyTest, PendingInsertsAndPresetRowsReadAsTheyWillBeStored) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(DbPath().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DELETE FROM colorspacedetails WHERE PresetNumber = 5", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  ASSERT_EQ(MivarPresetsWithoutRows(), (std::vector<int>{5}));
  Hold(0, "BEGIN IMMEDIATE");
  EXPECT_EQ(InsertWebDBString(NEXT_4K, "on", QUICK_ACTION_ID, "extra"), SQLITE_BUSY);
  EXPECT_EQ(UpdateWebDBString(NEXT_4K, "off", QUICK_ACTION_ID), SQLITE_BUSY);
  ColorSpaceDB missing = Preset(kPresets[5]);
  EXPECT_EQ(UpdateColorSpaceDB(&missing), SQLITE_BUSY);
  EXPECT_TRUE(MivarPresetsWithoutRows().empty());
  // Preset 3 is the active one: an older luminance gives way to the whole row,
  // a newer one goes into it.
  ColorSpaceDB active = Preset(kPresets[3]);
  active.GammaValue = 18;
  active.RedX = 708;
  std::memcpy(active.PresetName, "Custom\0", 7);
  EXPECT_EQ(UpdateLuminanceColorspaceDB(55, 3), SQLITE_BUSY);
  EXPECT_EQ(UpdateColorSpaceDB(&active), SQLITE_BUSY);
  EXPECT_EQ(UpdateLuminanceColorspaceDB(91, 3), SQLITE_BUSY);

  struct Reads {
    std::string next4k, name, redX;
    int luminance = -1;
    ColorSpacePresets loaded{};
    bool operator==(const Reads& o) const {
      return next4k == o.next4k && name == o.name && redX == o.redX && luminance == o.luminance &&
             std::memcmp(&loaded, &o.loaded, sizeof(loaded)) == 0;
    }
  };
  auto read = [] {
    Reads r;
    char text[MIVAR_SETTING_TEXT_LEN] = {0};
    if (RetrieveMivarSettingsDB(NEXT_4K, QUICK_ACTION_ID, text, sizeof(text)) == 0) r.next4k = text;
    if (RetrieveColorspaceName(3, text, sizeof(text)) == 0) r.name = text;
    if (RetrievePrimariesfromColorspaceDB(RED_PRIMARY_X, text, sizeof(text)) == 0) r.redX = text;
    RetrieveLuminanceColorspaceDB(&r.luminance, 3);
    std::memset(&sCalibrationParams.sColorSpacePresets, 0, sizeof(sCalibrationParams.sColorSpacePresets));
    RetrieveColorSpacePreset(3, &sCalibrationParams.sColorSpacePresets);
    r.loaded = sCalibrationParams.sColorSpacePresets;
    return r;
  };
  const Reads pending = read();
  EXPECT_EQ(pending.next4k, "off");
  EXPECT_EQ(pending.name, "Custom");
  EXPECT_EQ(pending.redX, "0.708");
  EXPECT_EQ(pending.luminance, 91);
  EXPECT_EQ(pending.loaded.GammaValue, 18);
  EXPECT_EQ(pending.loaded.RedXY.x, 708);
  EXPECT_EQ(PresetLuminance(3), "100") << "not written yet";

  ReleaseHolder();
  ASSERT_TRUE(MivarWaitPendingSettingsWritten(30000));
  MivarSetDbBusyObserver(nullptr);
  EXPECT_TRUE(read() == pending) << "read back from the file as they were read pending";
  EXPECT_EQ(Query(DbPath(), "SELECT count(*) FROM monitorsettings WHERE RegisterId = 151"), (Table{{"1"}}));
  EXPECT_EQ(Query(DbPath(), "SELECT rowid, PresetNumber, PresetName FROM colorspacedetails WHERE PresetNumber = 5"),
            (Table{{"6", "5", "DCI-P3"}}));
}

// Readers holding a shared lock while the daemon writes (the providers, the
// web application, an end-to-end poll): the write waits for them and lands.
TEST_F(BusyTest, ReadersPollingWithLocksNeverCostAWrite) {
  std::atomic<bool> stop{false};
  std::thread poller([&] {
    while (!stop.load()) {
      sqlite3* db = nullptr;
      sqlite3_open_v2(DbPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
      sqlite3_exec(db, "BEGIN; SELECT count(*) FROM monitorsettings; SELECT * FROM monitorsettings; COMMIT", nullptr,
                   nullptr, nullptr);
      sqlite3_close(db);
    }
  });
  for (int v = 1; v <= 200; ++v) UpdateWebDB(LUMINANCE, v, COLOR_SPACE_ID);
  stop = true;
  poller.join();
  ASSERT_TRUE(MivarWaitPendingSettingsWritten(30000));
  EXPECT_EQ(Value(LUMINANCE, COLOR_SPACE_ID), "200");
}

}  // namespace
}  // namespace storetest
