// Busy handling: a second connection holds the database with BEGIN EXCLUSIVE
// (as the web application may); every write retries at most seven times and
// loses nothing when the lock goes within that bound.
#include <functional>

#include "StoreFixtures.h"

namespace storetest {
namespace {

// The other process's connection holding the write lock.
sqlite3* gHolder = nullptr;
int gBusySeen = 0;
int gReleaseAt = 0;  // 0: never

void ReleaseHolder() {
  if (!gHolder) return;
  sqlite3_exec(gHolder, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(gHolder);
  gHolder = nullptr;
}

void OnBusy(int attempt) {
  ++gBusySeen;
  // Each row's write counts its own attempts.
  EXPECT_EQ(attempt, (gBusySeen - 1) % MIVAR_DB_BUSY_ATTEMPTS + 1);
  if (attempt == gReleaseAt) ReleaseHolder();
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
    StoreTest::TearDown();
  }
  // EXCLUSIVE keeps even the schema from us (busy while preparing);
  // IMMEDIATE lets us prepare and makes the step busy.
  void Hold(int releaseAt, const char* begin = "BEGIN EXCLUSIVE") {
    ASSERT_EQ(sqlite3_open_v2(DbPath().c_str(), &gHolder, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(gHolder, begin, nullptr, nullptr, nullptr), SQLITE_OK);
    gBusySeen = 0;
    gReleaseAt = releaseAt;
    MivarSetDbBusyObserver(OnBusy);
  }

 public:
  std::string Status(int row) {
    return Query(DbPath(), "SELECT Status FROM StatusTable WHERE RegisterId = " + std::to_string(row))[0][0];
  }
  std::string PresetLuminance(int preset) {
    return Query(DbPath(), "SELECT Luminance FROM colorspacedetails WHERE PresetNumber = " + std::to_string(preset))[0][0];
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
  int busyCode;  // result when the lock outlived the attempts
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
       [](BusyTest& t) { return t.Value(PIP_ON_OFF, QUICK_ACTION_ID); }, "<0 rows>", "1", 0, -1},
      {"InsertWebDBString", [] { return InsertWebDBString(NEXT_4K, "on", QUICK_ACTION_ID, "extra"); },
       [](BusyTest& t) { return t.Value(NEXT_4K, QUICK_ACTION_ID); }, "<0 rows>", "on", 101, 5},
      {"UpdateStatusDB", [] { return UpdateStatusDB(FWU_STATUS, 3); },
       [](BusyTest& t) { return t.Status(FWU_STATUS); }, "0", "3", 101, 5},
      {"UpdateLuminanceColorspaceDB", [] { return UpdateLuminanceColorspaceDB(222, 4); },
       [](BusyTest& t) { return t.PresetLuminance(4); }, "100", "222", 101, 5},
      {"UpdateColorSpaceDetails", [] { ColorSpaceDB r = Preset(kPresets[4]); r.Luminance = 201; return UpdateColorSpaceDetails(r); },
       [](BusyTest& t) { return t.PresetLuminance(4); }, "100", "201", 0, -1},
      {"group writer", [] { auto v = Bytes(2).u8(0, 0).u8(1, 1).As<TesmarVideoSourceInfo>(); return UpdateVideoSourceInfoInMonitorDB(&v); },
       [](BusyTest& t) { return t.Value(VIDEO_INPUT, VIDEO_INPUT_ID); }, "2", "0", 101, 5},
  };
}

TEST_F(BusyTest, LockReleasedWithinTheBoundLosesNothing) {
  for (const char* begin : {"BEGIN EXCLUSIVE", "BEGIN IMMEDIATE"}) {
    for (int releaseAt : {1, 3, 6}) {
      for (const BusyCase& c : Cases()) {
        SCOPED_TRACE(std::string(c.name) + " " + begin + " released after attempt " + std::to_string(releaseAt));
        if (c.before != "<0 rows>") {
          ASSERT_EQ(c.read(*this), c.before);
        }
        Hold(releaseAt, begin);
        EXPECT_EQ(c.write(), c.doneCode);
        EXPECT_EQ(gBusySeen, releaseAt);
        MivarSetDbBusyObserver(nullptr);
        EXPECT_EQ(c.read(*this), c.after);
        Restore();
      }
    }
  }
}

TEST_F(BusyTest, LockOutlivingSevenAttemptsDropsTheWrite) {
  for (const BusyCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    Hold(0);
    EXPECT_EQ(c.write(), c.busyCode);
    // The group writer stores two rows: seven attempts each.
    int rows = std::string(c.name) == "group writer" ? 2 : 1;
    EXPECT_EQ(gBusySeen, rows * MIVAR_DB_BUSY_ATTEMPTS);
    MivarSetDbBusyObserver(nullptr);
    ReleaseHolder();
    EXPECT_EQ(c.read(*this), c.before);
    Restore();
  }
}

}  // namespace
}  // namespace storetest
