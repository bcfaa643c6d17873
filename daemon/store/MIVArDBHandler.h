// The settings database: the register mirror `monitorsettings`, the job and
// firmware-update status `StatusTable` and the colour-space preset table
// `colorspacedetails`. The daemon is the only writer; the providers (through
// libMivarCommon) and the web application read it, mapping rows to record
// fields by their position within a group, so the row order is a contract.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "TesmarConfig.h"

#define MIVAR_SETTINGS_DB "/home/divudazorivEdo/tmpfs/mivarsettings.db"

// Exact creation statements (the readers and the web application rely on them).
#define MIVAR_SQL_CREATE_MONITORSETTINGS \
  "CREATE TABLE monitorsettings (RegisterId int, RegisterValue TEXT, GroupId int, GroupName TEXT)"
#define MIVAR_SQL_CREATE_STATUSTABLE "CREATE TABLE StatusTable (RegisterId int, RegisterValue TEXT, Status int)"
#define MIVAR_SQL_CREATE_COLORSPACEDETAILS                                                             \
  "CREATE TABLE colorspacedetails (PresetNumber NUMERIC, RedX NUMERIC, RedY NUMERIC, GreenX NUMERIC, " \
  "GreenY NUMERIC, BlueX NUMERIC, BlueY NUMERIC, WhitePointType NUMERIC, WhitePointX NUMERIC, "        \
  "WhitePointY NUMERIC, GammaValue NUMERIC, Luminance NUMERIC, PresetName TEXT, RedU NUMERIC, "        \
  "RedV NUMERIC, GreenU NUMERIC, GreenV NUMERIC, BlueU NUMERIC,  BlueV NUMERIC, WhitePointU NUMERIC, " \
  "WhitePointV NUMERIC)"

// StatusTable rows.
enum { MIVAR_STATE = 0, FWU_STATUS = 1 };

// Busy handling. Every connection waits for a lock held by another (the web
// application, a provider, the web server) at most MIVAR_DB_BUSY_BOUND_MS,
// trying again every MIVAR_DB_BUSY_PAUSE_US; readers hold the database for
// milliseconds, so the bound is reached only by a lock that stays. A register
// write still busy then is kept pending in the mirror (never dropped), and the
// pending writer tries again every MIVAR_DB_PENDING_RETRY_MS. System time,
// scaled by the clock.
constexpr uint64_t MIVAR_DB_BUSY_BOUND_MS = 2000;
constexpr uint64_t MIVAR_DB_BUSY_PAUSE_US = 1000;
constexpr uint64_t MIVAR_DB_PENDING_RETRY_MS = 1000;

// Buffer sizes the retrievers assume when the caller gives none: the longest
// text the writers store has 22 characters; a preset name 15.
constexpr size_t MIVAR_SETTING_TEXT_LEN = 23;
constexpr size_t MIVAR_PRESET_NAME_TEXT_LEN = MIVAR_PRESET_NAME_LEN + 1;

// Rows of monitorsettings after a complete first fill.
constexpr int MIVAR_MONITOR_SETTINGS_ROWS = 108;

// 0 until the start-up reads are done (writers insert), then 1 (writers update).
extern std::atomic<int> CreateDB;

// The rooted path of the settings database.
std::string MivarSettingsDBPath(void);

// ---- Store operations ----

// Removes a database file left by an earlier run (and its journal), then
// creates monitorsettings. 0, or SQLite's code.
int CreateWebDB(void);
// Creates StatusTable and its two rows. 0, or SQLite's code.
int CreateStatusDB(void);

// Append a row (value as decimal text / three decimals / text). A register of
// the fixed layout takes its fixed position, so the row order never depends on
// the order reports arrive in. InsertWebDB and InsertWebDBFloat: 0, 5 when kept
// pending (busy), -1 failed; InsertWebDBString: the step code (5 kept pending).
int InsertWebDB(int RegisterId, int RegisterValue, int GroupId, const char* GroupName);
int InsertWebDBFloat(int RegisterId, int GroupId, const char* GroupName, float RegisterValue);
int InsertWebDBString(int RegisterId, const char* RegisterValue, int GroupId, const char* GroupName);

// Set RegisterValue of the rows (RegisterId, GroupId). The last step code:
// 101 done (also when no row matched), 5 still busy, else SQLite's code; -1
// when the database cannot be opened.
int UpdateWebDB(int RegisterId, int RegisterValue, int GroupId);
int WebDBUpdateFloat(int RegisterId, int GroupId, float RegisterValue);
int UpdateWebDBString(int RegisterId, const char* RegisterValue, int GroupId);

