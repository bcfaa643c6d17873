// Shared set-up of the library's tests: one simulated root per test process,
// and per test fresh databases (the settings database from the daemon's own
// writers, the profile and web databases from the fixture SQL) and empty
// queues.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <vector>

namespace commontest {

// The root of this process (made at first use, removed at exit).
const std::string& Root();
std::string SettingsDb();
std::string WebDb();
std::string ProfileDb();

// Runs a program from an argument vector; its exit status and standard output.
int Run(const std::vector<std::string>& argv, std::string* out = nullptr);

// Executes SQL on a database file (created when missing). Fails the test on error.
void ExecSql(const std::string& db, const std::string& sql);
// A single text (or "<null>") of the first row of a query, "<none>" without a row.
std::string QueryText(const std::string& db, const std::string& sql);
int QueryInt(const std::string& db, const std::string& sql);

// Removes a database file and its journal.
void RemoveDb(const std::string& db);
bool FileExists(const std::string& path);

// Rebuilds the profile and web databases from the fixture SQL and, when
// asked, the settings database by the daemon's writers.
void RebuildDatabases(bool settings = true);
// Empties the library's two queues.
void DrainQueues();

// Holds a database locked by another connection for as long as it lives,
// as the daemon or the web application does while it writes.
class DbLock {
 public:
  explicit DbLock(const std::string& db);
  ~DbLock();

 private:
  sqlite3* db_ = nullptr;
};

// Test base: fresh databases and empty queues before each test.
class CommonTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // The settings database takes the daemon's writers a few hundred
  // milliseconds; tests that never read it skip it.
  virtual bool UsesSettingsDatabase() const { return true; }
};

// The time scale of the process's root. The library's longest wait, the 30 s
// reply wait, becomes 1.5 s: ample for an in-process stand-in daemon to
// answer on a loaded machine, short enough for the tests that see it run out.
constexpr double kTimeScale = 20.0;

using Millis = std::chrono::milliseconds;
// A generous bound for "fails fast" checks (the library's own waits are
// milliseconds under the test time scale).
constexpr Millis kFastBound{2000};
// Bound on a reply wait that runs out: well above its scaled 1.5 s, well
// below the unscaled 30 s.
constexpr Millis kReplyWaitBound{10000};

}  // namespace commontest
