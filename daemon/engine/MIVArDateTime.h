// Clock and date/time: the tbl_datetime row of the web database, applying it to
// the system clock (time zone and network time, or a manual date), and the
// 15-minute clock thread that keeps the row's time text current.
#pragma once

#include <cstddef>
#include <ctime>
#include <stop_token>

#include "MIVArTypes.h"

#define MIVAR_LOCALTIME_LINK "/etc/localtime"
#define MIVAR_ZONEINFO_DIR "/usr/share/zoneinfo/"
// The network time server: the setting "NtpServer" of the settings file
// (MIVArSettings.h), or this default.
#define MIVAR_NTP_SERVER_DEFAULT "pool.ntp.org"
#define MIVAR_SETTING_NTP_SERVER "NtpServer"

constexpr int DATETIME_MODE_MANUAL = 0;
constexpr int DATETIME_MODE_AUTOMATIC = 1;

constexpr size_t MIVAR_TIMEZONE_LEN = 4;     // 3 characters and a terminator
constexpr size_t MIVAR_TIMEFORMAT_LEN = 16;  // "12-hour", "24-hour"
constexpr size_t MIVAR_YEAR_TEXT_LEN = 12;   // "%d" of any int
constexpr size_t MIVAR_TIME_TEXT_LEN = 16;   // "12:07 AM"
constexpr size_t MIVAR_MONTH_NAME_LEN = 16;  // "September"
constexpr size_t MIVAR_NTP_SERVER_LEN = 256;
// Pause of the clock thread between two rounds, in seconds.
constexpr unsigned MIVAR_DATETIME_PERIOD_S = 900;

// ---- tbl_datetime ----

// Mode column: 0 with *mode set; -1 when the column is empty or the database
// cannot be read (then *mode is unchanged).
int RetrieveStatus(int* mode);
// First three characters of the zone into zone[MIVAR_TIMEZONE_LEN]. 0 or -1.
int RetrieveTimeZone(char* zone);
// The time format text (at most len - 1 characters). 0 or -1.
int RetrieveTimeFormat(char* format, size_t len);
// The manual date and time. 0 (also when the table has no row: outputs are then
// untouched), -1 on a failed statement.
int RetrieveDateTime(int* day, int* month, char* year, size_t yearLen, char* timeText, size_t timeLen);
// Writes date, Month, Year and Time of the row. 0 when done, the statement's
// SQLite result when it failed, -1 when the database cannot be opened.
int UpdateDateTime(int day, int month, const char* year, const char* timeText);

// ---- Time texts ----

// "January" to "December" for 1 to 12 into name[MIVAR_MONTH_NAME_LEN]; other
// months leave name unchanged.
void CreateMonthName(int month, char* name);
// The row's time text of t by format ("12-hour" or "24-hour", without regard to
// case); any other format gives the empty text.
void CreateTimeText(const struct tm* t, const char* format, char* out, size_t len);
// Formats the current local time by the stored format and stores it. As UpdateDateTime.
int SetTheCurrentTimetoDB(void);

// ---- Applying the settings ----

// The network time server setting into server[MIVAR_NTP_SERVER_LEN].
void GetNtpServer(char* server);
// Points "/etc/localtime" at the zone file of zone (a plain file name). A zone
// that is no plain file name, or whose file is missing, leaves the link as it
// was. 0 when the link was set, -1 otherwise.
int SetTimeZoneLink(const char* zone);
// Applies the stored settings once. 0, or -1 when the mode or the manual values
// cannot be read.
int SetDateandTime(void);
// Body of the clock thread: every MIVAR_DATETIME_PERIOD_S seconds applies the
// time zone and network time (automatic mode) and stores the current time.
// Returns when stop is requested (the wait wakes at once).
void SetDate15Min(std::stop_token stop);
