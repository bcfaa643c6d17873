// Connections, statements, the bounded busy wait and the pending register
// writes shared by the settings store's operations. Every operation opens its
// own connection: SQLite's file locking orders the daemon's threads and the
// readers in other processes.
#include "MIVArDBSession.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include "MIVArDBHandler.h"
#include "MIVArDebug.h"
#include "MIVArSqlite.h"
#include "platform/clock.h"

namespace {
std::atomic<MivarDbBusyObserver> gBusyObserver{nullptr};

bool IsBusy(int rc) { return rc == SQLITE_BUSY || rc == SQLITE_LOCKED; }

// A write that fails for as long as its cause lasts: the memory file system
// full, an I/O error, the database or its journal not writable for now.
// Kept pending and written once it can be, as a busy one is.
bool IsPassingFailure(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN: return true;
    default: return false;
  }
}

bool WorthKeeping(int rc) { return IsBusy(rc) || IsPassingFailure(rc); }

void NoteBusy(int attempt) {
  MivarDbBusyObserver observer = gBusyObserver.load();
  if (observer) observer(attempt);
}

constexpr std::chrono::milliseconds kBusyBound{MIVAR_DB_BUSY_BOUND_MS};

// SQLite's busy handler: count is 0 at the first busy answer of one wait for
// a lock, so each wait has its own deadline. The first answer always waits
// once: a thread put off between setting the deadline and reading the clock
// (a loaded processor, a short scaled bound) would otherwise give up a wait
// that never began.
int BoundedBusyWait(void*, int count) {
  thread_local platform::Clock::time_point deadline;
  if (count == 0) {
    deadline = platform::DeadlineAfter(kBusyBound);
  } else if (platform::Clock::now() >= deadline) {
    return 0;
  }
  NoteBusy(count + 1);
  platform::SleepUs(MIVAR_DB_BUSY_PAUSE_US);
  return 1;
}
}  // namespace

void MivarSetDbBusyObserver(MivarDbBusyObserver observer) { gBusyObserver.store(observer); }

void MivarInstallBusyWait(sqlite3* db) {
  if (db) sqlite3_busy_handler(db, BoundedBusyWait, nullptr);
}

