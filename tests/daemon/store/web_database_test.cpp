// The daemon's upkeep of the web databases on real SQLite files under a root.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <atomic>
#include <filesystem>
#include <thread>
#include <regex>
#include <string>
#include <vector>

#include "Bounded.h"
#include "MIVArWebDatabase.h"
#include "Past2038Clock.h"
#include "TempRoot.h"
#include "platform/paths.h"

namespace {

const char* const kProfileSchema =
    "CREATE TABLE RecentActivity (RegisterId integer NOT NULL PRIMARY KEY, RecentUpdates TEXT, Time TEXT);"
    "CREATE TABLE tbl_users (privilegeid NUMERIC, createdat NUMERIC, userid INTEGER PRIMARY KEY, username TEXT, "
    "password TEXT);"
    "CREATE TABLE tbl_ActivityTimeDetails (RegisterId INTEGER PRIMARY KEY, Day NUMERIC, Month NUMERIC, Year "
    "NUMERIC, Hours NUMERIC, Minutes NUMERIC, Seconds NUMERIC);"
    "CREATE TABLE tbl_websetup (id INTEGER PRIMARY KEY, webSetupCompleted NUMERIC);"
    "CREATE TABLE tbl_certificates(id INTEGER PRIMARY KEY,serialno text,commonname text,rsakey text);"
    "CREATE TABLE tbl_datetime (Status NUMERIC, timezone TEXT, timeformat TEXT, dateformat TEXT, date NUMERIC, "
    "month NUMERIC, year TEXT, time TEXT);"
    "CREATE TABLE tbl_wsidentify (Id INTEGER PRIMARY KEY, ProductVendor TEXT, ProductVersion TEXT);"
    "CREATE TABLE tbl_displaydetails (dispid INTEGER PRIMARY KEY, dispname TEXT, idassettag TEXT, location TEXT, "
    "deploy_date TEXT, deploy_month TEXT, deploy_year TEXT);"
    "INSERT INTO tbl_users VALUES (1, 0, 1, 'Admin', 'changed');"
    "INSERT INTO tbl_users VALUES (2, 0, 2, 'operator', 'op');"
    "INSERT INTO tbl_users VALUES (3, 0, 3, 'viewer', 'vw');"
    "INSERT INTO tbl_websetup VALUES (1, 1);"
    "INSERT INTO tbl_datetime VALUES (0, 'UTC', '24-hour', 'DD/MM/YY', 1, 1, '2026', '10:00');"
    "INSERT INTO tbl_wsidentify VALUES (1, 'Tavix', 'old');"
    "INSERT INTO tbl_displaydetails VALUES (1, 'Studio 4', 'TAG-0042', 'Grading room', '15', '6', '2015');";

void Exec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  std::string msg = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << msg;
}

std::vector<std::vector<std::string>> Query(const std::string& path, const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const unsigned char* t = sqlite3_column_text(st, c);
        row.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
      }
      rows.push_back(row);
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

class WebDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove(Profile());
    Exec(Profile(), kProfileSchema);
  }
  std::string Web() const { return root_.At(MIVAR_WEB_DB_PATH); }
  std::string Profile() const { return root_.At(MIVAR_PROFILE_DB_PATH); }
  void RestoreAtBoot() {
    for (int type : {1, 0, 3, 4, 5}) ValidateDatabaseDetail(type);
  }
  std::vector<std::string> ActivityTexts() {
    std::vector<std::string> out;
    for (auto& r : Query(Web(), "SELECT RegisterId, RecentUpdates FROM RecentActivity ORDER BY RegisterId"))
      out.push_back(r[0] + ":" + r[1]);
    return out;
  }
  mivartest::TempRoot root_;
};

}  // namespace

