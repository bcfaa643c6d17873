// The daemon's SQLite guards: a statement is finalized and a connection
// closed on every path, failures included; a connection opens its database by
// a policy (created or not, another account's file or the daemon's own, with
// or without the bounded busy wait).
#pragma once

#include <sqlite3.h>

#include <string>

#include "MIVArUntrustedDb.h"

// Installs the daemon's bounded busy wait on a connection: a lock held by
// another is waited for at most MIVAR_DB_BUSY_BOUND_MS (scaled system time).
void MivarInstallBusyWait(sqlite3* db);

// The log line of a statement stopped at its time bound.
void MivarLogStatementBound(const char* sql);

// How a connection opens its database.
struct MivarDbPolicy {
  bool create;     // a missing file is made
  bool untrusted;  // another account writes the file (MIVArUntrustedDb.h)
  bool busyWait;   // the bounded busy wait is installed
};
// The daemon's own settings database.
constexpr MivarDbPolicy MIVAR_DB_OWN{true, false, true};
// The web database at start-up and for the daemon's writes: made when
// missing (after the boot), shared with the web application.
constexpr MivarDbPolicy MIVAR_DB_PEER{true, true, true};
// A peer's database that must be there already: the profile database, the
// web database read for the clock, a copy being restored.
constexpr MivarDbPolicy MIVAR_DB_PEER_EXISTING{false, true, false};

// One connection, closed on every path.
class MivarDb {
 public:
  MivarDb() = default;
  ~MivarDb() { Close(); }
  MivarDb(const MivarDb&) = delete;
  MivarDb& operator=(const MivarDb&) = delete;

  // Opens read-write by the policy. SQLITE_OK, or the failure code with no
  // connection left open.
  int Open(const std::string& path, const MivarDbPolicy& policy);
  void Close() {
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }
  bool ok() const { return db_ != nullptr; }
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  MivarStatementBound bound_{MivarLogStatementBound};
};

class MivarStmt {
 public:
  MivarStmt() = default;
  MivarStmt(sqlite3* db, const char* sql) { Prepare(db, sql); }
  ~MivarStmt() { Finalize(); }
  MivarStmt(const MivarStmt&) = delete;
  MivarStmt& operator=(const MivarStmt&) = delete;

  int Prepare(sqlite3* db, const char* sql) {
    Finalize();
    rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
    if (rc_ != SQLITE_OK) Finalize();
    return rc_;
  }
  bool ok() const { return stmt_ != nullptr; }
  explicit operator bool() const { return stmt_ != nullptr; }
  int prepareCode() const { return rc_; }
  sqlite3_stmt* get() const { return stmt_; }

  bool Bind(int i, int v) { return sqlite3_bind_int(stmt_, i, v) == SQLITE_OK; }
  bool Bind(int i, double v) { return sqlite3_bind_double(stmt_, i, v) == SQLITE_OK; }
  bool Bind(int i, const char* v) { return sqlite3_bind_text(stmt_, i, v ? v : "", -1, SQLITE_TRANSIENT) == SQLITE_OK; }
  bool Bind(int i, const std::string& v) {
    return sqlite3_bind_text(stmt_, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT) == SQLITE_OK;
  }
  int Step() { return sqlite3_step(stmt_); }
  void Reset() { sqlite3_reset(stmt_); }

  int ColumnInt(int c) const { return sqlite3_column_int(stmt_, c); }
  std::string ColumnText(int c) const {
    const unsigned char* t = sqlite3_column_text(stmt_, c);
    return t ? reinterpret_cast<const char*>(t) : "";
  }

  void Finalize() {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
};
