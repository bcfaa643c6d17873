// Clock and date/time against a real web database under a fresh root: the
// tbl_datetime accessors, the time texts, the manual, automatic and
// ping-failure roads as recorded in commands.log, the zone link, and the
// 15-minute thread. The automatic roads ping inside a network namespace of
// their own with only loopback, never the host's interfaces.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "MIVArDateTime.h"
#include "MIVArSettings.h"
#include "MIVArWebDatabase.h"
#include "Past2038Clock.h"
#include "TempRoot.h"

namespace {

using mivartest::ReadFile;
using mivartest::TempRoot;
using mivartest::WriteFile;

// The hour and minute are on the 24-hour clock. An empty want means the format is not recognised,
// so no time text may come out.
struct TimeCase {
  int hour;
  int minute;
  const char* format;
  const char* want;
};

class TimeText : public ::testing::TestWithParam<TimeCase> {};

TEST_P(TimeText, FromFixedTime) {
  const TimeCase& c = GetParam();
  struct tm t;
  memset(&t, 0, sizeof(t));
  // tm_year counts from 1900 and tm_mon from 0, so this is 15 January 2024. The date does not
  // appear in the expected texts.
  t.tm_year = 124;
  t.tm_mon = 0;
  t.tm_mday = 15;
  t.tm_hour = c.hour;
  t.tm_min = c.minute;
  // The buffer starts with old text, so the rows that want an empty result show that it was
  // cleared and not just left alone.
  char out[MIVAR_TIME_TEXT_LEN] = "stale";
  CreateTimeText(&t, c.format, out, sizeof(out));
  EXPECT_STREQ(out, c.want);
}

// The rows sit on the edges of the 12-hour clock: hour 0 becomes 12 AM, 12 stays 12 PM, and 13
// wraps to 01 PM. "12-HOUR" and "24-Hour" show that letter case does not matter, while an unknown
// or empty format gives an empty text.
INSTANTIATE_TEST_SUITE_P(
    Formats, TimeText,
    ::testing::Values(TimeCase{0, 0, "12-hour", "12:00 AM"}, TimeCase{0, 7, "12-hour", "12:07 AM"},
                      TimeCase{0, 45, "12-hour", "12:45 AM"}, TimeCase{9, 5, "12-hour", "09:05 AM"},
                      TimeCase{10, 10, "12-HOUR", "10:10 AM"}, TimeCase{11, 59, "12-hour", "11:59 AM"},
                      TimeCase{12, 0, "12-hour", "12:00 PM"}, TimeCase{12, 30, "12-hour", "12:30 PM"},
                      TimeCase{13, 5, "12-hour", "01:05 PM"}, TimeCase{21, 40, "12-hour", "09:40 PM"},
                      TimeCase{22, 0, "12-hour", "10:00 PM"}, TimeCase{23, 59, "12-hour", "11:59 PM"},
                      TimeCase{0, 0, "24-hour", "00:00"}, TimeCase{9, 5, "24-hour", "09:05"},
                      TimeCase{14, 30, "24-Hour", "14:30"}, TimeCase{23, 9, "24-hour", "23:09"},
                      TimeCase{14, 30, "military", ""}, TimeCase{14, 30, "", ""}),
    [](const ::testing::TestParamInfo<TimeCase>& i) {
      // "At0905_12hour": the time, then the format as written (letters and digits).
      char hhmm[8];
      // The remainder keeps the numbers to two digits so that both fit the buffer; 9 and 5 give
      // "0905".
      snprintf(hhmm, sizeof(hhmm), "%02d%02d", i.param.hour % 100, i.param.minute % 100);
      std::string format;
      for (const char* p = i.param.format; *p; ++p) {
        // GoogleTest takes only letters, digits and underscores in these names, so the hyphen is
        // dropped. The cast matters because isalnum is undefined for a negative char.
        if (isalnum(static_cast<unsigned char>(*p))) format += *p;
      }
      // Names must be unique within the suite. 14:30 occurs three times, and the format part keeps
      // the rows apart as 24Hour, military and NoFormat.
      return "At" + std::string(hhmm) + "_" + (format.empty() ? "NoFormat" : format);
    });

TEST(MonthName, OneToTwelveOthersUnchanged) {
  const char* const names[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};
  for (int m = 1; m <= 12; ++m) {
    char name[MIVAR_MONTH_NAME_LEN] = "";
    CreateMonthName(m, name);
    EXPECT_STREQ(name, names[m - 1]);
  }
  // Both sides of the range are tried. A month without a name must leave the caller's buffer as it
  // was, not empty it.
  for (int m : {0, 13, -1}) {
    char name[MIVAR_MONTH_NAME_LEN] = "keep";
    CreateMonthName(m, name);
    EXPECT_STREQ(name, "keep") << m;
  }
}

// A fresh root with the web database holding tbl_datetime.
class DateTime : public ::testing::Test {
 protected:
  // The scale shortens the waits of the code under test: at the default 1000 a 900 s wait lasts
  // 0.9 s. Derived fixtures choose their own factor to suit the wait they exercise.
  explicit DateTime(double scale = 1000.0) : root_(scale) {}

