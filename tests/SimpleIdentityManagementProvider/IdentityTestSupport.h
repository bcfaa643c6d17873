// Shared pieces of the identity and role provider tests: one simulated root
// per test process (the data-access library reads MIVAR_ROOT once), fresh
// databases per test (settings by the daemon's own writers, profile and web
// from the fixture SQL), and a cmpihost with the object manager's schema and
// the three provider libraries.
#pragma once

#include <fcntl.h>
#include <sqlite3.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QueueResponder.h"
#include "TempRoot.h"
#include "cmpihost/host.h"

extern char** environ;

namespace identitytest {

inline const char* kNs = "root/cimv2";
// The system name: the display name of the fixture's display details.
inline const char* kSystemName = "Room_1.A";
// Every password the fixture and the tests use; none may ever be printed.
inline const char* const kPasswords[] = {"Velmorisca", "op-secret", "shamrock",  "Quartz-9",
                                         "QUARTZ-9x",  "Basalt7",   "Zircon1234"};

// Made at first use, kept for the process (the library reads the root once)
// and removed when the tests end.
inline mivartest::TempRoot* gRoot = nullptr;
inline mivartest::TempRoot& Root() {
  if (!gRoot) gRoot = new mivartest::TempRoot(20.0);
  return *gRoot;
}
class RootEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    delete gRoot;
    gRoot = nullptr;
  }
};
inline const ::testing::Environment* const kRootEnvironment = ::testing::AddGlobalTestEnvironment(new RootEnvironment);
inline std::string WebDb() { return Root().At("/home/divudazorivEdo/tmpfs/Web/tavixweb.db"); }
inline std::string ProfileDb() { return Root().At("/home/ostrelWeb/htdocs/webpy-app/vireon/tavixprofile.db"); }
inline std::string SettingsDb() { return Root().At("/home/divudazorivEdo/tmpfs/mivarsettings.db"); }

inline void Exec(const std::string& db, const std::string& sql) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK) << db;
  char* err = nullptr;
  int rc = sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err);
  EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "") << " in " << sql;
  sqlite3_free(err);
  sqlite3_close(h);
}

// The first column of the first row ("<none>" without a row, "<null>" for NULL).
inline std::string Query(const std::string& db, const std::string& sql) {
  sqlite3* h = nullptr;
  std::string out = "<none>";
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(st, 0);
      out = t ? reinterpret_cast<const char*>(t) : "<null>";
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return out;
}

inline void Remove(const std::string& db) {
  std::error_code ec;
  std::filesystem::remove(db, ec);
  std::filesystem::remove(db + "-journal", ec);
}