// Copies the row's text into the caller's buffer of `size` bytes (cut to fit,
// always terminated). 0, or -1 with the buffer untouched.
int RetrieveMivarSettingsDB(int RegisterId, int GroupId, char* RegisterValue, size_t size = MIVAR_SETTING_TEXT_LEN);

// Sets Status of StatusTable row RegisterId (0 job state, 1 firmware-update
// state). The last step code; failures are only logged.
int UpdateStatusDB(int RegisterId, int StatusValue);

// ---- Group writers (called by the scaler receiver with the report record) ----
//
// Each stores every row its report carries (the layout names each row's
// place in the record) and then answers the requester waiting for the group.
// The result is that of the first row not written: SQLITE_DONE when every
// row was, SQLITE_BUSY when a row was kept pending, else the row's failure
// (-1: no connection); the rows after a failed one are still stored.

// Stores a group report from the bytes of the message (Size of them) with its
// group's writer; -1 for a group without rows, group 4 (its writer takes the
// configuration the receiver applied) and a record shorter than its group's.
int MivarStoreGroupReport(int GroupId, const UINT8* Record, size_t Size);

int UpdateColorSpaceInfoInMonitorDB(const ColorSpacePresetDetails* psColorSpace);
int UpdateVideoSourceInfoInMonitorDB(const TesmarVideoSourceInfo* psVideoSource);
int UpdateImageAdjustmentInfoInMonitorDB(const TesmarImageAdjustment* psImageAdjustment);
int UpdatePIPInfoInMonitorDB(const TesmarPIPSettings* psPIPSettings);
// Reads sOstrelConfiguration (already holding the report) and eth0's address.
int UpdateRemoteManagementInfoInMonitorDB(const RemoteConfig* psRemoteConfig);
int UpdateManagementInfoInMonitorDB(const Management* psManagement);
int UpdateOsdSettingsInfoInMonitorDB(const OSDConfig* psOSDConfig);
int UpdateFunctionButtonInfoInMonitorDB(const FunctionButtonConfig* psFunctionButton);
int UpdateBezelButtonInfoInMonitorDB(const BezelButtonConfig* psBezelButton);
int UpdateInformationInMonitorDB(const TesmarMonitorInfo* psMonitorInfo);
int UpdateRevisionInMonitorDB(const OstrelInfo* psOstrelInfo);
int UpdateTestPatternDB(const TesmarTestPatternInfo* psTestPattern);

// Maps a scaler language code in place to the stored code; 0.
int GetMenuLanguageEnum(uint8_t* Language);

// "%02x:%02x:%02x:%02x:%02x:%02x" of a hardware address into out[18].
void FormatMacAddress(const unsigned char mac[6], char out[18]);

// ---- Which report completes a pending get or set request ----
//
// A get request (engine state 8) or a set request answered by a group re-read
// (state 3) is completed only by the report of the group the engine asked for.
// The engine records that group right before it sends the group request; the
// completing writer clears it. Reports of other groups are stored and answer
// nobody.
constexpr int MIVAR_NO_GROUP_REPORT = -1;
void MivarExpectGroupReport(int GroupId);
int MivarExpectedGroupReport(void);

// Whether every row a group's report stores is there (or pending to be
// inserted): for group 12 the rows of the seven presets; false for a group
// without rows (11, 13, 14).
bool MivarGroupRowsStored(int GroupId);
// The groups with rows (0 to 10, 12, 15) of which a row is missing, in order.
std::vector<int> MivarGroupsWithoutRows(void);

// ---- Colour-space preset table ----

// ---- Writes kept pending while the database stays busy ----

// How many register, status and preset-luminance writes wait to be written.
size_t MivarPendingSettingsWrites(void);
// Waits (real time) until none is pending; whether none is.
bool MivarWaitPendingSettingsWritten(uint64_t timeoutMs);

// ---- Test seam of the busy handling ----
//
// Called with the attempt number (1, 2, ... within one wait for a lock) each
// time a connection finds the database busy, before the pause. nullptr
// removes it.
typedef void (*MivarDbBusyObserver)(int attempt);
void MivarSetDbBusyObserver(MivarDbBusyObserver observer);