  // Opening the database creates its file. The table starts without rows, so a test adds what it
  // needs with Row and can also check the case of no row.
  void SetUp() override {
    Exec(
        "CREATE TABLE tbl_datetime (id INTEGER PRIMARY KEY, Status NUMERIC, timezone TEXT, timeformat TEXT, "
        "dateformat TEXT, date NUMERIC, month NUMERIC, year TEXT, time TEXT)");
  }
  // This also runs after a skipped or failed test, so the thread is back in the host's namespace
  // before the next test starts.
  void TearDown() override { LeaveNamespace(); }

  std::string DbPath() const { return root_.At(MIVAR_WEB_DB_PATH); }
  // A connection is opened and closed per call, so no handle or lock of the test's own stays
  // behind to block the clock thread or the removal of the file.
  void Exec(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(DbPath().c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);  // the clock thread may be writing
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << sql;
    // The message was allocated by SQLite and must go back through its own free, which accepts
    // null when there was no error.
    sqlite3_free(err);
    sqlite3_close(db);
  }
  // Returns the first row with its columns joined by bars, such as "3|12|2031", and an empty text
  // on failure or when there is no row. Opening can create a missing file, so tests that check the
  // database stays gone must not call this after removing it.
  std::string Query(const std::string& sql) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open(DbPath().c_str(), &db) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 5000);
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
          const unsigned char* t = sqlite3_column_text(st, i);
          // A NULL column comes back as a null pointer, which std::string must not be given, so it
          // is spelled out as the word NULL.
          out += (i ? "|" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "NULL");
        }
      }
      // The statement has to go before the connection, since sqlite3_close refuses while one is
      // open. After a failed prepare the pointer is null, which finalize accepts.
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
  }
  // Adds a row and does not replace an earlier one. The texts go between the quotes as they stand,
  // so they must not contain a single quote.
  void Row(int status, const char* zone, const char* format, int day, int month, const char* year, const char* time) {
    Exec("INSERT INTO tbl_datetime (Status, timezone, timeformat, dateformat, date, month, year, time) VALUES (" +
         std::to_string(status) + ", '" + zone + "', '" + format + "', 'MM/DD/YY', " + std::to_string(day) + ", " +
         std::to_string(month) + ", '" + year + "', '" + time + "')");
  }
  // The host is written as given, with a line end added. A host that brings its own line end
  // therefore leaves a blank line after the setting.
  void NtpServer(const char* host) {
    ASSERT_TRUE(WriteFile(root_.At(MIVAR_SETTINGS_FILE), std::string(MIVAR_SETTING_NTP_SERVER) + "=" + host + "\n"));
  }
  // Reads the link's target without following it, so the target need not exist. A missing link
  // sets the error code and gives an empty text, which tests use to mean "no link".
  std::string Link() const {
    std::error_code ec;
    return std::filesystem::read_symlink(root_.At(MIVAR_LOCALTIME_LINK), ec).string();
  }

  // A network namespace with only loopback up, so the pings stay off the host.
  void EnterNamespace() {
    // The descriptor must be taken before unshare, because it is the way back to the host's
    // namespace in LeaveNamespace.
    hostNs_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    // Creating a namespace needs privileges the test run may lack. The skip returns from this
    // function alone, so callers must check IsSkipped() and return themselves. The change applies
    // to the calling thread and to threads it starts later.
    if (hostNs_ < 0 || unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "no network namespace: " << strerror(errno);
    // The socket sends nothing; it is a handle for the interface requests below.
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    struct ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    strcpy(ifr.ifr_name, "lo");
    ASSERT_EQ(ioctl(s, SIOCGIFFLAGS, &ifr), 0);
    ifr.ifr_flags |= IFF_UP;
    ASSERT_EQ(ioctl(s, SIOCSIFFLAGS, &ifr), 0);
    close(s);
  }
  // Can be called more than once: the descriptor is reset to -1 after closing, and a test that did
  // not enter a namespace returns at the first line.
  void LeaveNamespace() {
    if (hostNs_ < 0) return;
    setns(hostNs_, CLONE_NEWNET);
    close(hostNs_);
    hostNs_ = -1;
  }

  TempRoot root_;
  // Owned by the fixture between EnterNamespace and LeaveNamespace; -1 means there is nothing to
  // return to or close.
  int hostNs_ = -1;
};

