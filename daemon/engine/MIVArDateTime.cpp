// Clock and date/time. The web application keeps the clock settings in the one
// row of tbl_datetime; this module reads them, applies them to the system clock
// (programs run from an argument vector, never a shell) and writes the current
// time back in the chosen 12- or 24-hour form. Each database access opens the
// database, runs one statement and closes it, since the clock thread and the
// engine thread both write the row.
#include "MIVArDateTime.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>

#include "MIVArDebug.h"
#include "MIVArTime.h"
#include "MIVArSettings.h"
#include "MIVArErrStatus.h"
#include "MIVArSqlite.h"
#include "MIVArWebDatabase.h"
#include "MIVArEthernetHandler.h"
#include "platform/clock.h"
#include "platform/command.h"
#include "platform/paths.h"

namespace {

const char* const kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};

// The web database, opened read-write but never created: a missing database
// must not turn into an empty one.
class WebDb : public MivarDb {
 public:
  WebDb() { Open(platform::RootedPath(MIVAR_WEB_DB_PATH), MIVAR_DB_PEER_EXISTING); }
  const char* error() const { return get() ? sqlite3_errmsg(get()) : "cannot open"; }
};

// Bounded copy of a text column (NULL gives ""). Returns false for NULL.
bool CopyTextColumn(sqlite3_stmt* stmt, int col, char* out, size_t len) {
  if (len == 0) return false;
  out[0] = '\0';
  if (sqlite3_column_type(stmt, col) == SQLITE_NULL) return false;
  const unsigned char* text = sqlite3_column_text(stmt, col);
  if (!text) return false;
  snprintf(out, len, "%s", reinterpret_cast<const char*>(text));
  return true;
}

// Runs a one-column query of the row into a bounded text. 0 or -1.
int RetrieveTextColumn(const char* sql, char* out, size_t len, const char* caller) {
  WebDb db;
  if (!db.get()) {
    MIVAR_ERR("%s: Database connection failed... %s\n", caller, db.error());
    return FAILURE;
  }
  MivarStmt stmt(db.get(), sql);
  if (!stmt.get() || sqlite3_step(stmt.get()) != SQLITE_ROW) {
    MIVAR_ERR("%s: Selecting data from DB Failed\n", caller);
    return FAILURE;
  }
  char value[MIVAR_NTP_SERVER_LEN];
  if (!CopyTextColumn(stmt.get(), 0, value, sizeof(value)) || value[0] == '\0') return FAILURE;
  snprintf(out, len, "%s", value);
  return SUCCESS;
}

// A zone name is taken only as a plain file name inside the zone folder.
bool IsPlainZoneName(const char* zone) {
  if (!zone || zone[0] == '\0' || strcmp(zone, ".") == 0 || strcmp(zone, "..") == 0) return false;
  for (const char* p = zone; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '/' || c <= ' ' || c >= 0x7F) return false;
  }
  return true;
}

// A host name or address as ntpdate takes it; nothing that could read as an option.
bool IsHostText(const char* host) {
  const size_t n = strlen(host);
  if (n == 0 || n >= MIVAR_NTP_SERVER_LEN || host[0] == '-') return false;
  for (const char* p = host; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (!(isalnum(c) || c == '.' || c == '-' || c == ':' || c == '_')) return false;
  }
  return true;
}

int ApplyStoredTimeZone(void) {
  char zone[MIVAR_TIMEZONE_LEN] = "";
  if (RetrieveTimeZone(zone) != SUCCESS) return FAILURE;
  return SetTimeZoneLink(zone);
}

// Starts ntpdate for the time server; its output is read to the end and dropped.
void RunNtpDate(const char* server) {
  std::string output;
  if (platform::RunProgramOutput({"ntpdate", server}, &output) == -1) MIVAR_PROG(" error ");
}

// Reads the row's manual date and time; *found tells whether there was a row.
int ReadDateTimeRow(int* day, int* month, char* year, size_t yearLen, char* timeText, size_t timeLen, bool* found,
                    const char* caller) {
  *found = false;
  WebDb db;
  if (!db.get()) {
    MIVAR_ERR("%s: Database connection failed... %s\n", caller, db.error());
    return FAILURE;
  }
  MivarStmt stmt(db.get(), "SELECT year, month, date, time FROM tbl_datetime");
  if (!stmt.get()) {
    MIVAR_ERR("%s: Selecting data from DB Failed\n", caller);
    return FAILURE;
  }
  const int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_DONE) return SUCCESS;
  if (rc != SQLITE_ROW) {
    MIVAR_ERR("%s: Selecting data from DB Failed\n", caller);
    return FAILURE;
  }
  *found = true;
  // Columns by name, whatever order the statement lists them in.
  for (int col = 0; col < sqlite3_column_count(stmt.get()); ++col) {
    const char* name = sqlite3_column_name(stmt.get(), col);
    if (strcasecmp(name, "year") == 0) {
      CopyTextColumn(stmt.get(), col, year, yearLen);
    } else if (strcasecmp(name, "month") == 0) {
      *month = sqlite3_column_int(stmt.get(), col);
    } else if (strcasecmp(name, "date") == 0) {
      *day = sqlite3_column_int(stmt.get(), col);
    } else if (strcasecmp(name, "time") == 0) {
      CopyTextColumn(stmt.get(), col, timeText, timeLen);
    }
  }
  return SUCCESS;
}

