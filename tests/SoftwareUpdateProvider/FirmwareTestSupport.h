// Pieces of the firmware library's tests: the identity tests' root and
// databases, a host with the firmware library too, a scripted daemon on the
// queues, the daemon's WS-Management firmware folder and the test HTTP
// server.
#pragma once

#include <sys/file.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "HttpTestServer.h"
#include "IdentityTestSupport.h"
#include "NetworkSupport.h"

namespace firmwaretest {

using cmpihost::NamedValues;
using cmpihost::ObjectPath;
using cmpihost::Reply;
using cmpihost::Value;
using identitytest::kNs;
using identitytest::kSystemName;
using identitytest::Msg;
using identitytest::Prop;

inline const char* kService = "Tavix_Vireon_SoftwareInstallationService";
inline const char* kPackage = "Q48v_Firmware_Q8V230_WSMAN.tar.gz";

inline std::string FirmwareFolder() { return identitytest::Root().At("/home/divudazorivEdo/tmpfs/Firmware/WSMAN"); }

// Names in the firmware folder (temporary files included).
inline std::set<std::string> FolderFiles() {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(FirmwareFolder(), ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    out.insert(it->path().filename().string());
  return out;
}

inline ObjectPath ServicePath(const std::string& systemName = kSystemName) {
  return screenadmintest::SystemPath(kService, systemName, "SoftwareInstallationService");
}

// The settings database's register row (register 76 of group 5: the rights).
inline void SetSetting(int reg, int group, const std::string& value) {
  identitytest::Exec(identitytest::SettingsDb(), "UPDATE monitorsettings SET RegisterValue = '" + value +
                                                     "' WHERE RegisterId = " + std::to_string(reg) +
                                                     " AND GroupId = " + std::to_string(group));
}
inline void SetRights(int rights) { SetSetting(76, 5, std::to_string(rights)); }
inline void SetEngineState(int state) {
  identitytest::Exec(identitytest::SettingsDb(),
                     "UPDATE StatusTable SET Status = " + std::to_string(state) + " WHERE RegisterId = 0");
}

// Bytes no text has: every value 0 to 255, over and over, with a seed.
inline std::string PackageBytes(size_t n, unsigned seed = 7) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 17 + (i >> 8)) & 0xFF);
  return s;
}

// Fresh databases, a host with the firmware library, an empty firmware
// folder, a daemon that answers every request with the status of `status`,
// and the test HTTP server.
class FirmwareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    identitytest::Root();
    identitytest::FreshDatabases();
    identitytest::SetupHost(host);
    host.AddLibraryDir(FIRMWARE_LIB_DIR);
    std::error_code ec;
    std::filesystem::remove_all(FirmwareFolder(), ec);
    std::filesystem::remove(identitytest::Root().At("/home/divudazorivEdo/tmpfs/Firmware/WSMAN.install.lock"), ec);
    ASSERT_TRUE(std::filesystem::create_directories(FirmwareFolder()));
    daemon =
        std::make_unique<screenadmintest::PacedDaemon>(identitytest::Root(), [this](const screenadmintest::Request&) {
          screenadmintest::Answer a;
          a.status = status.load();
          return a;
        });
  }
  void TearDown() override {
    daemon.reset();
    for (auto& v : host.Violations()) ADD_FAILURE() << "provider misuse: " << v;
  }

  Reply Invoke(const std::string& method, const NamedValues& in, const ObjectPath& p = ServicePath()) {
    return host.InvokeMethod(p, method, in);
  }
  Reply Install(const std::string& uri) { return Invoke("InstallFromURI", {{"URI", Value::String(uri)}}); }
  std::vector<screenadmintest::Request> Sent() { return daemon->Requests(); }

  cmpihost::Host host;
  std::unique_ptr<screenadmintest::PacedDaemon> daemon;
  std::atomic<int> status{0};
  mivartest::HttpTestServer server;
};

}  // namespace firmwaretest
