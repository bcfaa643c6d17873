// MIVArApp end to end with USB devices: the daemon's detection thread under
// umockdev sees a stick (a memory file system at its folder) and an
// instrument plugged into the simulated monitor, posts their jobs, and the
// engine's job threads report the jobs' results on the scaler's OSD.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <umockdev.h>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "E2eHarness.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

class Usb : public Rig {
 protected:
  void SetUp() override {
    const char* preload = getenv("LD_PRELOAD");
    ASSERT_TRUE(preload && strstr(preload, "umockdev-preload")) << "run under umockdev-wrapper";
    Rig::SetUp();
    if (IsSkipped()) return;
    // Made before the daemon starts: it inherits the test bed.
    testbed_ = umockdev_testbed_new();
    // No update is under way (an erased record would keep a stick's package
    // from being used).
    const int32_t ready = 0;
    std::fstream mtd(root_.At("/dev/mtd9"), std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(mtd.good());
    mtd.write(reinterpret_cast<const char*>(&ready), sizeof ready);
    mtd.close();
    StartSimulator();
    StartDaemon();
    WaitUntilServing();
  }
  void TearDown() override {
    Rig::TearDown();
    if (!stick_.empty()) umount2(stick_.c_str(), MNT_DETACH);
    if (testbed_) g_object_unref(testbed_);
  }
  // A device plugged in: the add event reaches the daemon's monitor.
  void Plug(int bus, int port, const char* vendor, const char* product, int cls) {
    const std::string name = std::to_string(bus) + "-" + std::to_string(port);
    char node[40];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", bus, port + 1);
    std::vector<uint8_t> d = {18, 1, 0, 2, 0, 0, 0, 64, 0, 0, 0, 0, 0, 1, 1, 2, 3, 1,
                              9, 2, 25, 0, 1, 1, 0, 0x80, 50,
                              9, 4, 0, 0, 1, static_cast<uint8_t>(cls), 0, 0, 0,
                              7, 5, 0x81, 3, 64, 0, 10};
    // The attribute is in place before the daemon reads it (after its mount wait).
    gchar* path = umockdev_testbed_add_device(testbed_, "usb", name.c_str(), nullptr, "idVendor", vendor,
                                              "idProduct", product, "busnum", std::to_string(bus).c_str(), nullptr,
                                              "DEVTYPE", "usb_device", "DEVNAME", node, nullptr);
    umockdev_testbed_set_attribute_binary(testbed_, path, "descriptors", d.data(), d.size());
    g_free(path);
  }
  // The stick's file system at its folder, holding these files.
  void Stick(int bus, const std::vector<std::string>& files) {
    stick_ = root_.At("/media/zadozovizad" + std::to_string(bus));
    mkdir(root_.At("/media").c_str(), 0755);
    ASSERT_EQ(mkdir(stick_.c_str(), 0755), 0);
    ASSERT_EQ(mount("tmpfs", stick_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m"), 0) << std::strerror(errno);
    for (const std::string& f : files) ASSERT_TRUE(mivartest::WriteFile(stick_ + "/" + f, "package"));
  }
  bool WaitForSimMessage(const std::string& prefix) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
      for (const std::string& m : SimMessages())
        if (m.rfind(prefix, 0) == 0) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  UMockdevTestbed* testbed_ = nullptr;
  std::string stick_;
};

TEST_F(Usb, AStickWithAPackageStartsTheFirmwareJob) {
  Stick(2, {"Q48v_Firmware_2.2.0.tar.gz"});
  ASSERT_TRUE(Control("osd 1 1 0"));  // the user agrees to install it
  Plug(2, 1, "0781", "5567", 8);
  // The job asks, then finds the file is no signed package.
  ASSERT_TRUE(WaitForSimMessage("06FF010001")) << "OSD (1, 1)";
  ASSERT_TRUE(WaitForSimMessage("06FF01000C")) << "OSD (1, 12)";
}

TEST_F(Usb, AnInstrumentStartsTheCalibrationJob) {
  Plug(1, 3, "0765", "5020", 3);
  ASSERT_TRUE(WaitForSimMessage("06FF020012")) << "OSD (2, 18)";
  EXPECT_TRUE(WaitForDaemonLog("calibration is not available ProcessCalibration", 0, 10s));
}

}  // namespace
}  // namespace e2e