int SetManualDateTime(void) {
  int day = 0;
  int month = 0;
  char year[MIVAR_YEAR_TEXT_LEN] = "";
  char timeText[MIVAR_TIME_TEXT_LEN] = "";
  bool found = false;
  if (ReadDateTimeRow(&day, &month, year, sizeof(year), timeText, sizeof(timeText), &found, __func__) != SUCCESS)
    return FAILURE;
  if (!found) {
    // Nothing to set the clock to; an empty date would only be refused by date.
    MIVAR_ERR("%s: no date and time stored\n", __func__);
    return FAILURE;
  }
  char monthName[MIVAR_MONTH_NAME_LEN] = "";
  CreateMonthName(month, monthName);
  char when[64];
  snprintf(when, sizeof(when), "%d %s %s %s", day, monthName, year, timeText);
  platform::RunProgram({"date", "-s", when});
  return SUCCESS;
}

}  // namespace

int RetrieveStatus(int* mode) {
  WebDb db;
  if (!db.get()) {
    MIVAR_ERR("%s: Database connection failed...%s\n", __func__, db.error());
    return FAILURE;
  }
  MivarStmt stmt(db.get(), "SELECT Status FROM tbl_datetime");
  if (!stmt.get() || sqlite3_step(stmt.get()) != SQLITE_ROW) return FAILURE;
  if (sqlite3_column_type(stmt.get(), 0) == SQLITE_NULL) return FAILURE;
  if (sqlite3_column_type(stmt.get(), 0) == SQLITE_TEXT && sqlite3_column_bytes(stmt.get(), 0) == 0) return FAILURE;
  *mode = sqlite3_column_int(stmt.get(), 0);
  return SUCCESS;
}

int RetrieveTimeZone(char* zone) {
  char value[MIVAR_TIMEZONE_LEN];
  if (RetrieveTextColumn("SELECT timezone FROM tbl_datetime", value, sizeof(value), __func__) != SUCCESS)
    return FAILURE;
  memcpy(zone, value, sizeof(value));
  return SUCCESS;
}

int RetrieveTimeFormat(char* format, size_t len) {
  return RetrieveTextColumn("SELECT timeformat FROM tbl_datetime", format, len, __func__);
}

int RetrieveDateTime(int* day, int* month, char* year, size_t yearLen, char* timeText, size_t timeLen) {
  bool found = false;
  return ReadDateTimeRow(day, month, year, yearLen, timeText, timeLen, &found, __func__);
}

int UpdateDateTime(int day, int month, const char* year, const char* timeText) {
  WebDb db;
  if (!db.get()) {
    MIVAR_ERR("%s: Database connection failed... %s\n", __func__, db.error());
    return FAILURE;
  }
  MivarStmt stmt(db.get(), "UPDATE tbl_datetime SET date = ?, Month = ?, Year = ?, Time = ?");
  if (!stmt.get()) {
    MIVAR_ERR("%s: Updating DB Failed %s\n", __func__, db.error());
    return FAILURE;
  }
  sqlite3_bind_int(stmt.get(), 1, day);
  sqlite3_bind_int(stmt.get(), 2, month);
  sqlite3_bind_text(stmt.get(), 3, year, -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt.get(), 4, timeText, -1, SQLITE_TRANSIENT);
  const int rc = sqlite3_step(stmt.get());
  if (rc != SQLITE_DONE) {
    MIVAR_ERR("%s: Updating DB Failed %s\n", __func__, db.error());
    return rc;
  }
  return SUCCESS;
}

void CreateMonthName(int month, char* name) {
  if (month < 1 || month > 12) return;
  snprintf(name, MIVAR_MONTH_NAME_LEN, "%s", kMonthNames[month - 1]);
}

void CreateTimeText(const struct tm* t, const char* format, char* out, size_t len) {
  if (len == 0) return;
  out[0] = '\0';
  if (!t || !format) return;
  const int hour = t->tm_hour;
  const int minute = t->tm_min;
  if (strcasecmp(format, "12-hour") == 0) {
    const bool pm = hour >= 12;
    int shown = hour;
    if (hour == 0 || hour == 12) {
      shown = 12;
    } else if (hour > 12) {
      shown = hour - 12;
    }
    snprintf(out, len, "%02d:%02d %s", shown, minute, pm ? "PM" : "AM");
  } else if (strcasecmp(format, "24-hour") == 0) {
    snprintf(out, len, "%02d:%02d", hour, minute);
  }
}

