// Small RAII guards for SQLite: a statement is finalized and a connection
// closed on every path, failures included.
#pragma once

#include <sqlite3.h>

#include <string>

// Installs the daemon's bounded busy wait on a connection: a lock held by
// another is waited for at most MIVAR_DB_BUSY_BOUND_MS (scaled system time).
void MivarInstallBusyWait(sqlite3* db);

class MivarDb {
 public:
  MivarDb() = default;
  ~MivarDb() { Close(); }
  MivarDb(const MivarDb&) = delete;
  MivarDb& operator=(const MivarDb&) = delete;

  // Opens read-write; create decides whether a missing file is created, and
  // noFollow refuses a link at the name (in a folder others can write).
  bool Open(const std::string& path, bool create, bool noFollow = false) {
    Close();
    int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | (noFollow ? SQLITE_OPEN_NOFOLLOW : 0);
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      Close();
      return false;
    }
    return true;
  }
  void Close() {
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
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
  int prepareCode() const { return rc_; }
  sqlite3_stmt* get() const { return stmt_; }

  bool Bind(int i, int v) { return sqlite3_bind_int(stmt_, i, v) == SQLITE_OK; }
  bool Bind(int i, double v) { return sqlite3_bind_double(stmt_, i, v) == SQLITE_OK; }
  bool Bind(int i, const char* v) {
    return sqlite3_bind_text(stmt_, i, v ? v : "", -1, SQLITE_TRANSIENT) == SQLITE_OK;
  }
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
  bool ColumnIsNull(int c) const { return sqlite3_column_type(stmt_, c) == SQLITE_NULL; }

  void Finalize() {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
};