TEST_F(WebDatabase, FirstCheckAfterBootRestoresTheCopyAndTheOthersKeepIt) {
  ASSERT_FALSE(std::filesystem::exists(Web()));
  ValidateDatabaseDetail(DB_TABLE_USERS);
  ASSERT_TRUE(std::filesystem::exists(Web()));
  EXPECT_EQ(Query(Web(), "SELECT username FROM tbl_users WHERE userid = 1")[0][0], "Admin");
  // The copy and its folder belong to the peers' group (no such group here:
  // the daemon's own), never to everybody.
  struct stat st;
  ASSERT_EQ(stat(Web().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(st.st_gid, getegid());
  ASSERT_EQ(stat(std::filesystem::path(Web()).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 02770u);

  // A change in the copy survives the remaining checks: they find it in order.
  Exec(Web(), "INSERT INTO tbl_certificates VALUES (9, 'AA', 'marker', '2048');");
  for (int type : {0, 3, 4, 5}) ValidateDatabaseDetail(type);
  EXPECT_EQ(Query(Web(), "SELECT COUNT(*) FROM tbl_certificates")[0][0], "1");
}

TEST_F(WebDatabase, ASchemaDifferingByOneBlankIsReplaced) {
  RestoreAtBoot();
  Exec(Web(),
       "DROP TABLE tbl_websetup; CREATE TABLE tbl_websetup (id INTEGER PRIMARY KEY,  webSetupCompleted NUMERIC);"
       "INSERT INTO tbl_certificates VALUES (9, 'AA', 'marker', '2048');");
  RestoreAtBoot();
  EXPECT_EQ(Query(Web(), "SELECT COUNT(*) FROM tbl_certificates")[0][0], "0") << "copy taken afresh";
  EXPECT_EQ(Query(Web(), "SELECT sql FROM sqlite_master WHERE name = 'tbl_websetup'")[0][0],
            "CREATE TABLE tbl_websetup (id INTEGER PRIMARY KEY, webSetupCompleted NUMERIC)");
}

TEST_F(WebDatabase, ActivityLogKeepsTheTenLatest) {
  RestoreAtBoot();
  for (int i = 0; i < 3; ++i) CommitRecentActivity(0, 100 + i);
  EXPECT_EQ(ActivityTexts().back(), "2:Luminance has been changed to 102 cd/m2.");
  CommitRecentActivity(26, 1);
  EXPECT_EQ(ActivityTexts().size(), 4u);
  EXPECT_EQ(ActivityTexts().back(), "3:Auto Switch has been Enabled.");

  for (int i = 4; i < 10; ++i) CommitRecentActivity(0, 100 + i);
  ASSERT_EQ(ActivityTexts().size(), 10u);
  CommitRecentActivity(165, 2);
  auto texts = ActivityTexts();
  ASSERT_EQ(texts.size(), 10u);
  EXPECT_EQ(texts[0], "0:Luminance has been changed to 101 cd/m2.") << "entry 0 dropped, 1..9 shifted down";
  EXPECT_EQ(texts[2], "2:Auto Switch has been Enabled.");
  EXPECT_EQ(texts[9], "9:Firmware update has been successfully completed via USB.");
  // The time details follow the same numbers.
  EXPECT_EQ(Query(Web(), "SELECT COUNT(*) FROM tbl_ActivityTimeDetails")[0][0], "10");
  EXPECT_EQ(Query(Web(), "SELECT MAX(RegisterId) FROM tbl_ActivityTimeDetails")[0][0], "9");

  auto time = Query(Web(), "SELECT Time FROM RecentActivity WHERE RegisterId = 9")[0][0];
  EXPECT_TRUE(std::regex_match(time, std::regex(R"(\d\d/\d\d/\d\d-\d\d:\d\d:\d\d (AM|PM))"))) << time;
}

TEST_F(WebDatabase, MoreThanTenEntriesEmptyTheLog) {
  RestoreAtBoot();
  for (int i = 0; i < 11; ++i)
    Exec(Web(), "INSERT INTO RecentActivity VALUES (" + std::to_string(i) + ", 'old', 't');");
  CommitRecentActivity(166, 3);
  EXPECT_EQ(ActivityTexts(), std::vector<std::string>{"0:Lut upload was successfully completed."});
}

// The engine, the receiver and the jobs add entries at the same moment, beside
// the web application reading the log: both tables keep the same ten numbers,
// no entry is lost in between, and each thread's entries keep their order.
TEST_F(WebDatabase, EntriesAddedByThreadsAtOnceKeepTheLogWhole) {
  RestoreAtBoot();
  // The system's busy bound (2 s): the reader holds the log for microseconds.
  setenv("MIVAR_TIME_SCALE", "1", 1);
  platform::ReloadEnvironment();
  constexpr int kPerThread = 25;
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    Exec(Web(), "DELETE FROM RecentActivity; DELETE FROM tbl_ActivityTimeDetails;");
    std::atomic<bool> stop{false};
    std::thread reader([&] {
      while (!stop.load()) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(Web().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_exec(db, "BEGIN; SELECT * FROM RecentActivity; SELECT * FROM tbl_ActivityTimeDetails; COMMIT", nullptr,
                     nullptr, nullptr);
        sqlite3_close(db);
      }
    });
    std::vector<std::thread> writers;
    for (int t = 1; t <= 2; ++t)
      writers.emplace_back([t] {
        for (int i = 0; i < kPerThread; ++i) CommitRecentActivity(0, t * 100 + i);
      });
    for (auto& w : writers) w.join();
    stop = true;
    reader.join();

    auto numbers = Query(Web(), "SELECT RegisterId FROM RecentActivity ORDER BY RegisterId");
    auto details = Query(Web(), "SELECT RegisterId FROM tbl_ActivityTimeDetails ORDER BY RegisterId");
    ASSERT_EQ(numbers.size(), 10u);
    EXPECT_EQ(details, numbers);
    for (size_t k = 0; k < numbers.size(); ++k) EXPECT_EQ(numbers[k][0], std::to_string(k));
    // The ten latest of fifty: per thread a run of its last entries, in order.
    int last[3] = {0, -1, -1};
    int newest = 0;
    for (const std::string& text : ActivityTexts()) {
      int value = std::stoi(text.substr(text.find(" to ") + 4));
      int t = value / 100, i = value % 100;
      ASSERT_TRUE(t == 1 || t == 2) << text;
      if (last[t] >= 0) {
        EXPECT_EQ(i, last[t] + 1) << text;
      }
      last[t] = i;
      newest = std::max(newest, i);
    }
    EXPECT_EQ(newest, kPerThread - 1);
    for (int t : {1, 2}) {
      if (last[t] >= 0) {
        EXPECT_EQ(last[t], kPerThread - 1) << "thread " << t << " ends with its last entry";
      }
    }
  }
}

TEST_F(WebDatabase, ActivityTexts) {
  RestoreAtBoot();
  struct Case {
    int reg, value;
    const char* text;  // nullptr: no entry
  } cases[] = {
      {25, 2, "Video Source has been updated to HDMI."},
      {25, 7, "Video Source has been updated to ."},
      {26, 0, "Auto Switch has been Disabled."},
      {165, 1, "Firmware update has been successfully completed via WEB."},
      {166, 5, "Third party measurement was successfully completed."},
      {166, 9, " was successfully completed."},
      {30, 1, nullptr},
  };
  for (const Case& c : cases) {
    DeleteRecentActivityDB();
    CommitRecentActivity(c.reg, c.value);
    auto texts = ActivityTexts();
    if (c.text) {
      ASSERT_EQ(texts.size(), 1u) << c.reg;
      EXPECT_EQ(texts[0], std::string("0:") + c.text);
    } else {
      EXPECT_TRUE(texts.empty()) << c.reg;
    }
  }
}

TEST_F(WebDatabase, FactoryResetWriters) {
  RestoreAtBoot();
  ResetAdminPassWord();
  ResetSetupPage();
  ResetDateFormat();
  auto users = Query(Web(), "SELECT userid, username, password FROM tbl_users");
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0], (std::vector<std::string>{"1", "Admin", "Velmorisca"}));
  EXPECT_EQ(Query(Web(), "SELECT webSetupCompleted FROM tbl_websetup")[0][0], "0");
  EXPECT_EQ(Query(Web(), "SELECT dateformat FROM tbl_datetime")[0][0], "MM/DD/YY");
}

