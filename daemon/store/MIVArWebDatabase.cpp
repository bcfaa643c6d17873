// Upkeep of the web application's databases. The web database lives on tmpfs
// and is gone after every boot: the start-up schema check restores it from the
// profile database. The activity log keeps the ten latest changes numbered 0
// (oldest) to 9 (newest). Every operation uses its own connection; adding an
// activity entry runs its steps in one transaction.
#include "MIVArColorSpaceDB.h"
#include "MIVArWebDatabase.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>

#include "MIVArDBHandler.h"
#include "MIVArDebug.h"
#include "MIVArSafeFiles.h"
#include "MIVArSettings.h"
#include "MIVArSqlite.h"
#include "MIVArTime.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace {

// The creation statements the web application uses; a stored schema that
// differs in any character makes the start-up check restore the copy.
const char* const kRecentActivitySql =
    "CREATE TABLE RecentActivity (RegisterId integer NOT NULL PRIMARY KEY, RecentUpdates TEXT, Time TEXT)";
const char* const kUsersSql =
    "CREATE TABLE tbl_users (privilegeid NUMERIC, createdat NUMERIC, userid INTEGER PRIMARY KEY, username "
    "TEXT, password TEXT)";
const char* const kActivityTimeSql =
    "CREATE TABLE tbl_ActivityTimeDetails (RegisterId INTEGER PRIMARY KEY, Day NUMERIC, Month NUMERIC, Year "
    "NUMERIC, Hours NUMERIC, Minutes NUMERIC, Seconds NUMERIC)";
const char* const kWebSetupSql = "CREATE TABLE tbl_websetup (id INTEGER PRIMARY KEY, webSetupCompleted NUMERIC)";
const char* const kCertificatesSql =
    "CREATE TABLE tbl_certificates(id INTEGER PRIMARY KEY,serialno text,commonname text,rsakey text)";

struct TableCheck {
  const char* name;
  const char* sql;  // nullptr: read but never compared
};

bool TableForType(int type, TableCheck* out) {
  switch (type) {
    case DB_TABLE_RECENT_ACTIVITY: *out = {"RecentActivity", kRecentActivitySql}; return true;
    case DB_TABLE_USERS: *out = {"tbl_users", kUsersSql}; return true;
    case DB_TABLE_GROUPS: *out = {"tbl_groups", nullptr}; return true;
    case DB_TABLE_ACTIVITY_TIME: *out = {"tbl_ActivityTimeDetails", kActivityTimeSql}; return true;
    case DB_TABLE_WEBSETUP: *out = {"tbl_websetup", kWebSetupSql}; return true;
    case DB_TABLE_CERTIFICATES: *out = {"tbl_certificates", kCertificatesSql}; return true;
    default: return false;
  }
}

std::string WebDbPath() { return platform::RootedPath(MIVAR_WEB_DB_PATH); }
std::string ProfileDbPath() { return platform::RootedPath(MIVAR_PROFILE_DB_PATH); }

// With the bounded busy wait: the web application holds this database too.
// Both databases are the web application's: opened as another account's file.
bool OpenWebDb(MivarDb& db, const char* op) {
  // A missing file is made for the peers here, not by SQLite with the
  // daemon's own group and mask.
  const std::string path = WebDbPath();
  MivarCreateSharedFile(path, MIVAR_PEER_RW_FILE_MODE);
  if (db.Open(path, MIVAR_DB_PEER) != SQLITE_OK) {
    MIVAR_ERR("Database connection failed...%s\n", op);
    return false;
  }
  MivarInstallBusyWait(db.get());
  return true;
}

// The profile database belongs to the web application: never created here.
bool OpenProfileDb(MivarDb& db, const char* op) {
  if (db.Open(ProfileDbPath(), MIVAR_DB_PEER_EXISTING) != SQLITE_OK) {
    MIVAR_ERR("Database connection failed...%s\n", op);
    return false;
  }
  return true;
}

// Runs one statement with an int and up to two texts bound; true when it completed.
bool RunStatement(sqlite3* db, const char* sql, const char* op, int (*bind)(MivarStmt&, const void*), const void* ctx) {
  MivarStmt st(db, sql);
  if (!st.ok() || (bind && bind(st, ctx) != 0) || st.Step() != SQLITE_DONE) {
    MIVAR_ERR("Database update query failed...%s\n", op);
    return false;
  }
  return true;
}