TEST_F(DateTime, AccessorsReadTheRow) {
  Row(1, "UTC+5", "12-hour", 15, 1, "2024", "10:30 AM");
  // A value that is not in the row, so a call that reports success without storing the mode would
  // be noticed.
  int mode = -7;
  EXPECT_EQ(RetrieveStatus(&mode), 0);
  EXPECT_EQ(mode, 1);
  char zone[MIVAR_TIMEZONE_LEN] = "";
  EXPECT_EQ(RetrieveTimeZone(zone), 0);
  // The row holds "UTC+5", but the accessor hands out the name without the offset.
  EXPECT_STREQ(zone, "UTC");
  char format[MIVAR_TIMEFORMAT_LEN] = "";
  EXPECT_EQ(RetrieveTimeFormat(format, sizeof(format)), 0);
  EXPECT_STREQ(format, "12-hour");
  int day = 0, month = 0;
  char year[MIVAR_YEAR_TEXT_LEN] = "", time[MIVAR_TIME_TEXT_LEN] = "";
  EXPECT_EQ(RetrieveDateTime(&day, &month, year, sizeof(year), time, sizeof(time)), 0);
  EXPECT_EQ(day, 15);
  EXPECT_EQ(month, 1);
  EXPECT_STREQ(year, "2024");
  EXPECT_STREQ(time, "10:30 AM");

  // Status is read back as the last column to show that the update changes the four date and time
  // fields and leaves the mode at 1.
  EXPECT_EQ(UpdateDateTime(3, 12, "2031", "07:08"), 0);
  EXPECT_EQ(Query("SELECT date, month, year, time, Status FROM tbl_datetime"), "3|12|2031|07:08|1");
}

// The accessors differ on an empty table: RetrieveDateTime succeeds and leaves its outputs alone,
// while RetrieveStatus fails. Callers cannot take a 0 from the former as proof of a row.
TEST_F(DateTime, EmptyRowsAndMissingDatabase) {
  int day = 4, month = 5;
  char year[MIVAR_YEAR_TEXT_LEN] = "1999", time[MIVAR_TIME_TEXT_LEN] = "t";
  EXPECT_EQ(RetrieveDateTime(&day, &month, year, sizeof(year), time, sizeof(time)), 0);  // no row
  EXPECT_EQ(day, 4);
  EXPECT_STREQ(year, "1999");
  int mode = 9;
  EXPECT_EQ(RetrieveStatus(&mode), -1);
  // Now a row exists, but with an empty mode and a NULL zone. Both count as unreadable, and mode
  // keeps its 9.
  Exec("INSERT INTO tbl_datetime (Status, timezone) VALUES ('', NULL)");
  EXPECT_EQ(RetrieveStatus(&mode), -1);
  EXPECT_EQ(mode, 9);
  char zone[MIVAR_TIMEZONE_LEN] = "xx";
  EXPECT_EQ(RetrieveTimeZone(zone), -1);

  // From here on the file is gone, and readers, the update and SetDateandTime must all fail
  // without running a command.
  std::filesystem::remove(DbPath());
  EXPECT_EQ(RetrieveStatus(&mode), -1);
  EXPECT_EQ(mode, 9);
  EXPECT_EQ(RetrieveDateTime(&day, &month, year, sizeof(year), time, sizeof(time)), -1);
  EXPECT_EQ(UpdateDateTime(1, 1, "2024", "00:00"), -1);
  EXPECT_EQ(SetDateandTime(), -1);
  EXPECT_FALSE(std::filesystem::exists(DbPath()));  // never created by a reader
  EXPECT_EQ(root_.CommandLog(), "");
}