namespace mivardb {

Connection::Connection(const char* op) {
  openRc_ = Open(MivarSettingsDBPath(), MIVAR_DB_OWN);
  if (openRc_ != SQLITE_OK) MIVAR_ERR("Database connection failed...%s\n", op);
}

int StepWrite(Connection& db, const char* sql, const Binder& bind) {
  Statement stmt;
  const auto deadline = platform::DeadlineAfter(kBusyBound);
  for (;;) {
    int rc;
    if (!stmt) {
      // Preparing reads the schema, which a writer holding the database
      // exclusively keeps from us as well.
      rc = stmt.Prepare(db.get(), sql);
      if (rc == SQLITE_OK) {
        if (bind) bind(stmt.get());
      } else if (!IsBusy(rc)) {
        return rc;
      }
    }
    if (stmt) {
      rc = sqlite3_step(stmt.get());
      if (!IsBusy(rc)) return rc;
      sqlite3_reset(stmt.get());
    }
    // The busy wait has run (or SQLite declined to wait, to avoid a deadlock).
    if (platform::Clock::now() >= deadline) return SQLITE_BUSY;
    platform::SleepUs(MIVAR_DB_BUSY_PAUSE_US);
  }
}

namespace {

// A status row's value; -1 when it cannot be read (then it is written).
int StoredStatus(Connection& db, int registerId) {
  Statement stmt;
  if (stmt.Prepare(db.get(), "SELECT Status FROM StatusTable WHERE RegisterId = ?1") != SQLITE_OK) return -1;
  sqlite3_bind_int(stmt.get(), 1, registerId);
  if (sqlite3_step(stmt.get()) != SQLITE_ROW || sqlite3_column_type(stmt.get(), 0) != SQLITE_INTEGER) return -1;
  return sqlite3_column_int(stmt.get(), 0);
}

constexpr const char* kUpdateRegisterSql =
    "UPDATE monitorsettings SET RegisterValue = ?1 WHERE RegisterId = ?2 AND GroupId = ?3";
// A register outside the layout goes after every fixed position, so it can
// never take the place of a row that is still to come.
constexpr const char* kInsertRegisterSql =
    "INSERT INTO monitorsettings (rowid, RegisterId, RegisterValue, GroupId, GroupName) VALUES "
    "(COALESCE(?1, (SELECT max(ifnull(max(rowid), 0), 108) + 1 FROM monitorsettings)), ?2, ?3, ?4, ?5)";
static_assert(MIVAR_MONITOR_SETTINGS_ROWS == 108);

int InsertRegister(Connection& db, const MirrorWrite& w) {
  return StepWrite(db, kInsertRegisterSql, [&](sqlite3_stmt* s) {
    if (w.position > 0) {
      sqlite3_bind_int(s, 1, w.position);
    } else {
      sqlite3_bind_null(s, 1);
    }
    sqlite3_bind_int(s, 2, w.a);
    sqlite3_bind_text(s, 3, w.text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(s, 4, w.b);
    sqlite3_bind_text(s, 5, w.label.c_str(), -1, SQLITE_TRANSIENT);
  });
}

// One write on an open connection; the last step code.
int Apply(Connection& db, const MirrorWrite& w) {
  switch (w.kind) {
    case MirrorWrite::Register: {
      if (w.insertOnly) return InsertRegister(db, w);
      int rc = StepWrite(db, kUpdateRegisterSql, [&](sqlite3_stmt* s) {
        sqlite3_bind_text(s, 1, w.text.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(s, 2, w.a);
        sqlite3_bind_int(s, 3, w.b);
      });
      if (rc != SQLITE_DONE || w.position == 0 || sqlite3_changes(db.get()) > 0) return rc;
      // A row missing (its group was not reported yet): its fixed position.
      rc = InsertRegister(db, w);
      if (rc != SQLITE_DONE) MIVAR_ERR("Database insert query failed...%s\n", "WriteMirror");
      return rc;
    }
    case MirrorWrite::Status:
      // The engine's state is written back to 0 at the end of every request,
      // just after its reply, when the requester (a provider) reads its rows:
      // an unchanged state is left as it is, so no lock a reader waits for is
      // taken (this daemon alone writes that row).
      if (w.a == MIVAR_STATE && StoredStatus(db, w.a) == w.number) return SQLITE_DONE;
      return StepWrite(db, "UPDATE StatusTable SET Status = ?1 WHERE RegisterId = ?2", [&](sqlite3_stmt* s) {
        sqlite3_bind_int(s, 1, w.number);
        sqlite3_bind_int(s, 2, w.a);
      });
    case MirrorWrite::PresetLuminance:
      return StepWrite(db, "UPDATE colorspacedetails SET Luminance = ?1 WHERE PresetNumber = ?2", [&](sqlite3_stmt* s) {
        sqlite3_bind_int(s, 1, w.number);
        sqlite3_bind_int(s, 2, w.a);
      });
    case MirrorWrite::Preset: return ApplyPresetRow(db, w);
  }
  return SQLITE_MISUSE;
}

using Key = std::tuple<int, int, int>;
Key KeyOf(const MirrorWrite& w) { return {w.kind, w.a, w.b}; }

// The daemon's mirror writes one at a time: a write goes straight to the
// database only while nothing is pending, so a pending value never lands
// after a newer one. Held while a write waits for the database; the pending
// set has its own lock so that readers never wait for a busy database.
// Never destroyed: the pending writer may still wait on them while the
// process exits.
std::mutex& gWriteLock = *new std::mutex;
std::mutex& gPendingLock = *new std::mutex;
std::condition_variable& gPendingChanged = *new std::condition_variable;
std::map<Key, MirrorWrite>& gPending = *new std::map<Key, MirrorWrite>;  // gPendingLock; changed under gWriteLock too
std::once_flag gWriterStarted;
int gPendingFailure = SQLITE_OK;  // gWriteLock; the last round's cause, logged once

void PendingWriter();

// With gWriteLock and gPendingLock held. Folds w into the pending set.
void KeepLocked(const MirrorWrite& w) {
  if (w.kind == MirrorWrite::Preset) {
    // The whole row is newer than a luminance still pending for it.
    gPending.erase(Key{MirrorWrite::PresetLuminance, w.a, 0});
  } else if (w.kind == MirrorWrite::PresetLuminance) {
    auto row = gPending.find(Key{MirrorWrite::Preset, w.a, 0});
    if (row != gPending.end()) {
      row->second.preset.Luminance = static_cast<uint8_t>(w.number);
      return;
    }
  }
  auto [it, added] = gPending.try_emplace(KeyOf(w), w);
  if (added) return;
  // A row still to be inserted keeps its place and label; two writes of one
  // row leave its newest value, whether it exists then or not.
  MirrorWrite& kept = it->second;
  const int position = kept.position;
  const std::string label = kept.label;
  const bool insertOnly = kept.insertOnly && w.insertOnly;
  kept = w;
  kept.insertOnly = insertOnly;
  if (w.position == 0 || (position > 0 && w.position == kAppend)) {
    kept.position = position;
    kept.label = label;
  }
}

// With gWriteLock held. rc: why the write did not go through (busy, or a
// passing failure), SQLITE_BUSY too when earlier writes are still pending.
void Keep(const char* op, const MirrorWrite& w, int rc) {
  {
    std::lock_guard<std::mutex> lock(gPendingLock);
    KeepLocked(w);
  }
  if (IsBusy(rc)) {
    MIVAR_ERR("Database busy, update kept pending...%s\n", op);
  } else {
    MIVAR_ERR("Database update query failed...%s\n", op);
    MIVAR_ERR("Database write failed (%d), update kept pending...%s\n", rc, op);
  }
  std::call_once(gWriterStarted, [] { std::thread(PendingWriter).detach(); });
  gPendingChanged.notify_all();
}

// One round: the pending writes in one transaction. Whether they were written.
bool WritePending() {
  Connection db("WritePendingUpdates");
  if (!db.ok()) return false;
  // Take the write lock of the database first: while we wait for it the
  // daemon's other writes are kept pending at once and nobody waits on us.
  if (StepWrite(db, "BEGIN IMMEDIATE", nullptr) != SQLITE_DONE) return false;
  std::lock_guard<std::mutex> write(gWriteLock);
  std::map<Key, MirrorWrite> batch;
  {
    std::lock_guard<std::mutex> lock(gPendingLock);
    batch = gPending;
  }
  int failed = SQLITE_OK;  // a cause that keeps the whole batch pending
  for (const auto& [key, w] : batch) {
    int rc = Apply(db, w);
    if (WorthKeeping(rc)) {
      failed = rc;
      break;
    }
    // Refused for good (a duplicate insert, say): dropped, the rest written.
    if (rc != SQLITE_DONE) MIVAR_ERR("Database update query failed...%s\n", "WritePendingUpdates");
  }
  if (failed == SQLITE_OK) {
    int rc = StepWrite(db, "COMMIT", nullptr);
    if (rc != SQLITE_DONE) failed = rc;
  }
  if (failed != SQLITE_OK) {
    // SQLite may have rolled back already (a full file system does that).
    StepWrite(db, "ROLLBACK", nullptr);
    // Said once while the cause lasts; the writer tries again every round.
    if (!IsBusy(failed) && failed != gPendingFailure)
      MIVAR_ERR("Database write failed (%d), %d updates kept pending...%s\n", failed, static_cast<int>(batch.size()),
                "WritePendingUpdates");
    gPendingFailure = failed;
    return false;
  }
  gPendingFailure = SQLITE_OK;
  {
    std::lock_guard<std::mutex> lock(gPendingLock);
    gPending.clear();  // nothing was added: that needs gWriteLock
  }
  MIVAR_ERR("Pending updates written...%d\n", static_cast<int>(batch.size()));
  gPendingChanged.notify_all();
  return true;
}

void PendingWriter() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(gPendingLock);
      gPendingChanged.wait(lock, [] { return !gPending.empty(); });
    }
    if (!WritePending()) platform::SleepMs(MIVAR_DB_PENDING_RETRY_MS);
  }
}

}  // namespace

