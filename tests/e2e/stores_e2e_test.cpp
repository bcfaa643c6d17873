// The settings database against a busy reader and a silent scaler, end to
// end: the real daemon, the simulated monitor, a second SQLite connection
// holding the database as the web application may.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "E2eHarness.h"
#include "GoldenSettings.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

bool StoresUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return cond();
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class Stores : public Rig {
 protected:
  void TearDown() override {
    Release();
    if (sim_ > 0) {
      auto v = SimViolations();
      EXPECT_TRUE(v.empty()) << "first violation: " << (v.empty() ? "" : v.front());
    }
    Rig::TearDown();
  }
  std::string Db() { return root_.At("/home/divudazorivEdo/tmpfs/mivarsettings.db"); }
  // The web application's side: the whole database held, readers included.
  void HoldExclusive() {
    ASSERT_EQ(sqlite3_open_v2(Db().c_str(), &holder_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  void Release() {
    if (!holder_) return;
    sqlite3_exec(holder_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(holder_);
    holder_ = nullptr;
  }
  std::string HeldRow(int reg, int group) {
    sqlite3_stmt* st = nullptr;
    std::string sql = "SELECT RegisterValue FROM monitorsettings WHERE RegisterId = " + std::to_string(reg) +
                      " AND GroupId = " + std::to_string(group);
    EXPECT_EQ(sqlite3_prepare_v2(holder_, sql.c_str(), -1, &st, nullptr), SQLITE_OK);
    std::string v = "<none>";
    if (sqlite3_step(st) == SQLITE_ROW) v = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return v;
  }
  sqlite3* holder_ = nullptr;

 public:
  // For the cases' own steps.
  using Rig::Control;
  using Rig::Request;
  using Rig::Row;
  using Rig::Settings;
  using Rig::SimRegister;
  using Rig::Web;
};

// The database held far longer than the daemon's busy bound (2 s, 0.4 s at
// the rig's scale): a change on the monitor's menu and a web set request are
// kept pending, the engine answers meanwhile, and both land once it is free.
TEST_F(Stores, WritesOutlastingABusyDatabaseAreKeptAndWrittenOnceItIsFree) {
  StartSimulator();
  StartDaemon();
  WaitUntilServing();
  ASSERT_EQ(Row(26, 1), "1");
  const size_t kept = DaemonLogCount("update kept pending");

  HoldExclusive();
  // From the scaler: the menu's auto switch turned off.
  ASSERT_TRUE(Control("setreg 1 26 0"));
  ASSERT_TRUE(WaitForDaemonLog("update kept pending", kept, 60s)) << DaemonLog();
  // From the web application: the luminance, while the lock still stands.
  Record reply;
  ASSERT_TRUE(Request(SetRequest(0, {{0, 140}}, 1, 3), &reply, 60s)) << "the engine keeps serving";
  EXPECT_EQ(reply.Status(), 0);
  EXPECT_EQ(SimRegister(0, 0), "140");
  ASSERT_TRUE(Request(GetRequest(1), &reply, 60s));
  EXPECT_EQ(reply.Status(), 0);
  // Nothing reached the file yet.
  EXPECT_EQ(HeldRow(26, 1), "1");
  EXPECT_NE(HeldRow(0, 0), "140");
  const size_t written = DaemonLogCount("Pending updates written");
  Release();

  ASSERT_TRUE(WaitForDaemonLog("Pending updates written", written, 60s)) << DaemonLog();
  EXPECT_EQ(Row(26, 1), "0");
  EXPECT_EQ(Row(0, 0), "140");
  EXPECT_EQ(DaemonLogCount("Database update query failed"), 0u) << DaemonLog();
}

// The row of the MAC address holds that of the rig's eth0, as text.
TEST_F(Stores, TheMacAddressRowIsTheInterfaces) {
  StartSimulator();
  StartDaemon();
  WaitUntilServing();
  EXPECT_TRUE(StoresUntil([&] { return Row(90, 4) == "02:1b:7a:30:00:01"; }, 30s)) << Row(90, 4);
}

// Polls that hold read locks while they wait for the daemon's writes (as the
// providers and the web pages read): every write lands.
TEST_F(Stores, PollsHoldingReadLocksNeverCostTheDaemonAWrite) {
  StartSimulator();
  StartDaemon();
  WaitUntilServing();
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) Settings("SELECT * FROM monitorsettings");
  });
  for (int v = 101; v <= 130; ++v) {
    SCOPED_TRACE(v);
    ASSERT_TRUE(Control("setreg 0 0 " + std::to_string(v)));
    ASSERT_TRUE(StoresUntil([&] { return Row(0, 0) == std::to_string(v); }, 30s)) << Row(0, 0);
  }
  stop = true;
  reader.join();
  EXPECT_EQ(DaemonLogCount("Database update query failed"), 0u);
}

// The scaler stays silent for a group through the three start-up rounds: the
// daemon asks again after them, and the reports insert the group's rows at
// their places; the group then works as any other.
struct SilentGroup {
  const char* name;
  int group;
  const char* silence;  // the simulator's script: every start-up request unanswered
  const char* countSql;
  const char* complete;  // countSql's answer once the group has its rows
  const char* orderSql;
  std::string (*order)();  // orderSql's answer after a complete start-up
  void (*then)(Stores& t);
};

void PrintTo(const SilentGroup& c, std::ostream* os) { *os << c.name; }

std::string GoldenOrder() {
  std::string want;
  for (const auto& r : storetest::GoldenSettings("")) want += r[0] + "|" + r[2] + "|" + r[3] + "\n";
  return want;
}

const SilentGroup kSilentGroups[] = {
    {"PipSettings", 3, "never 7 3 3", "SELECT count(*) FROM monitorsettings", "108\n",
     "SELECT RegisterId, GroupId, GroupName FROM monitorsettings ORDER BY rowid", GoldenOrder,
     [](Stores& t) {
       EXPECT_EQ(t.Row(52, 3), t.SimRegister(3, 52));
       Record reply;
       ASSERT_TRUE(t.Request(GetRequest(3), &reply));
       EXPECT_EQ(reply.Status(), 0);
       ASSERT_TRUE(t.Control("setreg 3 50 1"));
       EXPECT_TRUE(StoresUntil([&] { return t.Row(50, 3) == "1"; }, 30s)) << t.Row(50, 3);
     }},
    // Seven presets, each asked for three times.
    {"ColourSpacePresets", 12, "never 7 12 21", "SELECT count(*) FROM colorspacedetails", "7\n",
     "SELECT rowid, PresetNumber FROM colorspacedetails ORDER BY rowid",
     [] { return std::string("1|0\n2|1\n3|2\n4|3\n5|4\n6|5\n7|6\n"); },
     [](Stores& t) {
       // The web application selects a preset: the daemon reads its name for
       // the activity log.
       Record reply;
       ASSERT_TRUE(t.Request(SetRequest(0, {{1, 5}}, 1, 3), &reply));
       EXPECT_EQ(reply.Status(), 0);
       EXPECT_TRUE(StoresUntil(
           [&] {
             return t.Web("SELECT RecentUpdates FROM RecentActivity")
                        .find("ColorSpaceValue has been updated to DCI-P3.") != std::string::npos;
           },
           30s))
           << t.Web("SELECT RecentUpdates FROM RecentActivity");
     }},
};

class SilentAtStartUp : public Stores, public ::testing::WithParamInterface<SilentGroup> {};

TEST_P(SilentAtStartUp, TheGroupIsAskedAgainAndGetsItsRowsAtTheirPlaces) {
  const SilentGroup& c = GetParam();
  StartSimulator();
  ASSERT_TRUE(Control(c.silence));
  StartDaemon();
  WaitUntilServing();
  ASSERT_TRUE(StoresUntil([&] { return Settings(c.countSql) == c.complete; }, 60s))
      << Settings(c.countSql) << Settings(c.orderSql) << DaemonLog();
  EXPECT_GE(DaemonLogCount("group " + std::to_string(c.group) + " asked again"), 1u);
  EXPECT_EQ(Settings(c.orderSql), c.order());
  c.then(*this);
}

INSTANTIATE_TEST_SUITE_P(Stores, SilentAtStartUp, ::testing::ValuesIn(kSilentGroups),
                         [](const ::testing::TestParamInfo<SilentGroup>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// The web application's account owns the profile database: a view in place
// of a table the daemon reads at start-up, one that never yields a row, is
// not copied into the web database. The daemon starts, says why in its log,
// and serves its first requests; the web database stays without tables.
TEST_F(Stores, AProfileDatabaseWithAnEndlessViewDoesNotStopTheStartUp) {
  const std::string profile = root_.At("/home/ostrelWeb/htdocs/webpy-app/vireon/tavixprofile.db");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(profile.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  char* err = nullptr;
  const int rc = sqlite3_exec(db,
                              "DROP TABLE tbl_datetime; CREATE VIEW tbl_datetime AS WITH RECURSIVE r(x) AS "
                              "(SELECT 1 UNION ALL SELECT x + 1 FROM r) SELECT 0 AS Status, 'UTC' AS timezone, "
                              "'24-hour' AS timeformat, 'MM/DD/YY' AS dateformat, 1 AS date, 1 AS month, "
                              "'2026' AS year, '10:00' AS time FROM r WHERE x < 0",
                              nullptr, nullptr, &err);
  const std::string message = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message;

  StartSimulator();
  StartDaemon();
  Record reply;
  ASSERT_TRUE(Request(GetRequest(9), &reply, std::chrono::seconds(120))) << "no reply to the first request";
  EXPECT_EQ(reply.Status(), 0);
  ASSERT_TRUE(Request(SetRequest(0, {{0, 120}}), &reply));
  EXPECT_EQ(reply.Status(), 0);
  EXPECT_TRUE(StoresUntil([&] { return Row(0, 0) == "120"; }, 30s));
  EXPECT_GE(DaemonLogCount("profile database holds more than plain tables (view tbl_datetime)"), 1u);
  EXPECT_EQ(Web("SELECT count(*) FROM sqlite_master"), "0\n");
}

}  // namespace
}  // namespace e2e
