// Private to the settings store: one connection per operation, statements that
// are always finalized, and the bounded retry of a write on a busy database.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <functional>
#include <string>

namespace mivardb {

// One connection to the settings database, closed on every path. The daemon
// sets no busy time-out: the writes retry themselves (StepWrite).
class Connection {
 public:
  // op: the operation's name for the failure line.
  explicit Connection(const char* op);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ok() const { return db_ != nullptr; }
  int openCode() const { return openRc_; }
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  int openRc_ = SQLITE_OK;
};

// A prepared statement, finalized on every path.
class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  int prepare(sqlite3* db, const char* sql);
  sqlite3_stmt* get() const { return stmt_; }
  explicit operator bool() const { return stmt_ != nullptr; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

using Binder = std::function<void(sqlite3_stmt*)>;

// Prepares, binds and steps one write, again while SQLite answers busy (in
// preparing or stepping), at most MIVAR_DB_BUSY_ATTEMPTS attempts with the
// busy pause between two. Returns the last code: SQLITE_DONE, SQLITE_BUSY when
// still busy, else SQLite's error.
int StepWrite(Connection& db, const char* sql, const Binder& bind);

// Binds a text of at most maxLen bytes (up to its first zero).
void BindBoundedText(sqlite3_stmt* stmt, int index, const char* text, size_t maxLen);

// Copies a text into a caller's buffer of `size` bytes, cut to fit and
// terminated. Nothing happens for a zero size.
void CopyBounded(char* out, size_t size, const char* text);

// "%.3f" of a value given in thousandths / tenths.
std::string Thousandths(int value);
std::string TenthsThreeDecimals(int value);

}  // namespace mivardb