int CountRows(sqlite3* db, const char* sql) {
  MivarStmt st(db, sql);
  if (!st.ok() || st.Step() != SQLITE_ROW) return 0;
  return st.ColumnInt(0);
}

// Replaces the web database with a copy of the profile database. The copy is
// taken with SQLite's backup interface into a temporary file that is renamed
// into place, so a reader never sees half a file and a profile database being
// written meanwhile is still copied consistently. A missing profile database
// is never created.
// The web database and its folder belong to the peers' group: the web
// application writes both (its journal beside the file), the accounts'
// passwords in it are for nobody else.
void ShareWebDatabase() {
  const std::string web = WebDbPath();
  const std::string folder = std::filesystem::path(web).parent_path().string();
  if (!MivarSharePath(folder, MIVAR_PEER_FOLDER_MODE) || !MivarSharePath(web, MIVAR_PEER_RW_FILE_MODE))
    MIVAR_ERR("cannot give the web database to the peers' group %s\n", "ValidateDatabaseDetail");
}

// What a profile database holds besides plain tables and their indexes: a
// view, a trigger or a virtual table would come along into the copy that the
// daemon, the providers and the web application read (the tables the web
// application keeps need none). Empty when it may be copied.
std::string RefusedSchema(sqlite3* db) {
  MivarStmt st(db,
               "SELECT type || ' ' || name FROM sqlite_master WHERE type NOT IN ('table', 'index') OR "
               "(type = 'table' AND sql LIKE 'CREATE VIRTUAL TABLE%') LIMIT 1");
  if (!st.ok()) return "unreadable schema";
  const int rc = st.Step();
  if (rc == SQLITE_ROW) return st.ColumnText(0);
  return rc == SQLITE_DONE ? std::string() : "unreadable schema";
}

// The bytes of a database's pages; 0 when they cannot be read.
uint64_t DatabaseBytes(sqlite3* db) {
  MivarStmt st(db, "SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size()");
  if (!st.ok() || st.Step() != SQLITE_ROW) return 0;
  return static_cast<uint64_t>(sqlite3_column_int64(st.get(), 0));
}