TEST_F(DateTime, CurrentTimeStoredInTheChosenFormat) {
  Row(0, "UTC", "24-hour", 1, 1, "2000", "");
  ASSERT_EQ(SetTheCurrentTimetoDB(), 0);
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  const std::string row = Query("SELECT date, month, year, time FROM tbl_datetime");
  EXPECT_TRUE(std::regex_match(row, std::regex(R"(\d{1,2}\|\d{1,2}\|\d{4}\|\d\d:\d\d)"))) << row;
  // Steps past two bars to the year: in "5|3|2025|10:00" the second bar is at index 3, so the four
  // characters from index 4 are "2025".
  EXPECT_EQ(row.substr(row.find('|', row.find('|') + 1) + 1, 4), std::to_string(local.tm_year + 1900));

  Exec("UPDATE tbl_datetime SET timeformat = '12-hour'");
  ASSERT_EQ(SetTheCurrentTimetoDB(), 0);
  EXPECT_TRUE(std::regex_search(Query("SELECT time FROM tbl_datetime"), std::regex(R"(^(0\d|1[0-2]):\d\d [AP]M$)")));

  // The date and year are spoiled first so that old values cannot pass. With an unknown format
  // they are still stored, and the time becomes empty, hence the bar at the end of the expected
  // text.
  Exec("UPDATE tbl_datetime SET timeformat = 'sundial', date = 0, year = ''");
  ASSERT_EQ(SetTheCurrentTimetoDB(), 0);
  const std::string odd = Query("SELECT date, year, time FROM tbl_datetime");
  EXPECT_EQ(odd, std::to_string(local.tm_mday) + "|" + std::to_string(local.tm_year + 1900) + "|") << odd;
}

// The stored date and time are the clock's, in 2040 as today (the emulated
// run past 2038 moves the clock to 15 March 2040, 12:00 UTC, see
// tools/cross-test.sh).
using DateTimePast2038 = DateTime;

TEST_F(DateTimePast2038, StoredDateIsTheClocksLocalDate) {
  Row(0, "UTC", "24-hour", 1, 1, "2000", "");
  // The clock is read on both sides of the store, so a run that crosses midnight may match either
  // day.
  const time_t before = time(nullptr);
  ASSERT_EQ(SetTheCurrentTimetoDB(), 0);
  const time_t after = time(nullptr);
  const std::string row = Query("SELECT date, month, year, time FROM tbl_datetime");
  if (mivartest::ClockPast2038()) {
    ASSERT_GE(before, MIVAR_PAST_2038_CLOCK) << "the clock of this run was not moved";
    // The pattern allows any minute from 12:00 to 12:59, which gives the run an hour after the
    // clock was moved.
    EXPECT_TRUE(std::regex_match(row, std::regex(R"(15\|3\|2040\|12:[0-5]\d)"))) << row;
    return;
  }
  std::vector<std::string> days;
  for (time_t t : {before, after}) {
    struct tm local;
    ASSERT_NE(localtime_r(&t, &local), nullptr);
    // tm_mon counts from 0, so one is added. The closing bar makes the year compare as a whole
    // field.
    days.push_back(std::to_string(local.tm_mday) + "|" + std::to_string(local.tm_mon + 1) + "|" +
                   std::to_string(local.tm_year + 1900) + "|");
  }
  // A reverse search limited to position 0 is a test for "starts with"; the time after the last
  // bar is left open.
  EXPECT_TRUE(row.rfind(days[0], 0) == 0 || row.rfind(days[1], 0) == 0) << row;
}

// The four date fields go into the database row as they are, and wantLine is the line expected in
// the command log, without its line end.
struct ManualCase {
  const char* name;
  int day;
  int month;
  const char* year;
  const char* time;
  const char* wantLine;
};

class ManualRoad : public DateTime, public ::testing::WithParamInterface<ManualCase> {};

