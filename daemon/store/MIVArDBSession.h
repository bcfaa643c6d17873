// Private to the settings store: one connection per operation, statements that
// are always finalized, the bounded busy wait of every connection, and the
// register writes that are kept pending while the database stays busy.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <functional>
#include <string>

#include "MIVArSqlite.h"
#include "TesmarConfig.h"

namespace mivardb {

// One connection to the settings database, closed on every path, with the
// bounded busy wait installed.
class Connection : public MivarDb {
 public:
  // op: the operation's name for the failure line.
  explicit Connection(const char* op);
  int openCode() const { return openRc_; }

 private:
  int openRc_ = SQLITE_OK;
};

// A prepared statement, finalized on every path.
using Statement = MivarStmt;

using Binder = std::function<void(sqlite3_stmt*)>;

// Prepares, binds and steps one write. Busy locks are waited for by the
// connection's busy wait; a busy answer SQLite gives without waiting is tried
// again until the same bound. Returns the last code: SQLITE_DONE, SQLITE_BUSY
// when still busy, else SQLite's error.
int StepWrite(Connection& db, const char* sql, const Binder& bind);

// A write of the register mirror, kept until it is written.
struct MirrorWrite {
  enum Kind { Register, Status, PresetLuminance, Preset } kind;
  int a;             // register id / status row / preset number
  int b;             // group id (registers), else 0
  std::string text;  // register value text
  int number;        // status / luminance value
  // Where a missing row is inserted: its fixed row id (a preset's is its
  // number + 1), kAppend after every fixed position, 0: left missing.
  int position;
  std::string label;  // registers: GroupName of an inserted row
  // The write itself is an insert, refused when the row exists. Kept pending
  // together with another write of the row, the row is made to hold the
  // newest value (updated, else inserted).
  bool insertOnly = false;
  ColorSpaceDB preset{};  // Preset: the whole row
};
constexpr int kAppend = -1;

// Writes now, or, when the database stays busy past the bound, the write
// fails for a passing cause (the file system full, an I/O error, the file not
// writable for now) or earlier writes are still pending, keeps the write
// pending: a later write of the same row replaces it, and the pending writer
// stores them all in one transaction at the next chance. Returns the step
// code (SQLITE_BUSY whenever kept pending), -1 when the database cannot be
// opened.
int WriteMirror(const char* op, const MirrorWrite& w);

// A preset's whole row on an open connection (MIVArColorSpaceDB.cpp): the row
// of its number updated, or inserted at its position when missing (position
// > 0), or only inserted (insertOnly). The last step code.
int ApplyPresetRow(Connection& db, const MirrorWrite& w);

// The pending value text of a register row, so the daemon reads what it wrote.
bool PendingRegisterText(int registerId, int groupId, std::string* text);

// Whether a pending write will insert the row (registerId, groupId).
bool PendingRegisterInsert(int registerId, int groupId);

// A preset's pending whole row / luminance, so the daemon reads what it wrote.
// *inserts: whether the pending write will insert the row when missing.
bool PendingPreset(int presetNumber, ColorSpaceDB* row, bool* inserts = nullptr);
bool PendingPresetLuminance(int presetNumber, int* luminance);

// Binds a text of at most maxLen bytes (up to its first zero).
void BindBoundedText(sqlite3_stmt* stmt, int index, const char* text, size_t maxLen);

// Copies a text into a caller's buffer of `size` bytes, cut to fit and
// terminated. Nothing happens for a zero size.
void CopyBounded(char* out, size_t size, const char* text);

// "%.3f" of a value given in thousandths / tenths.
std::string Thousandths(int value);
std::string TenthsThreeDecimals(int value);

}  // namespace mivardb
