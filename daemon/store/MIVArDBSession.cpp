// Connections, statements and the busy retry shared by the settings store's
// operations. Every operation opens its own connection: SQLite's file locking
// orders the daemon's threads and the readers in other processes.
#include "MIVArDBSession.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "MIVArDBHandler.h"
#include "MIVArDebug.h"
#include "platform/clock.h"

namespace {
std::atomic<MivarDbBusyObserver> gBusyObserver{nullptr};

bool IsBusy(int rc) { return rc == SQLITE_BUSY || rc == SQLITE_LOCKED; }

void NoteBusy(int attempt) {
  MivarDbBusyObserver observer = gBusyObserver.load();
  if (observer) observer(attempt);
}
}  // namespace

void MivarSetDbBusyObserver(MivarDbBusyObserver observer) { gBusyObserver.store(observer); }

namespace mivardb {

Connection::Connection(const char* op) {
  std::string path = MivarSettingsDBPath();
  openRc_ = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (openRc_ != SQLITE_OK) {
    MIVAR_ERR("Database connection failed...%s\n", op);
    sqlite3_close(db_);  // a failed open may still hand out a handle
    db_ = nullptr;
  }
}

Connection::~Connection() {
  if (db_) sqlite3_close(db_);
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

int Statement::prepare(sqlite3* db, const char* sql) {
  if (stmt_) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
  return sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
}

int StepWrite(Connection& db, const char* sql, const Binder& bind) {
  Statement stmt;
  int rc = SQLITE_BUSY;
  for (int attempt = 1; attempt <= MIVAR_DB_BUSY_ATTEMPTS; ++attempt) {
    if (!stmt) {
      // Preparing reads the schema, which a writer holding the database
      // exclusively keeps from us as well.
      rc = stmt.prepare(db.get(), sql);
      if (rc == SQLITE_OK) {
        bind(stmt.get());
      } else if (!IsBusy(rc)) {
        return rc;
      }
    }
    if (stmt) {
      rc = sqlite3_step(stmt.get());
      if (!IsBusy(rc)) return rc;
      sqlite3_reset(stmt.get());
    }
    NoteBusy(attempt);
    if (attempt < MIVAR_DB_BUSY_ATTEMPTS) platform::SleepUs(MIVAR_DB_BUSY_PAUSE_US);
  }
  return SQLITE_BUSY;
}

void BindBoundedText(sqlite3_stmt* stmt, int index, const char* text, size_t maxLen) {
  if (!text) {
    sqlite3_bind_text(stmt, index, "", 0, SQLITE_STATIC);
    return;
  }
  size_t n = strnlen(text, maxLen);
  sqlite3_bind_text(stmt, index, text, static_cast<int>(n), SQLITE_TRANSIENT);
}

void CopyBounded(char* out, size_t size, const char* text) {
  if (!out || size == 0) return;
  if (!text) text = "";
  size_t n = strnlen(text, size - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
}

std::string Thousandths(int value) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%.3f", value / 1000.0);
  return buf;
}

std::string TenthsThreeDecimals(int value) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%.3f", value / 10.0);
  return buf;
}

}  // namespace mivardb