// The stored time reaches date unchanged, so "01:05 PM" is not converted to 24 hours. A month
// without a name leaves two spaces in the logged line, and the call still returns 0.
TEST_P(ManualRoad, DateRunFromArgumentVector) {
  const ManualCase& c = GetParam();
  Row(0, "UTC", "24-hour", c.day, c.month, c.year, c.time);
  EXPECT_EQ(SetDateandTime(), 0);
  EXPECT_EQ(root_.CommandLog(), std::string(c.wantLine) + "\n");
  EXPECT_EQ(Link(), "");  // manual mode leaves the zone alone
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManualRoad,
    ::testing::Values(ManualCase{"Morning", 15, 1, "2024", "10:30", "date -s 15 January 2024 10:30"},
                      ManualCase{"Afternoon", 1, 12, "2030", "01:05 PM", "date -s 1 December 2030 01:05 PM"},
                      // No month name: date itself refuses the empty month.
                      ManualCase{"MonthThirteen", 15, 13, "2024", "10:30", "date -s 15  2024 10:30"},
                      ManualCase{"MonthZero", 15, 0, "2024", "10:30", "date -s 15  2024 10:30"},
                      // Texts from the web go to date as one argument, never to a shell.
                      ManualCase{"ShellTextStaysAnArgument", 2, 3, "2024", "1;reboot",
                                 "date -s 2 March 2024 1;reboot"}),
    [](const ::testing::TestParamInfo<ManualCase>& i) { return std::string(i.param.name); });

TEST_F(DateTime, ManualWithoutRowDoesNothing) {
  Exec("INSERT INTO tbl_datetime (Status) VALUES (0)");
  Exec("DELETE FROM tbl_datetime");
  // Without a row the mode cannot be read, which is a failure, unlike the unknown mode in the next
  // test.
  EXPECT_EQ(SetDateandTime(), -1);
  EXPECT_EQ(root_.CommandLog(), "");
}

// Mode 2 is neither manual (0) nor automatic (1). It counts as success, yet no command runs.
TEST_F(DateTime, OtherModesDoNothing) {
  Row(2, "UTC", "24-hour", 15, 1, "2024", "10:30");
  EXPECT_EQ(SetDateandTime(), 0);
  EXPECT_EQ(root_.CommandLog(), "");
}

// The roads that ping: the echo test's 300 ms waits become 30 ms, ample for
// an answer on loopback even on a loaded machine.
class AutoDateTime : public DateTime {
 protected:
  AutoDateTime() : DateTime(10.0) {}
};

TEST_F(AutoDateTime, AutomaticRoadLinksZoneRunsNtpdateAndStoresTime) {
  EnterNamespace();
  if (IsSkipped()) return;
  Row(1, "UTC", "24-hour", 15, 1, "2000", "");
  // Together with the line end NtpServer adds, this leaves a blank line in the file. The logged
  // command shows that the host is passed on without it.
  NtpServer("127.0.0.1\n");
  EXPECT_EQ(SetDateandTime(), 0);
  EXPECT_EQ(root_.CommandLog(), "ntpdate 127.0.0.1\n");
  EXPECT_EQ(Link(), root_.At("/usr/share/zoneinfo/UTC"));
  // The row was seeded with the year 2000, so any other year shows that the clock's date was
  // stored.
  EXPECT_NE(Query("SELECT year FROM tbl_datetime"), "2000");
  EXPECT_TRUE(std::regex_match(Query("SELECT time FROM tbl_datetime"), std::regex(R"(\d\d:\d\d)")));
}

TEST_F(AutoDateTime, NtpdateThatCannotStartStillStoresTime) {
  EnterNamespace();
  if (IsSkipped()) return;
  Row(1, "UTC", "24-hour", 15, 1, "2000", "");
  NtpServer("127.0.0.1");
  ASSERT_TRUE(WriteFile(root_.At("/etc/sim-exit/ntpdate"), "not a number"));
  // The attempt is logged, and the result 0 and the new year show that the road goes on to store
  // the time.
  EXPECT_EQ(SetDateandTime(), 0);
  EXPECT_EQ(root_.CommandLog(), "ntpdate 127.0.0.1\n");
  EXPECT_NE(Query("SELECT year FROM tbl_datetime"), "2000");
}

// The failing road waits out all ten echo rounds: at 100 they take 30 ms in
// all, far below the bound, which unscaled they would pass (3 s).
class UnansweredDateTime : public DateTime {
 protected:
  UnansweredDateTime() : DateTime(100.0) {}
};

