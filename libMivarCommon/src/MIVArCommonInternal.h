// Helpers shared by the library's modules (not part of the public interface):
// RAII connections and statements, bounded text copies and checked number
// parsing. Everything here has hidden visibility.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <string>

#include "MIVArUntrustedDb.h"

namespace mivarcommon {

enum class Database { Settings, Web, Profile };

// The rooted path of a database.
std::string DatabasePath(Database which);

// One connection: opened read-write without creating the file, with the
// busy time-out set; closed by the destructor. The web and profile databases
// are opened as another account's files (MIVArUntrustedDb.h).
class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // SQLITE_OK, or the open's result code (the handle is then released).
  int Open(Database which);
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  MivarStatementBound bound_;
};

// One prepared statement, finalized by the destructor.
class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  int Prepare(const Connection& db, const char* sql);
  int Step() { return sqlite3_step(stmt_); }
  int BindInt(int index, int value) { return sqlite3_bind_int(stmt_, index, value); }
  // Binds n bytes of text (a copy is taken).
  int BindText(int index, const char* text, size_t n);
  int BindText(int index, const std::string& text) { return BindText(index, text.data(), text.size()); }
  // The column as text, "" for NULL.
  const char* Text(int column);
  // The column as a number: an integer column as it stands (0 when outside
  // the int range), a text as a checked decimal number (0 when it is none),
  // NULL as 0.
  int Number(int column);
  // The column as a number when it holds one: false for NULL, for a text that
  // is no decimal number and for a value outside the int range.
  bool StrictNumber(int column, int* out);
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// A transaction that rolls back unless committed.
class Transaction {
 public:
  explicit Transaction(const Connection& db) : db_(db) {}
  ~Transaction();
  // BEGIN IMMEDIATE: takes the write lock now, so a look-up and the change
  // that follows it see the same table. SQLITE_OK or the failing code.
  int Begin();
  int Commit();

 private:
  const Connection& db_;
  bool open_ = false;
};

// Copies at most width - 1 characters of src and a terminating zero into dst.
void CopyText(char* dst, size_t width, const char* src);
template <size_t N>
void CopyField(char (&dst)[N], const char* src) {
  CopyText(dst, N, src);
}

// Reads a decimal integer from the start of text: blanks, an optional sign,
// digits; what follows the digits is ignored. false when there are no digits
// or the number does not fit an int. *end (when given) is set past the digits.
bool ParseDecimal(const char* text, int* out, const char** end = nullptr);

// A decimal number from the start of text, 0 when there is none or it overflows.
int DecimalOrZero(const char* text);

}  // namespace mivarcommon