// The copy of the open profile database into the open temporary file, within
// one read transaction of the source: the schema checked and the pages copied
// are the same. True when copied; else the reason is logged.
bool CopyProfileDatabase(sqlite3* src, sqlite3* dst, int webFolder) {
  if (sqlite3_exec(src, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  bool done = false;
  const std::string refused = RefusedSchema(src);
  const uint64_t bytes = refused.empty() ? DatabaseBytes(src) : 0;
  if (!refused.empty()) {
    MIVAR_ERR("profile database holds more than plain tables (%s), web database not restored\n", refused.c_str());
  } else if (bytes == 0 || !HasFreeSpace(webFolder, bytes)) {
    MIVAR_ERR("profile database does not fit beside the web database (%llu bytes), not restored\n",
              static_cast<unsigned long long>(bytes));
  } else if (sqlite3_backup* b = sqlite3_backup_init(dst, "main", src, "main")) {
    const int rc = sqlite3_backup_step(b, -1);
    done = sqlite3_backup_finish(b) == SQLITE_OK && rc == SQLITE_DONE;
  }
  sqlite3_exec(src, "COMMIT", nullptr, nullptr, nullptr);
  return done;
}

void RestoreWebDatabase() {
  // The web database's folder is the peers' (the web application writes it):
  // the temporary copy, the journal and the rename are reached from the
  // folder's descriptor, a link at any of their names is never followed.
  const std::string web = WebDbPath();
  const std::string tmp = web + ".restore";
  const size_t slash = web.rfind('/');
  const std::string webName = web.substr(slash + 1);
  const std::string tmpName = tmp.substr(slash + 1);
  UniqueFd folder(OpenRootFolder(web.substr(0, slash)));
  if (folder.ok()) RemoveAt(folder.get(), tmpName);
  bool done = false;
  {
    MivarDb src;
    MivarDb dst;
    // The copy has the peers' group and mode before it holds anything.
    if (folder.ok() && src.Open(ProfileDbPath(), MIVAR_DB_PEER_EXISTING) == SQLITE_OK &&
        MivarCreateSharedFile(tmp, MIVAR_PEER_RW_FILE_MODE) && dst.Open(tmp, MIVAR_DB_PEER_EXISTING) == SQLITE_OK)
      done = CopyProfileDatabase(src.get(), dst.get(), folder.get());
  }
  if (!done) {
    MIVAR_ERR("Database connection failed...%s\n", "ValidateDatabaseDetail");
    if (folder.ok()) RemoveAt(folder.get(), tmpName);
    return;
  }
  platform::SleepMs(1);
  RemoveAt(folder.get(), webName + "-journal");
  platform::SleepMs(1);
  if (::renameat(folder.get(), tmpName.c_str(), folder.get(), webName.c_str()) != 0) {
    MIVAR_ERR("Database connection failed...%s\n", "ValidateDatabaseDetail");
    RemoveAt(folder.get(), tmpName);
    return;
  }
}

const char* VideoSourceName(int v) {
  switch (v) {
    case 0: return "Display Port 1";
    case 1: return "Display Port 2";
    case 2: return "HDMI";
    default: return "";
  }
}

const char* CalibrationProcessName(int v) {
  switch (v) {
    case FACTORY_CALIBRATION_PROCESS: return "Factory calibration";
    case BREVIK_CALIBRATION_PROCESS: return "Brevik calibration";
    case STANDARD_CALIBRATION_PROCESS: return "Standard calibration";
    case LUT_UPLOAD_PROCESS: return "Lut upload";
    case LUT_DOWNLOAD_PROCESS: return "Lut download";
    case THIRD_PARTY_PROCESS: return "Third party measurement";
    default: return "";
  }
}

void CopyBounded(char* dst, size_t size, const std::string& src) {
  if (!dst || size == 0) return;
  size_t n = src.size() < size - 1 ? src.size() : size - 1;
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

}  // namespace

int ValidateDatabaseDetail(int Type) {
  TableCheck table;
  if (!TableForType(Type, &table)) return 0;

  bool restore = false;
  {
    MivarDb db;
    if (!OpenWebDb(db, "ValidateDatabaseDetail")) return 0;
    MivarStmt st(db.get(), "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?");
    if (!st.ok()) {
      MIVAR_ERR("Selecting data from DB Failed %d\n", st.prepareCode());
      restore = true;
    } else {
      st.Bind(1, table.name);
      int rc = st.Step();
      if (rc == SQLITE_ROW) {
        if (table.sql) {
          int ret = std::strcmp(st.ColumnText(0).c_str(), table.sql);
          if (Type == DB_TABLE_RECENT_ACTIVITY || Type == DB_TABLE_USERS) {
            MIVAR_PROG("value of ret %d \n", ret);
          } else {
            MIVAR_PROG("value of ret %d\n", ret);
          }
          restore = ret != 0;
        }
      } else if (rc == SQLITE_DONE) {
        MIVAR_PROG("All rows fetched");
        restore = table.sql != nullptr;
      } else {
        MIVAR_ERR("Some error encountered %d\n", rc);
        restore = true;
      }
    }
  }  // closed before the file is replaced
  if (restore) RestoreWebDatabase();
  ShareWebDatabase();  // also a file kept from before a restart without a boot
  return 0;
}

int CommitRecentActivity(int RegisterId, int RegisterValue) {
  char text[160];
  switch (RegisterId) {
    case 0: std::snprintf(text, sizeof(text), "Luminance has been changed to %d cd/m2.", RegisterValue); break;
    case 1: {
      char name[32] = {0};
      if (RetrieveColorspaceDetailsDB(1, 0, name, sizeof(name)) != 0) name[0] = '\0';
      std::snprintf(text, sizeof(text), "ColorSpaceValue has been updated to %s.", name);
      break;
    }
    case 25:
      std::snprintf(text, sizeof(text), "Video Source has been updated to %s.", VideoSourceName(RegisterValue));
      break;
    case 26:
      std::snprintf(text, sizeof(text), "Auto Switch has been %s.",
                    RegisterValue == 0   ? "Disabled"
                    : RegisterValue == 1 ? "Enabled"
                                         : "");
      break;
    case 165:
      std::snprintf(text, sizeof(text), "Firmware update has been successfully completed via %s.",
                    RegisterValue == 1   ? "WEB"
                    : RegisterValue == 2 ? "USB"
                                         : "");
      break;
    case 166:
      std::snprintf(text, sizeof(text), "%s was successfully completed.", CalibrationProcessName(RegisterValue));
      break;
    default: return 0;
  }
  UpdateRecentActivity(text);
  return 0;
}

namespace {

// The activity log's steps on an open connection (InsertActivity: -2 when
// only the time details failed), so that adding an entry
// runs them all in one transaction.
int CountActivity(sqlite3* db) { return CountRows(db, "SELECT COUNT(*) FROM RecentActivity"); }

int ActivityNumbers(sqlite3* db, int* RegisterIds, int capacity) {
  MivarStmt st(db, "SELECT RegisterId FROM RecentActivity ORDER BY RegisterId ASC");
  if (!st.ok()) return -1;
  int n = 0;
  while (n < capacity && st.Step() == SQLITE_ROW) RegisterIds[n++] = st.ColumnInt(0);
  return 0;
}

bool RenumberActivity(sqlite3* db, int NewRegisterId, int RegisterIdTobeCopied) {
  int ids[2] = {NewRegisterId, RegisterIdTobeCopied};
  auto bind = [](MivarStmt& st, const void* c) {
    const int* v = static_cast<const int*>(c);
    return (st.Bind(1, v[0]) && st.Bind(2, v[1])) ? 0 : -1;
  };
  return RunStatement(db, "UPDATE RecentActivity SET RegisterId = ? WHERE RegisterId = ?", "RefreshRecentActivityList",
                      bind, ids) &&
         RunStatement(db, "UPDATE tbl_ActivityTimeDetails SET RegisterId = ? WHERE RegisterId = ?",
                      "RefreshRecentActivityList", bind, ids);
}

bool DeleteActivity(sqlite3* db, int RegisterId) {
  auto bind = [](MivarStmt& st, const void* c) { return st.Bind(1, *static_cast<const int*>(c)) ? 0 : -1; };
  return RunStatement(db, "DELETE FROM RecentActivity WHERE RegisterId = ?", "DeleteRecentActivity", bind,
                      &RegisterId) &&
         RunStatement(db, "DELETE FROM tbl_ActivityTimeDetails WHERE RegisterId = ?", "DeleteRecentActivity", bind,
                      &RegisterId);
}

bool DeleteAllActivity(sqlite3* db) {
  return RunStatement(db, "DELETE FROM RecentActivity", "DeleteRecentActivityDB", nullptr, nullptr) &&
         RunStatement(db, "DELETE FROM tbl_ActivityTimeDetails", "DeleteRecentActivityDB", nullptr, nullptr);
}

int InsertActivity(sqlite3* db, int number, const char* text, time_t localTime) {
  struct tm tmv;
  if (!localtime_r(&localTime, &tmv)) {
    MIVAR_ERR("Activity time has no local date: %s...%s\n", strerror(errno), "InsertRecentActivity");
    return -1;
  }
  char stamp[40];
  std::strftime(stamp, sizeof(stamp), "%m/%d/%y-%I:%M:%S %p", &tmv);

  MivarStmt ins(db, "INSERT INTO RecentActivity (RegisterId, RecentUpdates, Time) VALUES (?, ?, ?)");
  if (!ins.ok() || !ins.Bind(1, number) || !ins.Bind(2, text) || !ins.Bind(3, stamp) || ins.Step() != SQLITE_DONE) {
    MIVAR_ERR("Database update query failed...%s\n", "InsertRecentActivity");
    return -1;
  }
  MivarStmt det(db,
                "INSERT INTO tbl_ActivityTimeDetails (RegisterId, Day, Month, Year, Hours, Minutes, Seconds) "
                "VALUES (?, ?, ?, ?, ?, ?, ?)");
  if (!det.ok() || !det.Bind(1, number) || !det.Bind(2, tmv.tm_mday) || !det.Bind(3, tmv.tm_mon + 1) ||
      !det.Bind(4, tmv.tm_year + 1900) || !det.Bind(5, tmv.tm_hour) || !det.Bind(6, tmv.tm_min) ||
      !det.Bind(7, tmv.tm_sec) || det.Step() != SQLITE_DONE) {
    MIVAR_ERR("Database update query failed...%s\n", "InsertRecentActivity");
    return -2;
  }
  MIVAR_PROG("Database upadated Successfully...%s\n", "InsertRecentActivity");
  return 0;
}

// The engine, the receiver and the jobs add entries: one at a time, and each
// addition all or nothing against the web application too.
std::mutex gActivityLock;

}  // namespace

int PerformRecentActivityOperation(int) {
  MivarDb db;
  if (!OpenWebDb(db, "PerformRecentActivityOperation")) return 0;
  return CountActivity(db.get());
}

int RetrieveRegisterId(int* RegisterIds, int capacity) {
  MivarDb db;
  if (!OpenWebDb(db, "RetrieveRegisterId")) return -1;
  return ActivityNumbers(db.get(), RegisterIds, capacity);
}

int RefreshRecentActivityList(int NewRegisterId, int RegisterIdTobeCopied) {
  std::lock_guard<std::mutex> lock(gActivityLock);
  MivarDb db;
  if (!OpenWebDb(db, "RefreshRecentActivityList")) return 0;
  RenumberActivity(db.get(), NewRegisterId, RegisterIdTobeCopied);
  return 0;
}

int DeleteRecentActivity(int RegisterId) {
  std::lock_guard<std::mutex> lock(gActivityLock);
  MivarDb db;
  if (!OpenWebDb(db, "DeleteRecentActivity")) return 0;
  DeleteActivity(db.get(), RegisterId);
  return 0;
}

int DeleteRecentActivityDB(void) {
  std::lock_guard<std::mutex> lock(gActivityLock);
  MivarDb db;
  if (!OpenWebDb(db, "DeleteRecentActivityDB")) return 0;
  DeleteAllActivity(db.get());
  return 0;
}

int InsertRecentActivity(int number, const char* text, time_t localTime) {
  std::lock_guard<std::mutex> lock(gActivityLock);
  MivarDb db;
  if (!OpenWebDb(db, "InsertRecentActivity")) return -1;
  return InsertActivity(db.get(), number, text, localTime) == -1 ? -1 : 0;
}

int UpdateRecentActivity(const char* text) {
  std::lock_guard<std::mutex> lock(gActivityLock);
  MivarDb db;
  if (!OpenWebDb(db, "UpdateRecentActivity")) return 0;
  sqlite3* d = db.get();
  if (!RunStatement(d, "BEGIN IMMEDIATE", "UpdateRecentActivity", nullptr, nullptr)) return 0;
  int count = CountActivity(d);
  bool ok = true;
  if (count == MIVAR_ACTIVITY_ENTRIES) {
    int ids[MIVAR_ACTIVITY_ENTRIES] = {0};
    ok = ActivityNumbers(d, ids, MIVAR_ACTIVITY_ENTRIES) == 0;
    for (int k = 0; ok && k < MIVAR_ACTIVITY_ENTRIES - 1; ++k)
      ok = DeleteActivity(d, ids[k]) && RenumberActivity(d, k, ids[k + 1]);
    count = CountActivity(d);
  } else if (count > MIVAR_ACTIVITY_ENTRIES) {
    ok = DeleteAllActivity(d);
    count = CountActivity(d);
  }
  // An entry whose time cannot be read is not added (never one of 1970).
  struct timespec now;
  if (ok && !MivarWallClock(&now)) {
    MIVAR_ERR("The clock cannot be read: %s...%s\n", strerror(errno), "UpdateRecentActivity");
    ok = false;
  }
  ok = ok && DeleteActivity(d, count) && InsertActivity(d, count, text, now.tv_sec) == 0;
  // Half an addition is never kept: the log stays as it was.
  RunStatement(d, ok ? "COMMIT" : "ROLLBACK", "UpdateRecentActivity", nullptr, nullptr);
  return 0;
}

int ResetAdminPassWord(void) {
  MivarDb db;
  if (!OpenWebDb(db, "ResetAdminPassWord")) return -1;
  std::string password = MivarSetting(MIVAR_SETTING_ADMIN_DEFAULT_PASSWORD, MIVAR_DEFAULT_ADMIN_PASSWORD);
  auto bind = [](MivarStmt& st, const void* c) { return st.Bind(1, *static_cast<const std::string*>(c)) ? 0 : -1; };
  if (!RunStatement(db.get(), "UPDATE tbl_users SET password = ? WHERE userid = 1 AND username = 'Admin'",
                    "ResetAdminPassWord", bind, &password))
    return -1;
  return 0;
}

int ResetDateFormat(void) {
  MivarDb db;
  if (!OpenWebDb(db, "ResetDateFormat")) return -1;
  return RunStatement(db.get(), "UPDATE tbl_datetime SET dateformat = 'MM/DD/YY'", "ResetDateFormat", nullptr, nullptr)
             ? 0
             : -1;
}

int ResetSetupPage(void) {
  MivarDb db;
  if (!OpenWebDb(db, "ResetSetupPage")) return -1;
  if (!RunStatement(db.get(), "DELETE FROM tbl_users WHERE username != 'Admin'", "ResetSetupPage", nullptr, nullptr))
    return -1;
  return RunStatement(db.get(), "UPDATE tbl_websetup SET webSetupCompleted = 0", "ResetSetupPage", nullptr, nullptr)
             ? 0
             : -1;
}

int UpdateSerialNumberforCertificate(const char* CertSerialNumber, int RSAKey, const char* CommonName) {
  MivarDb db;
  if (!OpenWebDb(db, "UpdateSerialNumberforCertificate")) return -1;
  {
    MivarStmt st(db.get(), "SELECT COUNT(*) FROM tbl_certificates WHERE serialno = ? AND commonname = ?");
    if (!st.ok() || !st.Bind(1, CertSerialNumber) || !st.Bind(2, CommonName) || st.Step() != SQLITE_ROW) {
      MIVAR_ERR("Database update query failed...%d\n", sqlite3_errcode(db.get()));
      return -1;
    }
    if (st.ColumnInt(0) > 0) return 0;
  }
  std::string key = std::to_string(RSAKey);
  // The largest id plus one: the row count collides with a kept id once the
  // web application deleted a row.
  MivarStmt ins(db.get(),
                "INSERT INTO tbl_certificates (id, serialno, commonname, rsakey) VALUES "
                "((SELECT ifnull(max(id), 0) + 1 FROM tbl_certificates), ?, ?, ?)");
  if (!ins.ok() || !ins.Bind(1, CertSerialNumber) || !ins.Bind(2, CommonName) || !ins.Bind(3, key) ||
      ins.Step() != SQLITE_DONE) {
    MIVAR_ERR("Database update query failed...%d\n", sqlite3_errcode(db.get()));
    return -1;
  }
  MIVAR_PROG("Database upadated Successfully...%s\n", "UpdateSerialNumberforCertificate");
  return 0;
}

int UpdateRevisionforWSMAN(const char* FirmwareRevision) {
  MivarDb db;
  if (!OpenProfileDb(db, "UpdateRevisionforWSMAN")) return -1;
  MivarStmt st(db.get(), "UPDATE tbl_wsidentify SET ProductVersion = ? WHERE Id = 1");
  if (!st.ok() || !st.Bind(1, FirmwareRevision) || st.Step() != SQLITE_DONE) {
    MIVAR_ERR("Database update query failed...%d\n", sqlite3_errcode(db.get()));
    return -1;
  }
  return 0;
}

int RetrieveCustomAssetTag(char* CustomDetails, size_t size, int RegisterType) {
  CopyBounded(CustomDetails, size, "");
  MivarDb db;
  if (!OpenProfileDb(db, "RetrieveCustomAssetTag")) return 0;
  MivarStmt st(db.get(),
               "SELECT idassettag, deploy_year, deploy_month, deploy_date, location, dispname "
               "FROM tbl_displaydetails LIMIT 1");
  if (!st.ok() || st.Step() != SQLITE_ROW) return 0;
  switch (RegisterType) {
    case CUSTOMER_ID_ASSET_TAG: CopyBounded(CustomDetails, size, st.ColumnText(0)); break;
    case DEPLOYMENT_DATE:
      CopyBounded(CustomDetails, size, st.ColumnText(1) + "/" + st.ColumnText(2) + "/" + st.ColumnText(3));
      break;
    case DEPLOYMENT_LOCATION: CopyBounded(CustomDetails, size, st.ColumnText(4)); break;
    case DISPLAY_NAME: CopyBounded(CustomDetails, size, st.ColumnText(5)); break;
    default: break;
  }
  return 0;
}
