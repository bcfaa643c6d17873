// Connections to a database another account writes: the web application's web
// and profile databases, which the daemon (root) and the providers open beside
// it. Such a file may be a link, a FIFO, or hold a schema made to stall or
// steer its reader, so a connection to it opens only a regular file and
// follows no link at its name, runs in SQLite's defensive mode with the schema
// untrusted (no functions with side effects or virtual tables reached from
// views and triggers), and stops every statement that runs past a time bound.
// Header-only: the daemon and libMivarCommon each hold their connections.
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/clock.h"

// A statement's bound, system time (scaled under a test's time scale), and
// the least it is in real time: far above what the few rows of these tables
// take, and above the busy wait a statement may spend in it.
constexpr std::chrono::milliseconds MIVAR_DB_STATEMENT_BOUND{10000};
constexpr std::chrono::milliseconds MIVAR_DB_STATEMENT_BOUND_FLOOR{1000};
// VM steps between two looks at the clock.
constexpr int MIVAR_DB_PROGRESS_STEPS = 1000;

// The statement clock of one connection; it must live as long as the
// connection. log is called once for a statement that is stopped, with its
// text; the step then returns SQLITE_INTERRUPT.
class MivarStatementBound {
 public:
  using Log = void (*)(const char* sql);
  explicit MivarStatementBound(Log log) : log_(log) {}

  void Install(sqlite3* db) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &MivarStatementBound::OnStatement, this);
    sqlite3_progress_handler(db, MIVAR_DB_PROGRESS_STEPS, &MivarStatementBound::OnProgress, this);
  }

 private:
  // A statement starts running (a trigger's program, "-- ...", runs within
  // the statement that fired it and keeps its deadline).
  static int OnStatement(unsigned, void* self, void*, void* text) {
    const char* sql = static_cast<const char*>(text);
    if (sql && std::strncmp(sql, "--", 2) == 0) return 0;
    auto* bound = static_cast<MivarStatementBound*>(self);
    const auto scaled = platform::DeadlineAfter(MIVAR_DB_STATEMENT_BOUND);
    const auto floor = platform::Clock::now() + MIVAR_DB_STATEMENT_BOUND_FLOOR;
    bound->deadline_ = scaled > floor ? scaled : floor;
    // Kept as text: the statement may be gone by the time it is logged.
    std::strncpy(bound->sql_, sql ? sql : "", sizeof bound->sql_ - 1);
    return 0;
  }
  static int OnProgress(void* self) {
    auto* bound = static_cast<MivarStatementBound*>(self);
    if (platform::Clock::now() < bound->deadline_) return 0;
    if (bound->log_) bound->log_(bound->sql_);
    return 1;
  }

  Log log_;
  platform::Clock::time_point deadline_ = platform::Clock::time_point::max();
  char sql_[160] = {0};  // the running statement's text, cut to fit
};

// Opens path read-write for a database another account writes (create: a
// missing file is made). Only a regular file, never through a link at the
// name; defensive mode, untrusted schema, the statement bound installed.
// SQLITE_OK, or a failure code with *db null.
inline int MivarOpenUntrustedDb(const char* path, bool create, MivarStatementBound* bound, sqlite3** db) {
  *db = nullptr;
  struct stat st;
  if (::lstat(path, &st) == 0 ? !S_ISREG(st.st_mode) : (errno != ENOENT || !create)) return SQLITE_CANTOPEN;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | (create ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(path, db, flags, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_db_config(*db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_db_config(*db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close(*db);  // a failed open may still hand out a handle
    *db = nullptr;
    return rc;
  }
  bound->Install(*db);
  return SQLITE_OK;
}
