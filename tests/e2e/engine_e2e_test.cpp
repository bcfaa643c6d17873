// MIVArApp end to end: start-up, the set and get roads, busy replies, the
// boot-bank and interrupted-update checks, the factory reset, the web database
// restore and the activity ring, against the simulated monitor.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "E2eHarness.h"
#include "GoldenSettings.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

class Engine : public Rig {
 protected:
  void Boot() {
    StartSimulator();
    StartDaemon();
    WaitUntilServing();
  }
  void TearDown() override {
    if (sim_ > 0) {
      auto v = SimViolations();
      EXPECT_TRUE(v.empty()) << "first violation: " << (v.empty() ? "" : v.front());
    }
    Rig::TearDown();
  }
  // Index of the first message starting with prefix at or after from; -1 none.
  static int Find(const std::vector<std::string>& m, const std::string& prefix, int from = 0) {
    for (size_t i = static_cast<size_t>(from); i < m.size(); ++i)
      if (m[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    return -1;
  }
  void WriteMtd(const std::string& dev, const void* data, size_t len) {
    PutMtd(dev, std::string(static_cast<const char*>(data), len));
  }
  std::vector<unsigned char> ReadMtd(const std::string& dev, size_t len) {
    std::ifstream f(root_.At(dev), std::ios::binary);
    std::vector<unsigned char> b(len);
    f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(len));
    return b;
  }
  static int32_t Le32(const unsigned char* p) {
    return static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
  }
};

TEST_F(Engine, StartUpOrderAsTheSimulatorSeesIt) {
  Boot();
  auto m = SimMessages();
  int bank = Find(m, "06FF010016");  // OSD (1, 22): which firmware the scaler runs
  int relay = Find(m, "0BFF0D00");   // (13, 0): self-test results and MAC check
  ASSERT_GE(bank, 0);
  ASSERT_GT(relay, bank);
  // Erased self-test record (0xFF results) and a MAC that passed the check (1).
  EXPECT_EQ(m[static_cast<size_t>(relay)], "0BFF0D00FFFFFFFFFF01");
  int last = relay;
  for (const char* group : {"05FF0700", "05FF0701", "05FF0702", "05FF0703", "05FF0704", "05FF0705", "05FF0706",
                            "05FF0707", "05FF0708", "05FF0709", "05FF070A", "05FF070F"}) {
    int at = Find(m, group, last);
    ASSERT_GT(at, last) << "group request " << group;
    last = at;
  }
  for (int preset = 0; preset <= 6; ++preset) {
    char hex[16];
    std::snprintf(hex, sizeof(hex), "06FF070C%02X", preset);
    int at = Find(m, hex, last);
    ASSERT_GT(at, last) << "preset " << preset;
    last = at;
  }
  int ip = Find(m, "10FF0C00", last);  // (12, 0): address and MAC
  ASSERT_GT(ip, last);
  EXPECT_GT(Find(m, "05FF0D01", ip), ip);  // (13, 1): self-test query
}

TEST_F(Engine, SettingsDatabaseAfterStartUp) {
  Boot();
  // Same rows, order and labels as the store's golden first fill; the values
  // are the simulated monitor's.
  std::string rows = Settings("SELECT RegisterId, GroupId, GroupName FROM monitorsettings ORDER BY rowid");
  std::string want;
  for (const auto& r : storetest::GoldenSettings("")) want += r[0] + "|" + r[2] + "|" + r[3] + "\n";
  EXPECT_EQ(rows, want);
  EXPECT_EQ(Settings("SELECT RegisterValue FROM monitorsettings WHERE RegisterId = 0 AND GroupId = 0"),
            SimRegister(0, 0) + "\n");
  EXPECT_EQ(Settings("SELECT RegisterId, RegisterValue, Status FROM StatusTable ORDER BY rowid"),
            "0|MivarState|0\n1|FWU Status|0\n");
  EXPECT_EQ(Settings("SELECT PresetNumber FROM colorspacedetails ORDER BY rowid"), "0\n1\n2\n3\n4\n5\n6\n");
}

TEST_F(Engine, SetRoadAcceptedRefusedAndSilent) {
  Boot();
  Record reply;
  ASSERT_TRUE(Request(SetRequest(0, {{0, 140}}, 1, 7), &reply));
  EXPECT_EQ(reply.Status(), 0);
  EXPECT_EQ(reply.seq, 7);
  EXPECT_EQ(reply.count, 1);
  EXPECT_EQ(reply.entry[0].reg, 0);
  EXPECT_EQ(reply.entry[0].Value(), 140);
  EXPECT_EQ(SimRegister(0, 0), "140");
  EXPECT_EQ(Settings("SELECT RegisterValue FROM monitorsettings WHERE RegisterId = 0 AND GroupId = 0"), "140\n");
  EXPECT_NE(Web("SELECT RecentUpdates FROM RecentActivity").find("Luminance has been changed to 140 cd/m2."),
            std::string::npos);

  ASSERT_TRUE(Control("refuse 5"));
  ASSERT_TRUE(Request(SetRequest(0, {{0, 150}}, 7), &reply));
  EXPECT_EQ(reply.Status(), 5) << "the scaler's refusal reaches the requester";
  EXPECT_EQ(Settings("SELECT RegisterValue FROM monitorsettings WHERE RegisterId = 0 AND GroupId = 0"), "140\n");

  ASSERT_TRUE(Control("silence 1"));
  ASSERT_TRUE(Request(SetRequest(0, {{0, 160}}, 7), &reply));
  EXPECT_EQ(reply.Status(), 2) << "no answer within 5 s";
  // A set needs the engine (a get is answered from the stored values even
  // while it is busy).
  ASSERT_TRUE(Request(SetRequest(0, {{0, 170}}, 7), &reply));
  EXPECT_EQ(reply.Status(), 0) << "and the engine is idle again";
  EXPECT_EQ(SimRegister(0, 0), "170");
}

TEST_F(Engine, GetRoadRefreshesTheGroup) {
  Boot();
  // A change on the monitor's menu that the daemon has not been told about:
  // silence the notification, then a get request reads the group again.
  ASSERT_TRUE(Control("silence 1"));
  ASSERT_TRUE(Control("setreg 1 26 0"));
  Record reply;
  ASSERT_TRUE(Request(GetRequest(1), &reply));
  EXPECT_EQ(reply.Status(), 0);
  EXPECT_EQ(Settings("SELECT RegisterValue FROM monitorsettings WHERE RegisterId = 26"), "0\n");
  // A group outside the table is refused at once.
  ASSERT_TRUE(Request(GetRequest(40), &reply));
  EXPECT_NE(reply.Status(), 0);
}

TEST_F(Engine, BusyRepliesGoToEachRequestersQueue) {
  Boot();
  // The scaler enters its fake sleep: the engine is busy until it wakes.
  ASSERT_NO_FATAL_FAILURE(HoldEngineAsleep());
  Record reply;
  ASSERT_TRUE(Request(SetRequest(0, {{0, 90}}, 7), &reply));
  EXPECT_EQ(reply.Status(), 0xFF);
  ASSERT_TRUE(Request(GetRequest(0, 1), &reply));
  EXPECT_EQ(reply.Status(), 0) << "a get while busy reads the stored values";
  ASSERT_TRUE(Request(Command(14, 1), &reply));
  EXPECT_EQ(reply.Status(), 0xFF);
  Record stray;
  EXPECT_FALSE(ReplyOn(1, &stray, 200ms)) << "exactly one reply per request";

  ASSERT_NO_FATAL_FAILURE(WakeEngine());
  ASSERT_TRUE(Request(SetRequest(0, {{0, 90}}, 7), &reply));
  EXPECT_EQ(reply.Status(), 0);
}

TEST_F(Engine, ScalerInFactoryFirmwareWithBankASelectsTheFactoryImage) {
  const unsigned char bankA = 0;
  WriteMtd("/dev/mtd8", &bankA, 1);
  StartSimulator();
  ASSERT_TRUE(Control("osd 1 22 0"));  // "running the factory firmware"
  StartDaemon();
  EXPECT_EQ(WaitDaemonExit(120s), 100) << "reboot -nf";
  EXPECT_EQ(ReadMtd("/dev/mtd8", 1)[0], 0xFF);
  EXPECT_NE(Commands().find("reboot -nf"), std::string::npos);
}

TEST_F(Engine, InterruptedUpdateFallsBackToTheFactoryVersions) {
  struct {
    int32_t state, previousBank, calibration;
    unsigned char main[48], factory[48];
    int32_t hardware;
  } __attribute__((packed)) rec;
  std::memset(&rec, 0, sizeof(rec));
  rec.state = 3;  // the bank was being written
  rec.main[0] = 9;
  rec.factory[0] = 2;
  rec.factory[4] = 1;
  std::memcpy(rec.factory + 8, "AB1", 4);
  WriteMtd("/dev/mtd9", &rec, sizeof(rec));
  const unsigned char bankA = 0;  // booted from bank A: no bank change due
  WriteMtd("/dev/mtd8", &bankA, 1);
  Boot();
  auto m = SimMessages();
  EXPECT_GE(Find(m, "06FF010013"), 0) << "OSD (1, 19)";
  auto after = ReadMtd("/dev/mtd9", 112);
  EXPECT_EQ(Le32(after.data()), 0) << "FWU_READY";
  EXPECT_EQ(0, std::memcmp(after.data() + 12, rec.factory, 48)) << "current versions = factory versions";
}

TEST_F(Engine, OtherInterruptedStatesShowTheFailure) {
  int32_t state = 2;  // validation in progress
  WriteMtd("/dev/mtd9", &state, sizeof(state));
  Boot();
  EXPECT_GE(Find(SimMessages(), "06FF010007"), 0) << "OSD (1, 7)";
  EXPECT_EQ(Le32(ReadMtd("/dev/mtd9", 4).data()), 0);
}

TEST_F(Engine, FactoryResetFromTheWebApplication) {
  Boot();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(root_.At("/home/divudazorivEdo/tmpfs/Web/tavixweb.db").c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);  // the daemon may be writing
  ASSERT_EQ(sqlite3_exec(db,
                         "INSERT INTO tbl_users VALUES (2, 0, 7, 'guest', 'pw');"
                         "UPDATE tbl_users SET password = 'changed' WHERE username = 'Admin';",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  Record reply;
  ASSERT_TRUE(Request(Command(9, 1), &reply));
  EXPECT_EQ(reply.Status(), 0);
  EXPECT_EQ(reply.entry[0].reg, 11);
  EXPECT_EQ(WaitDaemonExit(60s), 101) << "poweroff";
  EXPECT_EQ(Web("SELECT username, password FROM tbl_users"), "Admin|Velmorisca\n");
  EXPECT_EQ(Web("SELECT webSetupCompleted FROM tbl_websetup"), "0\n");
  EXPECT_EQ(Web("SELECT COUNT(*) FROM RecentActivity"), "0\n");
  std::string log = Commands();
  EXPECT_LT(log.find("httpd -k stop"), log.find("poweroff"));
}

TEST_F(Engine, WebDatabaseWithAnotherSchemaIsRestored) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(root_.At("/home/divudazorivEdo/tmpfs/Web/tavixweb.db").c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);  // the daemon may be writing
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE tbl_users (privilegeid NUMERIC, createdat NUMERIC, userid INTEGER PRIMARY "
                         "KEY, username TEXT, password TEXT);"
                         "CREATE TABLE tbl_websetup (id INTEGER PRIMARY KEY,webSetupCompleted NUMERIC);"
                         "CREATE TABLE marker (x);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  Boot();
  EXPECT_EQ(Web("SELECT COUNT(*) FROM sqlite_master WHERE name = 'marker'"), "0\n");
  EXPECT_EQ(Web("SELECT sql FROM sqlite_master WHERE name = 'tbl_websetup'"),
            "CREATE TABLE tbl_websetup (id INTEGER PRIMARY KEY, webSetupCompleted NUMERIC)\n");
  EXPECT_EQ(Web("SELECT username FROM tbl_users WHERE userid = 1"), "Admin\n");
}

TEST_F(Engine, ActivityRingKeepsTheTenLatest) {
  Boot();
  Record reply;
  for (int i = 0; i < 11; ++i) {
    ASSERT_TRUE(Request(SetRequest(0, {{0, static_cast<int16_t>(100 + i)}}), &reply));
    ASSERT_EQ(reply.Status(), 0);
  }
  EXPECT_EQ(Web("SELECT COUNT(*) FROM RecentActivity"), "10\n");
  EXPECT_EQ(Web("SELECT RecentUpdates FROM RecentActivity WHERE RegisterId = 9"),
            "Luminance has been changed to 110 cd/m2.\n");
  EXPECT_EQ(Web("SELECT RecentUpdates FROM RecentActivity WHERE RegisterId = 0"),
            "Luminance has been changed to 101 cd/m2.\n");
}

}  // namespace
}  // namespace e2e
