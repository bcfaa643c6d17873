/*
 * Gives the library's tests their simulated root, fresh databases, empty queues and small helpers
 * for SQL and child programs. Paths are built on Root(), whose first call creates the shared
 * gRoot; a global gtest environment deletes it after the last test. Before each test,
 * CommonTest::SetUp rebuilds the databases through RemoveDb, ExecSql and Run, then calls
 * DrainQueues.
 */
#include "CommonTestSupport.h"

#include <spawn.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "TempRoot.h"
#include "libMivarCommon/src/MIVArMsgQueueHandler.h"

extern char** environ;

namespace commontest {
namespace {

mivartest::TempRoot* gRoot = nullptr;

// The root is made at its first use and lives for the rest of the test
// process, so a binary run by hand (all tests in one process) behaves like
// one test per process under ctest: the library's platform copy reads
// MIVAR_ROOT once. Tests that need no root (the checks) never make one.
class RootEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    delete gRoot;
    gRoot = nullptr;
  }
};

// Registered during static initialisation, so it is in place before the tests run. GoogleTest owns
// and deletes the object.
const ::testing::Environment* const kRootEnvironment = ::testing::AddGlobalTestEnvironment(new RootEnvironment);

std::string ReadAll(const std::string& path) { return mivartest::ReadFile(path); }

}  // namespace

const std::string& Root() {
  if (!gRoot) gRoot = new mivartest::TempRoot(kTimeScale);
  return gRoot->path();
}
std::string SettingsDb() { return Root() + "/home/divudazorivEdo/tmpfs/mivarsettings.db"; }
std::string WebDb() { return Root() + "/home/divudazorivEdo/tmpfs/Web/tavixweb.db"; }
std::string ProfileDb() { return Root() + "/home/ostrelWeb/htdocs/webpy-app/vireon/tavixprofile.db"; }

int Run(const std::vector<std::string>& argv, std::string* out) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipefd[0]);
  std::vector<char*> args;
  // posix_spawnp wants non-const pointers; these borrow from argv, which outlives the call.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end before reading, or read() would never see end of file.
  close(pipefd[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  // Checked only after the pipe is drained and closed, so a failed spawn leaks no descriptor.
  if (rc != 0) return -1;
  int status = 0;
  // Waiting comes after reading: a child that fills the pipe would block, and waiting first would
  // then hang both.
  if (waitpid(pid, &status, 0) != pid) return -1;
  if (out) *out = text;
  // An exit with 3 gives 3; a child killed by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ExecSql(const std::string& db, const std::string& sql) {
  sqlite3* h = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(db.c_str(), &h)) << db;
  char* err = nullptr;
  const int rc = sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err);
  EXPECT_EQ(SQLITE_OK, rc) << (err ? err : "") << " in: " << sql;
  sqlite3_free(err);
  sqlite3_close(h);
}

std::string QueryText(const std::string& db, const std::string& sql) {
  sqlite3* h = nullptr;
  std::string result = "<none>";
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(st, 0);
      // Copied here because the text belongs to the statement and dies with sqlite3_finalize.
      result = t ? reinterpret_cast<const char*>(t) : "<null>";
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return result;
}

int QueryInt(const std::string& db, const std::string& sql) { return std::stoi(QueryText(db, sql)); }

void RemoveDb(const std::string& db) {
  std::error_code ec;
  std::filesystem::remove(db, ec);
  // A journal left behind could be rolled back into the new database of the same name.
  std::filesystem::remove(db + "-journal", ec);
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

void RebuildDatabases(bool settings) {
  const std::string dir = MIVAR_FIXTURE_SQL_DIR;
  const std::string profileSql = ReadAll(dir + "/tavixprofile.sql");
  const std::string webSql = ReadAll(dir + "/tavixweb.sql");
  ASSERT_FALSE(profileSql.empty());
  ASSERT_FALSE(webSql.empty());
  RemoveDb(ProfileDb());
  RemoveDb(WebDb());
  ExecSql(ProfileDb(), profileSql);
  ExecSql(WebDb(), profileSql);
  // The web database gets the profile SQL first, then its own on top.
  ExecSql(WebDb(), webSql);
  // Removed even when settings is false, so no test sees an earlier test's settings.
  RemoveDb(SettingsDb());
  if (!settings) return;
  std::string out;
  ASSERT_EQ(0, Run({MIVAR_MKSETTINGSDB, Root()}, &out)) << out;
}

void DrainQueues() {
  for (const char* key : {"/home/divudazorivEdo/Msg_MIVArApp.txt", "/home/divudazorivEdo/Msg_MIVArWsman.txt"}) {
    const key_t k = ftok((Root() + key).c_str(), 42);
    // ftok fails when the key file doesn't exist; there is then no queue to look up by it.
    if (k == -1) continue;
    const int id = msgget(k, 0);
    // Removes the whole queue with its messages; an id obtained earlier becomes invalid.
    if (id != -1) msgctl(id, IPC_RMID, nullptr);
  }
  // Replies owed to the last test's requests are owed no more.
  std::error_code ec;
  std::filesystem::remove(Root() + MIVAR_WSMAN_LEDGER_PATH, ec);
}

DbLock::DbLock(const std::string& db) {
  EXPECT_EQ(SQLITE_OK, sqlite3_open_v2(db.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr)) << db;
  // EXCLUSIVE takes the lock at once, whereas a plain BEGIN would wait for the first access.
  EXPECT_EQ(SQLITE_OK, sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr)) << db;
}

DbLock::~DbLock() {
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db_);
}

void CommonTest::SetUp() {
  RebuildDatabases(UsesSettingsDatabase());
  DrainQueues();
}

}  // namespace commontest