int WriteMirror(const char* op, const MirrorWrite& w) {
  std::lock_guard<std::mutex> write(gWriteLock);
  bool waiting;
  {
    std::lock_guard<std::mutex> lock(gPendingLock);
    waiting = !gPending.empty();
  }
  if (waiting) {
    Keep(op, w, SQLITE_BUSY);
    return SQLITE_BUSY;
  }
  Connection db(op);
  if (!db.ok()) return -1;
  int rc = Apply(db, w);
  if (!WorthKeeping(rc)) return rc;
  Keep(op, w, rc);
  return SQLITE_BUSY;
}

bool PendingRegisterText(int registerId, int groupId, std::string* text) {
  std::lock_guard<std::mutex> lock(gPendingLock);
  auto it = gPending.find(Key{MirrorWrite::Register, registerId, groupId});
  if (it == gPending.end()) return false;
  if (text) *text = it->second.text;
  return true;
}

bool PendingRegisterInsert(int registerId, int groupId) {
  std::lock_guard<std::mutex> lock(gPendingLock);
  auto it = gPending.find(Key{MirrorWrite::Register, registerId, groupId});
  return it != gPending.end() && it->second.position > 0;
}

bool PendingPreset(int presetNumber, ColorSpaceDB* row, bool* inserts) {
  std::lock_guard<std::mutex> lock(gPendingLock);
  auto it = gPending.find(Key{MirrorWrite::Preset, presetNumber, 0});
  if (it == gPending.end()) return false;
  if (row) *row = it->second.preset;
  if (inserts) *inserts = it->second.position > 0;
  return true;
}

bool PendingPresetLuminance(int presetNumber, int* luminance) {
  std::lock_guard<std::mutex> lock(gPendingLock);
  auto row = gPending.find(Key{MirrorWrite::Preset, presetNumber, 0});
  if (row != gPending.end()) {
    if (luminance) *luminance = row->second.preset.Luminance;
    return true;
  }
  auto it = gPending.find(Key{MirrorWrite::PresetLuminance, presetNumber, 0});
  if (it == gPending.end()) return false;
  if (luminance) *luminance = it->second.number;
  return true;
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

size_t MivarPendingSettingsWrites(void) {
  std::lock_guard<std::mutex> lock(mivardb::gPendingLock);
  return mivardb::gPending.size();
}

bool MivarWaitPendingSettingsWritten(uint64_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mivardb::gPendingLock);
  return mivardb::gPendingChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                           [] { return mivardb::gPending.empty(); });
}
