// Connections, statements, bounded copies and checked numbers for the
// library's modules. A connection never creates its database: the files
// belong to the daemon and the web application, and an empty file made here
// would only hide that they are missing.
#include "MIVArCommonInternal.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "MIVArDBManagement.h"
#include "platform/paths.h"

namespace mivarcommon {

std::string DatabasePath(Database which) {
  switch (which) {
    case Database::Settings: return platform::RootedPath(MIVAR_SETTINGS_DB_PATH);
    case Database::Web: return platform::RootedPath(MIVAR_WEB_DB_PATH);
    case Database::Profile: return platform::RootedPath(MIVAR_PROFILE_DB_PATH);
  }
  return std::string();
}

Connection::~Connection() {
  if (db_) sqlite3_close(db_);
}

namespace {
void LogStatementBound(const char* sql) {
  std::fprintf(stderr, "Database statement ran past its time bound, stopped...%s\n", sql);
}
}  // namespace

Connection::Connection() : bound_(LogStatementBound) {}

int Connection::Open(Database which) {
  const std::string path = DatabasePath(which);
  // The web and profile databases are the web application's files.
  int rc = which == Database::Settings ? sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr)
                                       : MivarOpenUntrustedDb(path.c_str(), false, &bound_, &db_);
  if (rc != SQLITE_OK) {
    sqlite3_close(db_);
    db_ = nullptr;
    return rc;
  }
  // Real milliseconds even under a test's time scale: the time-out is short
  // already, and shrinking it would only make a read beside one of the
  // daemon's writes fail where the device's would not.
  sqlite3_busy_timeout(db_, MIVAR_DB_BUSY_TIMEOUT_MS);
  return SQLITE_OK;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

int Statement::Prepare(const Connection& db, const char* sql) {
  if (!db.get()) return SQLITE_MISUSE;
  int rc = sqlite3_prepare_v2(db.get(), sql, -1, &stmt_, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
  return rc;
}

int Statement::BindText(int index, const char* text, size_t n) {
  return sqlite3_bind_text64(stmt_, index, text, n, SQLITE_TRANSIENT, SQLITE_UTF8);
}

const char* Statement::Text(int column) {
  const unsigned char* t = sqlite3_column_text(stmt_, column);
  return t ? reinterpret_cast<const char*>(t) : "";
}

int Statement::Number(int column) {
  int value = 0;
  return StrictNumber(column, &value) ? value : 0;
}

bool Statement::StrictNumber(int column, int* out) {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_NULL: return false;
    case SQLITE_INTEGER: {
      const sqlite3_int64 v = sqlite3_column_int64(stmt_, column);
      if (v < INT_MIN || v > INT_MAX) return false;
      *out = static_cast<int>(v);
      return true;
    }
    default: return ParseDecimal(Text(column), out);
  }
}

Transaction::~Transaction() {
  if (open_) sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

int Transaction::Begin() {
  int rc = sqlite3_exec(db_.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  open_ = rc == SQLITE_OK;
  return rc;
}

int Transaction::Commit() {
  int rc = sqlite3_exec(db_.get(), "COMMIT", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) open_ = false;
  return rc;
}

void CopyText(char* dst, size_t width, const char* src) {
  if (!dst || width == 0) return;
  if (!src) src = "";
  const size_t n = strnlen(src, width - 1);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

bool ParseDecimal(const char* text, int* out, const char** end) {
  if (!text) return false;
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return false;
  // Accumulate as a negative number so that INT_MIN fits.
  long long value = 0;
  bool overflow = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (!overflow) {
      value = value * 10 - (*p - '0');
      if (value < static_cast<long long>(INT_MIN)) overflow = true;
    }
  }
  if (end) *end = p;
  if (!negative) {
    value = -value;
    if (value > INT_MAX) overflow = true;
  }
  if (overflow) return false;
  *out = static_cast<int>(value);
  return true;
}

int DecimalOrZero(const char* text) {
  int value = 0;
  return ParseDecimal(text, &value) ? value : 0;
}

}  // namespace mivarcommon