// The settings database as the daemon's start-up writes it.
inline void MakeSettingsDb() {
  std::vector<std::string> argv = {MKSETTINGSDB, Root().path()};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  ASSERT_EQ(posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Profile database from its SQL; web database as a copy of it with the web
// application's own changes on top; settings database from the daemon.
inline void FreshDatabases() {
  std::string profile = mivartest::ReadFile(std::string(FIXTURE_SQL_DIR) + "/tavixprofile.sql");
  std::string web = mivartest::ReadFile(std::string(FIXTURE_SQL_DIR) + "/tavixweb.sql");
  ASSERT_FALSE(profile.empty());
  ASSERT_FALSE(web.empty());
  for (auto& db : {ProfileDb(), WebDb(), SettingsDb()}) Remove(db);
  Exec(ProfileDb(), profile);
  Exec(WebDb(), profile);
  Exec(WebDb(), web);
  // The daemon's writers take a while; their database is made once a process.
  const std::string made = Root().At("/tmp/mivarsettings.made.db");
  if (!std::filesystem::exists(made)) {
    MakeSettingsDb();
    std::filesystem::copy_file(SettingsDb(), made);
  } else {
    std::filesystem::copy_file(made, SettingsDb(), std::filesystem::copy_options::overwrite_existing);
  }
}

inline void SetupHost(cmpihost::Host& host, bool global = false) {
  std::string err;
  ASSERT_TRUE(host.LoadSchemaFile(SCHEMA_FILE, &err)) << err;
  host.AddLibraryDir(ACCOUNTS_LIB_DIR);
  host.AddLibraryDir(ROLES_LIB_DIR);
  host.AddLibraryDir(SCREENADMIN_LIB_DIR);
  host.SetLoadGlobal(global);
}

inline std::string Msg(const cmpihost::Reply& r) { return r.status.hasMsg ? r.status.msg : "<none>"; }

inline std::string Text(const cmpihost::Value* v) { return v ? v->ToText() : "<missing>"; }
inline std::string Prop(const cmpihost::Instance& i, const std::string& name) { return Text(i.Find(name)); }
inline std::string Key(const cmpihost::ObjectPath& p, const std::string& name) { return Text(p.FindKey(name)); }
inline std::string Out(const cmpihost::Reply& r, const std::string& name) {
  for (auto& o : r.out)
    if (o.first == name) return o.second.ToText();
  return "<missing>";
}
inline std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

inline cmpihost::ObjectPath System(const std::string& cls = "Linux_ComputerSystem",
                                   const std::string& name = kSystemName) {
  cmpihost::ObjectPath p(kNs, cls);
  p.Key("CreationClassName", "Linux_ComputerSystem").Key("Name", name);
  return p;
}

// Base of the tests: fresh databases, a host, standard output captured so
// that no test may see a password printed, and no provider misuse.
class ProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Root();
    FreshDatabases();
    SetupHost(host);
    testing::internal::CaptureStdout();
  }
  void TearDown() override {
    std::string printed = testing::internal::GetCapturedStdout();
    for (const char* p : kPasswords) EXPECT_EQ(printed.find(p), std::string::npos) << "password printed: " << p;
    for (auto& v : host.Violations()) ADD_FAILURE() << "provider misuse: " << v;
  }
  cmpihost::Host host;
};

// ---- the five provider libraries together

// A short name of an object: its class and its InstanceID or Name key.
inline std::string Label(const cmpihost::ObjectPath& p) {
  const cmpihost::Value* k = p.FindKey("InstanceID");
  if (!k) k = p.FindKey("Name");
  return p.cls + "/" + (k ? k->str : std::string("?"));
}
// The labels of what a reply returned: its paths, then its instances' paths.
inline std::vector<std::string> Labels(const cmpihost::Reply& r) {
  std::vector<std::string> out;
  for (auto& p : r.paths) out.push_back(Label(p));
  for (auto& i : r.instances) out.push_back(Label(i.path));
  return out;
}
// The object a reference property or key of an association names.
inline std::string RefLabel(const cmpihost::Value* v) {
  return v && v->ref ? Label(*v->ref) : std::string("<no reference>");
}

// Every provider library loaded into one host at once, as the object manager
// runs them, with RTLD_LOCAL or (parameter true) RTLD_GLOBAL; a scripted
// daemon answers the get requests some classes send before they answer.
class AllProvidersTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    Root();
    FreshDatabases();
    SetupHost(host, GetParam());
    std::string err;
    ASSERT_TRUE(host.LoadAllProviderLibraries(&err)) << err;
    responder = std::make_unique<mivartest::Responder>(Root());
    testing::internal::CaptureStdout();
  }
  void TearDown() override {
    std::string printed = testing::internal::GetCapturedStdout();
    for (const char* p : kPasswords) EXPECT_EQ(printed.find(p), std::string::npos) << "password printed: " << p;
    responder.reset();
    for (auto& v : host.Violations()) ADD_FAILURE() << "provider misuse: " << v;
  }
  // The one object of a class, as its provider names it.
  cmpihost::ObjectPath One(const std::string& cls) {
    cmpihost::Reply r = host.EnumInstanceNames(cmpihost::ObjectPath(kNs, cls));
    EXPECT_EQ(r.status.rc, CMPI_RC_OK) << cls << ": " << Msg(r);
    EXPECT_EQ(r.paths.size(), 1u) << cls;
    return r.paths.empty() ? cmpihost::ObjectPath(kNs, cls) : r.paths[0];
  }
  cmpihost::ObjectPath TheSystem() { return One("Linux_ComputerSystem"); }
  cmpihost::Host host;
  std::unique_ptr<mivartest::Responder> responder;
};

inline std::string LocalOrGlobal(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Global" : "Local"; }

}  // namespace identitytest