TEST_F(UnansweredDateTime, PingFailureFallsBackToManualValues) {
  EnterNamespace();
  if (IsSkipped()) return;
  Row(1, "UTC", "24-hour", 15, 1, "2024", "10:30");
  NtpServer("10.255.255.1");  // no route in this namespace
  // The steady clock is used because it is not affected by changes to the system's date.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SetDateandTime(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // The stored row supplies the date command, and ntpdate does not appear in the log at all.
  EXPECT_EQ(root_.CommandLog(), "date -s 15 January 2024 10:30\n");
  EXPECT_EQ(Link(), root_.At("/usr/share/zoneinfo/UTC"));  // the zone is still set
}

TEST_F(DateTime, ZoneLinkTakesOnlyPlainNamesOfExistingFiles) {
  ASSERT_EQ(SetTimeZoneLink("UTC"), 0);
  const std::string utc = root_.At("/usr/share/zoneinfo/UTC");
  EXPECT_EQ(Link(), utc);
  // The list mixes path steps, separators, a space, an empty name and names that are not a file's.
  // "Eur" shows that the beginning of a name is not enough.
  for (const char* bad : {"../x", "..", ".", "", "a/b", "Eur", "Europe", "U C", "/etc/passwd"}) {
    EXPECT_EQ(SetTimeZoneLink(bad), -1) << bad;
    EXPECT_EQ(Link(), utc) << bad;  // left as it was
  }
  ASSERT_TRUE(WriteFile(root_.At("/usr/share/zoneinfo/EST"), "TZif"));
  EXPECT_EQ(SetTimeZoneLink("EST"), 0);
  EXPECT_EQ(Link(), root_.At("/usr/share/zoneinfo/EST"));
  // Neither the links made nor the refusals above may leave an entry with localtime.new in its
  // name behind in /etc.
  for (const auto& entry : std::filesystem::directory_iterator(root_.At("/etc")))
    EXPECT_EQ(entry.path().filename().string().find("localtime.new"), std::string::npos);
}

TEST_F(DateTime, ZoneLinkFromTwoThreadsAtOnce) {
  ASSERT_TRUE(WriteFile(root_.At("/usr/share/zoneinfo/EST"), "TZif"));
  // Failures are counted across both threads and checked after the joins, when the link is stable
  // too.
  std::atomic<int> failures{0};
  auto setter = [&](const char* zone) {
    for (int i = 0; i < 50; ++i)
      if (SetTimeZoneLink(zone) != 0) ++failures;
  };
  std::thread a(setter, "UTC"), b(setter, "EST");
  a.join();
  b.join();
  EXPECT_EQ(failures, 0);
  const std::string link = Link();
  // Either thread may be last, so both targets are accepted; what must not happen is a missing
  // link or some other target.
  EXPECT_TRUE(link == root_.At("/usr/share/zoneinfo/UTC") || link == root_.At("/usr/share/zoneinfo/EST")) << link;
}

// Joined to the zone folder, "../x" would lead to /usr/share/x, hence the last check. The refusal
// does not fail the whole call, which still returns 0.
TEST_F(AutoDateTime, StoredZoneOfDotsIsRefused) {
  Row(1, "../x", "24-hour", 15, 1, "2024", "10:30");
  NtpServer("10.255.255.1");
  EnterNamespace();
  if (IsSkipped()) return;
  EXPECT_EQ(SetDateandTime(), 0);
  EXPECT_EQ(Link(), "");
  EXPECT_FALSE(std::filesystem::exists(root_.At("/usr/share/x")));
}

TEST_F(DateTime, TimeServerSetting) {
  char server[MIVAR_NTP_SERVER_LEN];
  GetNtpServer(server);
  EXPECT_STREQ(server, MIVAR_NTP_SERVER_DEFAULT);
  NtpServer("ntp.example.org\n");
  GetNtpServer(server);
  EXPECT_STREQ(server, "ntp.example.org");
  // A leading dash could be taken by ntpdate as an option, and spaces, semicolons and an empty
  // text do not make a host name. The default is used instead.
  for (const char* bad : {"-q", "a b", "x;reboot", ""}) {
    NtpServer(bad);
    GetNtpServer(server);
    EXPECT_STREQ(server, MIVAR_NTP_SERVER_DEFAULT) << bad;
  }
}