TEST_F(WebDatabase, DefaultPasswordComesFromTheSettingsFile) {
  RestoreAtBoot();
  ASSERT_TRUE(mivartest::WriteFile(root_.At("/etc/mivar/mivar.conf"), "# site\nAdminDefaultPassword = s3cret\n"));
  ResetAdminPassWord();
  EXPECT_EQ(Query(Web(), "SELECT password FROM tbl_users WHERE userid = 1")[0][0], "s3cret");
}

TEST_F(WebDatabase, CertificateRows) {
  RestoreAtBoot();
  EXPECT_EQ(UpdateSerialNumberforCertificate("01AB", 2048, "client-a"), 0);
  EXPECT_EQ(UpdateSerialNumberforCertificate("01AB", 2048, "client-a"), 0);
  EXPECT_EQ(UpdateSerialNumberforCertificate("01AC", 4096, "client-b"), 0);
  auto rows = Query(Web(), "SELECT id, serialno, commonname, rsakey FROM tbl_certificates ORDER BY id");
  ASSERT_EQ(rows.size(), 2u) << "the same certificate twice adds one row";
  EXPECT_EQ(rows[1], (std::vector<std::string>{"2", "01AC", "client-b", "4096"}));
  // After the web application deleted a row the count is no free id: the new
  // certificate takes the largest id plus one and is recorded.
  Exec(Web(), "DELETE FROM tbl_certificates WHERE id = 1;");
  EXPECT_EQ(UpdateSerialNumberforCertificate("01AD", 2048, "client-c"), 0);
  rows = Query(Web(), "SELECT id, serialno, commonname, rsakey FROM tbl_certificates ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"2", "01AC", "client-b", "4096"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"3", "01AD", "client-c", "2048"}));
  // A gap below the largest id stays a gap.
  Exec(Web(),
       "INSERT INTO tbl_certificates VALUES (7, 'AA', 'kept', '2048'); DELETE FROM tbl_certificates WHERE id = 3;");
  EXPECT_EQ(UpdateSerialNumberforCertificate("01AE", 3072, "client-d"), 0);
  EXPECT_EQ(Query(Web(), "SELECT id FROM tbl_certificates WHERE serialno = '01AE'")[0][0], "8");
}

TEST_F(WebDatabase, ProfileDatabaseRevisionAndDisplayDetails) {
  EXPECT_EQ(UpdateRevisionforWSMAN("Q8V.2.2.0"), 0);
  EXPECT_EQ(Query(Profile(), "SELECT ProductVersion FROM tbl_wsidentify WHERE Id = 1")[0][0], "Q8V.2.2.0");

  char buf[64];
  struct Case {
    int type;
    const char* want;
  } cases[] = {{CUSTOMER_ID_ASSET_TAG, "TAG-0042"},
               {DEPLOYMENT_DATE, "2015/6/15"},
               {DEPLOYMENT_LOCATION, "Grading room"},
               {DISPLAY_NAME, "Studio 4"},
               {9, ""}};
  for (const Case& c : cases) {
    std::memset(buf, 'x', sizeof(buf));
    EXPECT_EQ(RetrieveCustomAssetTag(buf, sizeof(buf), c.type), 0);
    EXPECT_STREQ(buf, c.want) << c.type;
  }
  char small[5];
  RetrieveCustomAssetTag(small, sizeof(small), DEPLOYMENT_LOCATION);
  EXPECT_STREQ(small, "Grad") << "bounded by the caller's buffer";
  Exec(Profile(), "DELETE FROM tbl_displaydetails;");
  RetrieveCustomAssetTag(buf, sizeof(buf), DISPLAY_NAME);
  EXPECT_STREQ(buf, "");
}

TEST_F(WebDatabase, AMissingProfileDatabaseIsNeverCreated) {
  std::filesystem::remove(Profile());
  RestoreAtBoot();
  EXPECT_FALSE(std::filesystem::exists(Profile()));
  EXPECT_EQ(UpdateRevisionforWSMAN("x"), -1);
  char buf[8];
  RetrieveCustomAssetTag(buf, sizeof(buf), DISPLAY_NAME);
  EXPECT_STREQ(buf, "");
  EXPECT_FALSE(std::filesystem::exists(Profile()));
  EXPECT_FALSE(std::filesystem::exists(Web() + ".restore"));
}

// A step that meets a planted view that never yields a row: each statement
// is stopped at its bound (a second in real time at the tests' time scale),
// so a step takes a few seconds; past this one the statement was not stopped.
constexpr std::chrono::seconds kEndlessViewBound{30};

// The profile database belongs to the web application's account: the copy is
// made only of one that holds plain tables and their indexes. Anything else
// is left where it is, and the daemon goes on as without a profile database:
// the web database stays an empty file, its writers fail.
TEST_F(WebDatabase, AProfileDatabaseWithMoreThanTablesIsNotCopied) {
  struct Case {
    const char* what;
    const char* sql;
  };
  const Case cases[] = {
      {"a view in place of a table",
       "DROP TABLE tbl_users; CREATE VIEW tbl_users AS WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
       "FROM r) SELECT 0 AS privilegeid, 0 AS createdat, x AS userid, 'u' AS username, 'p' AS password FROM r "
       "WHERE x < 0;"},
      {"a trigger", "CREATE TRIGGER t AFTER UPDATE ON tbl_users BEGIN DELETE FROM tbl_websetup; END;"},
      {"a virtual table", "CREATE VIRTUAL TABLE notes USING fts4(body);"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(Web());
    std::filesystem::remove(Profile());
    Exec(Profile(), kProfileSchema);
    Exec(Profile(), c.sql);
    mivartest::WithinBound(kEndlessViewBound, std::string("the start-up's copy beside ") + c.what, [&] {
      RestoreAtBoot();
      EXPECT_TRUE(Query(Web(), "SELECT name FROM sqlite_master").empty());
      EXPECT_EQ(ResetAdminPassWord(), -1);
    });
    EXPECT_EQ(Query(Profile(),
                    "SELECT count(*) FROM sqlite_master WHERE type IN ('view', 'trigger') OR name = "
                    "'notes'")[0][0],
              "1")
        << "the profile database is left as it is";
  }
  // An index is a plain table's: copied.
  std::filesystem::remove(Web());
  std::filesystem::remove(Profile());
  Exec(Profile(), kProfileSchema);
  Exec(Profile(), "CREATE INDEX users_by_name ON tbl_users (username);");
  RestoreAtBoot();
  EXPECT_EQ(Query(Web(), "SELECT count(*) FROM sqlite_master WHERE name = 'users_by_name'")[0][0], "1");
  EXPECT_EQ(ResetAdminPassWord(), 0);
}

// The web application's account writes the web database's folder and the
// profile database: a link at either name is never followed by the daemon,
// so nothing is created, read or written at the link's target.
TEST_F(WebDatabase, ALinkAtADatabaseNameIsNeverFollowed) {
  const std::string target = root_.At("/etc/planted.db");
  std::filesystem::remove(target);
  std::filesystem::create_symlink(target, Web());
  RestoreAtBoot();
  EXPECT_FALSE(std::filesystem::exists(target)) << "a file was made at the link's target";
  EXPECT_TRUE(std::filesystem::is_symlink(Web()));
  EXPECT_EQ(ResetAdminPassWord(), -1);
  CommitRecentActivity(0, 100);
  EXPECT_FALSE(std::filesystem::exists(target));

  // A profile database behind a link is not read or written either.
  std::filesystem::remove(Web());
  const std::string real = root_.At("/etc/real-profile.db");
  std::filesystem::rename(Profile(), real);
  std::filesystem::create_symlink(real, Profile());
  RestoreAtBoot();
  EXPECT_TRUE(Query(Web(), "SELECT name FROM sqlite_master").empty()) << "copied through the link";
  EXPECT_EQ(UpdateRevisionforWSMAN("2.2"), -1);
  EXPECT_EQ(Query(real, "SELECT ProductVersion FROM tbl_wsidentify")[0][0], "old");
}

// The web application's schema is not trusted: a view reaching a virtual
// table that is unsafe in a schema (here SQLite's list of functions) is not
// read, so the display name stays empty.
TEST_F(WebDatabase, AViewOnAnUnsafeVirtualTableIsNotRead) {
  Exec(Profile(),
       "DROP TABLE tbl_displaydetails; CREATE VIEW tbl_displaydetails AS SELECT 1 AS dispid, name AS dispname, "
       "'t' AS idassettag, 'l' AS location, 'd' AS deploy_date, 'm' AS deploy_month, 'y' AS deploy_year FROM "
       "pragma_function_list LIMIT 1");
  ASSERT_FALSE(Query(Profile(), "SELECT dispname FROM tbl_displaydetails").empty()) << "the view reads as such";
  char buf[32];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(RetrieveCustomAssetTag(buf, sizeof buf, DISPLAY_NAME), 0);
  EXPECT_STREQ(buf, "");
}

// A view that never yields a row, planted in the web application's files,
// makes a statement fail at its time bound; the daemon goes on.
TEST_F(WebDatabase, AStatementThatNeverEndsIsStoppedAtItsBound) {
  RestoreAtBoot();
  const char* endless =
      "WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r) SELECT x AS dispid, 'n' AS dispname, "
      "'t' AS idassettag, 'l' AS location, 'd' AS deploy_date, 'm' AS deploy_month, 'y' AS deploy_year FROM r "
      "WHERE x < 0";
  Exec(Profile(), std::string("DROP TABLE tbl_displaydetails; CREATE VIEW tbl_displaydetails AS ") + endless);
  char buf[16];
  std::memset(buf, 'x', sizeof buf);
  mivartest::WithinBound(kEndlessViewBound, "reading the display name through an endless view",
                         [&] { EXPECT_EQ(RetrieveCustomAssetTag(buf, sizeof buf, DISPLAY_NAME), 0); });
  EXPECT_STREQ(buf, "");
  // The web database's own activity log still works beside the view.
  mivartest::WithinBound(kEndlessViewBound, "the activity log beside an endless view",
                         [&] { CommitRecentActivity(0, 120); });
  EXPECT_EQ(ActivityTexts(), std::vector<std::string>{"0:Luminance has been changed to 120 cd/m2."});
  // And a view planted in the web database is stopped too.
  Exec(Web(),
       "DROP TABLE RecentActivity; CREATE VIEW RecentActivity AS WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL "
       "SELECT x + 1 FROM r) SELECT x AS RegisterId, 't' AS RecentUpdates, 't' AS Time FROM r WHERE x < 0");
  mivartest::WithinBound(kEndlessViewBound, "the activity log through an endless view",
                         [&] { EXPECT_EQ(PerformRecentActivityOperation(0), 0); });
}

// The activity log's time is the clock's, in 2040 as today (the emulated run
// past 2038 moves the clock to 15 March 2040, 12:00 UTC, tools/cross-test.sh).
using WebDatabasePast2038 = WebDatabase;

TEST_F(WebDatabasePast2038, ActivityTimeIsTheClocksLocalTime) {
  RestoreAtBoot();
  const time_t before = time(nullptr);
  CommitRecentActivity(0, 120);  // a luminance set
  const time_t after = time(nullptr);
  ASSERT_EQ(ActivityTexts(), std::vector<std::string>{"0:Luminance has been changed to 120 cd/m2."});
  const auto time = Query(Web(), "SELECT Time FROM RecentActivity WHERE RegisterId = 0")[0][0];
  const auto details = Query(Web(), "SELECT Day, Month, Year FROM tbl_ActivityTimeDetails WHERE RegisterId = 0")[0];
  if (mivartest::ClockPast2038()) {
    ASSERT_GE(before, MIVAR_PAST_2038_CLOCK) << "the clock of this run was not moved";
    // Run in UTC, within the hour after noon.
    EXPECT_TRUE(std::regex_match(time, std::regex(R"(03/15/40-12:[0-5]\d:[0-5]\d PM)"))) << time;
    EXPECT_EQ(details, (std::vector<std::string>{"15", "3", "2040"}));
    return;
  }
  // Today: the local date at one of the two readings around the entry.
  bool matched = false;
  for (time_t t : {before, after}) {
    struct tm local;
    ASSERT_NE(localtime_r(&t, &local), nullptr);
    char stamp[40];
    std::strftime(stamp, sizeof stamp, "%m/%d/%y-", &local);
    matched =
        matched || (time.rfind(stamp, 0) == 0 &&
                    details == std::vector<std::string>{std::to_string(local.tm_mday), std::to_string(local.tm_mon + 1),
                                                        std::to_string(local.tm_year + 1900)});
  }
  EXPECT_TRUE(matched) << time;
}
