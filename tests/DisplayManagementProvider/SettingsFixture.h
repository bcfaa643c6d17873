// The display-setting classes' tests: a root whose settings database the
// daemon's own writers filled from the fixture reports (mksettingsdb), whose
// profile and web databases come from the fixture SQL, a host with the
// system's schema and a scripted daemon on the queues. Each request the
// daemon receives is written down as "get G" or "set G: r=v r=v".
#pragma once

#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "Support.h"
#include "settings_fixture.h"

extern char** environ;

namespace screenadmintest {

namespace fx = settingsfixture;

inline const char* kNs = "root/cimv2";

// Every request is answered by the in-process responder: the scale keeps the
// 30 s reply wait at 3 s so an answer arrives in time on a loaded machine.
constexpr double kSettingsTimeScale = 10.0;

inline int RunProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline void ExecFile(const std::string& db, const std::string& sql) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK) << db;
  char* err = nullptr;
  int rc = sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err);
  EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "") << " in " << sql;
  sqlite3_free(err);
  sqlite3_close(h);
}

// "get G" or "set G: r=v r=v" for a request as the daemon received it.
inline std::string Describe(const Request& r) {
  if (r.Cmd() == 8) return "get " + std::to_string(r.Group()) + (r.Count() ? " with entries" : "");
  if (r.Cmd() != 3) return "command " + std::to_string(r.Cmd());
  std::string out = "set " + std::to_string(r.Group()) + ":";
  for (int i = 0; i < r.Count() && i < 4; ++i)
    out += " " + std::to_string(r.Register(i)) + "=" + std::to_string(r.Value(i));
  return out;
}

// A method case: the arguments as texts, the caller, what comes back and the
// requests the daemon sees (refreshes and the set request, in order).
struct Call {
  const char* method;
  std::vector<std::pair<std::string, std::string>> args;
  int rc;
  const char* msg;
  unsigned valrc;
  std::vector<std::string> sent;
  const char* user = "Admin";
  const char* sql = nullptr;  // applied to the settings database first
};

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MakeDatabases());
    std::string err;
    ASSERT_TRUE(host.LoadSchemaFile(std::string(MIVAR_SOURCE_DIR) + "/sim/cmpihost/mivar.schema", &err)) << err;
    host.AddLibraryDir(SCREENADMIN_LIB_DIR);
    responder = std::make_unique<Responder>(root);
  }
  void TearDown() override {
    responder.reset();
    for (auto& v : host.Violations()) ADD_FAILURE() << "provider misuse: " << v;
  }

  std::string SettingsDb() const { return root.At("/home/divudazorivEdo/tmpfs/mivarsettings.db"); }
  void Sql(const std::string& sql) { ExecFile(SettingsDb(), sql); }
  void SetRegister(int reg, const std::string& value) {
    Sql("UPDATE monitorsettings SET RegisterValue = '" + value + "' WHERE RegisterId = " + std::to_string(reg));
  }

  std::vector<std::string> Sent() {
    std::vector<std::string> out;
    for (auto& r : responder->Requests()) out.push_back(Describe(r));
    return out;
  }

  cmpihost::ObjectPath Path(const std::string& cls, const std::string& id) {
    return cmpihost::ObjectPath(kNs, cls).Key("InstanceID", id);
  }

  // Runs the cases on the instance at path p of a class whose methods return
  // a value of type valType.
  void RunCalls(const cmpihost::ObjectPath& p, const std::vector<Call>& calls, CMPIType valType = CMPI_uint32) {
    for (const Call& c : calls) {
      SCOPED_TRACE(std::string(c.method) + (c.args.empty() ? "" : " " + c.args[0].second) + " as " + c.user +
                   (c.sql ? std::string(" after ") + c.sql : ""));
      if (c.sql) Sql(c.sql);
      host.SetPrincipal(c.user);
      cmpihost::NamedValues in;
      for (auto& a : c.args) in.emplace_back(a.first, cmpihost::Value::String(a.second));
      responder->Clear();
      cmpihost::Reply r = host.InvokeMethod(p, c.method, in);
      EXPECT_EQ(r.status.rc, c.rc);
      EXPECT_EQ(Msg(r), c.msg);
      ASSERT_EQ(r.data.size(), 1u);
      EXPECT_EQ(r.data[0].type, valType);
      EXPECT_EQ(r.data[0].u, c.valrc);
      EXPECT_EQ(r.done, 1);
      EXPECT_EQ(Sent(), c.sent);
      for (auto& q : responder->Requests()) {
        EXPECT_EQ(q.Source(), 7);
        EXPECT_EQ(q.text[4], 0);  // SequenceNo
        // Unused entries and the Type and Status bytes of the used ones are zero.
        for (int b = 7; b < 40; ++b) {
          int entry = (b - 7) / 7, field = (b - 7) % 7;
          bool value = entry < q.Count() && (field == 1 || field == 3 || field == 4);
          if (!value) {
            EXPECT_EQ(q.text[b], 0) << "byte " << b;
          }
        }
      }
    }
  }

  mivartest::TempRoot root{kSettingsTimeScale};
  cmpihost::Host host;
  std::unique_ptr<Responder> responder;

 private:
  void MakeDatabases() {
    // The daemon's writers take a few hundred milliseconds: once per
    // process, then the file is copied.
    static std::string settingsImage;
    if (settingsImage.empty()) {
      ASSERT_EQ(RunProgram({MIVAR_MKSETTINGSDB, root.path()}), 0);
      settingsImage = mivartest::ReadFile(SettingsDb());
      ASSERT_FALSE(settingsImage.empty());
    } else {
      ASSERT_TRUE(mivartest::WriteFile(SettingsDb(), settingsImage));
    }
    std::string profile = mivartest::ReadFile(std::string(MIVAR_FIXTURE_SQL_DIR) + "/tavixprofile.sql");
    std::string web = mivartest::ReadFile(std::string(MIVAR_FIXTURE_SQL_DIR) + "/tavixweb.sql");
    ASSERT_FALSE(profile.empty());
    std::string webDb = root.At("/home/divudazorivEdo/tmpfs/Web/tavixweb.db");
    unlink(webDb.c_str());
    ExecFile(webDb, profile);
    ExecFile(webDb, web);
  }
};

}  // namespace screenadmintest