// Counts occurrences that do not overlap. The line must not be empty, or the position would not
// advance and the loop would not end. Callers include the line end, so a longer host with the same
// beginning is not counted.
int CountLines(const std::string& log, const std::string& line) {
  int n = 0;
  for (size_t pos = 0; (pos = log.find(line, pos)) != std::string::npos; pos += line.size()) ++n;
  return n;
}

// 900 s become 9 ms, so a few rounds pass quickly.
class ClockThread : public DateTime {
 protected:
  ClockThread() : DateTime(100000.0) {}
};

TEST_F(ClockThread, AutomaticRoundsRunNtpdateWithoutPing) {
  Row(1, "UTC", "24-hour", 15, 1, "2000", "");
  NtpServer("10.255.255.1");  // unreachable: the thread does not ping first
  // std::jthread hands the function its stop token. If the test ends early, its destructor asks
  // for the stop and joins before the fixture removes the root.
  std::jthread t(SetDate15Min);
  // The deadline turns a thread that does no work into a failed expectation below, not an endless
  // loop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (CountLines(root_.CommandLog(), "ntpdate 10.255.255.1\n") < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  t.request_stop();
  t.join();
  EXPECT_GE(CountLines(root_.CommandLog(), "ntpdate 10.255.255.1\n"), 3);
  // Even with a server that cannot be reached, the thread does not fall back to the stored manual
  // values.
  EXPECT_EQ(root_.CommandLog().find("date -s"), std::string::npos);
  EXPECT_EQ(Link(), root_.At("/usr/share/zoneinfo/UTC"));
  EXPECT_NE(Query("SELECT year FROM tbl_datetime"), "2000");
}

TEST_F(ClockThread, ManualRoundsOnlyStoreTimeAndSurviveAMissingDatabase) {
  Row(0, "UTC", "12-hour", 15, 1, "2000", "");
  std::jthread t(SetDate15Min);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Query("SELECT year FROM tbl_datetime") == "2000" && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_NE(Query("SELECT year FROM tbl_datetime"), "2000");
  // The database goes away: rounds go on (last mode kept) and the database is not recreated.
  std::filesystem::remove(DbPath());
  // At about 9 ms a round, 50 ms leave room for some five rounds without a database.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  t.request_stop();
  t.join();
  // In manual mode the rounds ran neither date nor ntpdate, before or after the database went
  // away.
  EXPECT_EQ(root_.CommandLog(), "");
  EXPECT_FALSE(std::filesystem::exists(DbPath()));
}

// At the system's own pace (scale 1) a stop must still end the 900 s wait at once.
class ClockThreadRealTime : public DateTime {
 protected:
  ClockThreadRealTime() : DateTime(1.0) {}
  // SQLite's file change counter (header bytes 24-27), read without taking a
  // lock: polling through SQLite would hold read locks that make the thread's
  // one update of the round fail, and the next round is 900 s away.
  uint32_t ChangeCounter() const {
    const std::string head = ReadFile(DbPath()).substr(0, 28);
    // A missing or shorter file counts as 0, so polling can go on until a full header is there.
    if (head.size() < 28) return 0;
    // The counter is stored with the highest byte first: bytes 0, 0, 1, 2 give 258. The step
    // through uint8_t keeps a byte of 0x80 or more from being sign-extended.
    return (uint32_t(uint8_t(head[24])) << 24) | (uint32_t(uint8_t(head[25])) << 16) |
           (uint32_t(uint8_t(head[26])) << 8) | uint32_t(uint8_t(head[27]));
  }
};

TEST_F(ClockThreadRealTime, StopEndsTheWaitAtOnce) {
  Row(0, "UTC", "24-hour", 15, 1, "2000", "");
  // Read after Row has committed and before the thread starts. Taken later, it could already
  // include the thread's update, and the loop would wait out its full 20 s.
  const uint32_t before = ChangeCounter();
  std::jthread t(SetDate15Min);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ChangeCounter() == before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The round's update is in (the busy time-out covers the end of its commit),
  // so the thread is on its way into the 900 s wait.
  EXPECT_NE(Query("SELECT year FROM tbl_datetime"), "2000");
  // Measures just the stop and the join. Ten seconds are generous for a loaded machine and still
  // far below the 900 s wait.
  const auto start = std::chrono::steady_clock::now();
  t.request_stop();
  t.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