int SetTheCurrentTimetoDB(void) {
  char format[MIVAR_TIMEFORMAT_LEN] = "";
  RetrieveTimeFormat(format, sizeof(format));  // unreadable: the empty time text
  // A clock that cannot be read stores no date (never 1970 or 1969).
  struct timespec now;
  if (!MivarWallClock(&now)) {
    MIVAR_ERR("%s: the clock cannot be read: %s\n", __func__, strerror(errno));
    return FAILURE;
  }
  struct tm local;
  if (!localtime_r(&now.tv_sec, &local)) {
    MIVAR_ERR("%s: the clock's time has no local date: %s\n", __func__, strerror(errno));
    return FAILURE;
  }
  char timeText[MIVAR_TIME_TEXT_LEN];
  CreateTimeText(&local, format, timeText, sizeof(timeText));
  char year[MIVAR_YEAR_TEXT_LEN];
  snprintf(year, sizeof(year), "%d", local.tm_year + 1900);
  return UpdateDateTime(local.tm_mday, local.tm_mon + 1, year, timeText);
}

void GetNtpServer(char* server) {
  snprintf(server, MIVAR_NTP_SERVER_LEN, "%s", MIVAR_NTP_SERVER_DEFAULT);
  const std::string line = MivarSetting(MIVAR_SETTING_NTP_SERVER, MIVAR_NTP_SERVER_DEFAULT);
  if (line.size() < MIVAR_NTP_SERVER_LEN && IsHostText(line.c_str())) {
    memcpy(server, line.c_str(), line.size() + 1);
  } else {
    MIVAR_ERR("%s: time server setting refused, using %s\n", __func__, MIVAR_NTP_SERVER_DEFAULT);
  }
}

int SetTimeZoneLink(const char* zone) {
  if (!IsPlainZoneName(zone)) {
    MIVAR_ERR("%s: time zone refused\n", __func__);
    return FAILURE;
  }
  const std::string zoneFile = platform::RootedPath(std::string(MIVAR_ZONEINFO_DIR) + zone);
  struct stat st;
  if (stat(zoneFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    MIVAR_ERR("%s: no zone file for %s, zone left as it was\n", __func__, zone);
    return FAILURE;
  }
  // Made beside the link and renamed over it, so the zone is never missing; the
  // name is the caller's own, as the engine and the clock thread may both set it.
  const std::string link = platform::RootedPath(MIVAR_LOCALTIME_LINK);
  const std::string fresh = link + ".new." + std::to_string(gettid());
  unlink(fresh.c_str());
  if (symlink(zoneFile.c_str(), fresh.c_str()) != 0 || rename(fresh.c_str(), link.c_str()) != 0) {
    MIVAR_ERR("%s: zone link failed %s\n", __func__, strerror(errno));
    unlink(fresh.c_str());
    return FAILURE;
  }
  tzset();  // this process's own local time follows the new zone
  return SUCCESS;
}

int SetDateandTime(void) {
  int mode = -1;
  if (RetrieveStatus(&mode) != SUCCESS) return FAILURE;
  if (mode == DATETIME_MODE_AUTOMATIC) {
    MIVAR_PROG(" automatic ");
    ApplyStoredTimeZone();
    platform::SleepMs(1);
    char server[MIVAR_NTP_SERVER_LEN];
    GetNtpServer(server);
    if (ping(server) == 0) {
      MIVAR_PROG("Ping is OK. ");
      RunNtpDate(server);
      SetTheCurrentTimetoDB();
      return SUCCESS;
    }
    MIVAR_PROG("Ping is not OK. ");
    return SetManualDateTime();
  }
  if (mode == DATETIME_MODE_MANUAL) {
    MIVAR_PROG(" manual ");
    return SetManualDateTime();
  }
  return SUCCESS;
}

void SetDate15Min(std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  int mode = DATETIME_MODE_MANUAL;  // kept when a read fails
  while (!stop.stop_requested()) {
    int stored = mode;
    if (RetrieveStatus(&stored) == SUCCESS) mode = stored;
    if (mode == DATETIME_MODE_MANUAL) {
      MIVAR_PROG(" manual ");
    } else if (mode == DATETIME_MODE_AUTOMATIC) {
      MIVAR_PROG(" automatic ");
      ApplyStoredTimeZone();
      char server[MIVAR_NTP_SERVER_LEN];
      GetNtpServer(server);
      RunNtpDate(server);
    }
    SetTheCurrentTimetoDB();
    std::unique_lock<std::mutex> lock(m);
    cv.wait_until(lock, stop, platform::DeadlineAfter(std::chrono::seconds(MIVAR_DATETIME_PERIOD_S)),
                  [] { return false; });
  }
}
