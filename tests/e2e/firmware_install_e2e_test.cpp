// A firmware package installed from a URI end to end: cmpihost ->
// libcmpiFirmwareInstall -> the test HTTP server (the download) -> the
// daemon's WS-Management folder -> the start request on the real queues -> the
// real MIVArApp's firmware job against tesmar-sim -> the inactive bank and the
// hand-off to the scaler's flashing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "E2eHarness.h"
#include "FwPackageMaker.h"
#include "HttpTestServer.h"
#include "cmpihost/host.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using cmpihost::ObjectPath;
using cmpihost::Reply;
using cmpihost::Value;

constexpr const char* kInstallNs = "root/cimv2";
constexpr const char* kUsbDir = "/home/divudazorivEdo/tmpfs/Firmware/USB/";
constexpr const char* kFolder = "Q48v_Firmware_3_0";
constexpr const char* kName = "Q48v_Firmware_3_0.tar.gz";
std::string InstallPattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 37 + static_cast<size_t>(seed) * 11) & 0xFF);
  return s;
}

bool Until(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

class FirmwareFromUri : public Rig {
 protected:
  FirmwareFromUri() : Rig(10.0) {}

  void SetUp() override {
    Rig::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(signer_.ok());
    ASSERT_TRUE(signer_.WriteCertificate(root_.At("/etc/certs/ostrelcert.pem")));
    WriteInstalledFlash();
    // Made here, in the test's network namespace, so the daemon and the
    // provider reach it on its loopback.
    server_ = std::make_unique<mivartest::HttpTestServer>();
    std::string err;
    ASSERT_TRUE(host_.LoadSchemaFile(CMPIHOST_SCHEMA, &err)) << err;
    host_.AddLibraryDir(FIRMWARE_LIB_DIR);
    host_.SetPrincipal("Admin");
  }
  void TearDown() override {
    server_.reset();
    Rig::TearDown();
  }

  // The engine record (idle, package 2.2 of hardware 2 installed), bank A
  // booted, bank B erased.

  // A signed package of version 3.0 for hardware 2, both processors.
  std::string Package() {
    std::vector<mivarfixture::Member> members =
        mivarfixture::PackageMembers(kFolder, mivarfixture::VersionXml("Q8V230", "Q8V220", "3.0.R07", "3.0.M12"));
    for (auto& m : members) {
      if (m.path.ends_with("/MIVAr_uImage")) m.data = kernel_;
      if (m.path.ends_with("/MIVArRootfs.jffs2")) m.data = rootfs_;
    }
    const std::string archive = mivarfixture::ArchiveBytes(members);
    return mivarfixture::PackageBytes(archive, signer_.Sign(archive));
  }

  // The flasher stand-in on the daemon's hand-off record: exit code, output.
  int RunFlasher(std::string* out) { return RunCapturing({FLASHER_STAND_IN, "60000"}, out); }

  // Polled: read without locks.
  std::string Rights() { return PolledRow(76, 5); }

  mivarfixture::Signer signer_;
  std::unique_ptr<mivartest::HttpTestServer> server_;
  cmpihost::Host host_;
  const std::string kernel_ = InstallPattern(5000, 3);
  const std::string rootfs_ = InstallPattern(7000, 4);
};

TEST_F(FirmwareFromUri, PackageInstallsIntoTheInactiveBank) {
  StartSimulator();
  StartDaemon();
  WaitUntilServing();
  server_->Serve(std::string("/firmware/") + kName, Package());

  Reply names = host_.EnumInstanceNames(ObjectPath(kInstallNs, "Tavix_Vireon_SoftwareInstallationService"));
  ASSERT_EQ(names.status.rc, 0) << names.status.msg;
  ASSERT_EQ(names.paths.size(), 1u);
  const ObjectPath service = names.paths[0];

  // Network updates on, through the service and the daemon.
  const size_t before = Releases();
  Reply on = host_.InvokeMethod(service, "RequestStateChange", {{"RequestedState", Value::String("2")}});
  ASSERT_EQ(on.status.rc, 0) << on.status.msg;
  ASSERT_TRUE(Until([&] { return Rights() == "0" || Rights() == "2"; }, 30s)) << Rights();
  WaitReleased(before);
  Reply state = host_.GetInstance(service);
  ASSERT_EQ(state.instances.size(), 1u);
  ASSERT_NE(state.instances[0].Find("EnabledState"), nullptr);
  EXPECT_EQ(state.instances[0].Find("EnabledState")->u, 2u);

  Reply r = host_.InvokeMethod(service, "InstallFromURI",
                               {{"URI", Value::String(server_->Url(std::string("/firmware/") + kName))}});
  // A daemon built without its firmware update job answers no start request.
  if (r.status.rc != 0 && WaitForDaemonLog("firmware update is not available", 0, 5s))
    GTEST_SKIP() << "the daemon has no firmware update job";
  ASSERT_EQ(r.status.rc, 0) << r.status.msg;
  ASSERT_EQ(r.data.size(), 1u);
  EXPECT_EQ(r.data[0].u, 0u) << "the daemon started its job";
  EXPECT_EQ(server_->Requests().size(), 1u);

  // Both processors: bank B is written, then the scaler's flashing is handed
  // the record; the boot byte waits for it.
  ASSERT_TRUE(Until([&] { return fs::exists(root_.At("/tmp/pipe")); }, 90s)) << "no hand-off to the flashing";
  std::string out;
  EXPECT_EQ(RunFlasher(&out), 0) << out;
  // Unpacked in the daemon's own folder, not in the one the download came to.
  EXPECT_NE(out.find(std::string("Path=") + kUsbDir + kFolder + "/TesmarRd3_RC0.bin"), std::string::npos) << out;
  EXPECT_NE(out.find("Source=13"), std::string::npos) << out;
  EXPECT_NE(out.find("MivarBank=1"), std::string::npos) << out;
  EXPECT_EQ(Mtd("/dev/mtd4", kernel_.size() + 1), kernel_ + '\xFF') << "the kernel in bank B";
  EXPECT_EQ(Mtd("/dev/mtd7", rootfs_.size() + 1), rootfs_ + '\xFF') << "the root file system in bank B";
  EXPECT_EQ(static_cast<uint8_t>(Mtd("/dev/mtd8", 1)[0]), 0) << "bank A boots until the scaler is flashed";
  EXPECT_TRUE(host_.Violations().empty());
}

}  // namespace
}  // namespace e2e
