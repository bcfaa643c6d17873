// The rig of the end-to-end tests with USB devices: MIVArApp and tesmar-sim
// started in a umockdev test bed the daemon inherits, devices plugged into and
// pulled from it, sticks as memory file systems at their folders.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <umockdev.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "E2eHarness.h"

namespace e2e {

using namespace std::chrono_literals;

// Waits (real time) until cond holds.
inline bool Eventually(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {  // the last look after the deadline
    const bool last = std::chrono::steady_clock::now() >= end;
    if (cond()) return true;
    if (last) return false;
    std::this_thread::sleep_for(20ms);
  }
}

class UsbRig : public Rig {
 protected:
  explicit UsbRig(double timeScale = kScale) : Rig(timeScale) {}
  void SetUp() override {
    const char* preload = getenv("LD_PRELOAD");
    ASSERT_TRUE(preload && strstr(preload, "umockdev-preload")) << "run under umockdev-wrapper";
    Rig::SetUp();
    if (IsSkipped()) return;
    // Made before the daemon starts: it inherits the test bed.
    testbed_ = umockdev_testbed_new();
    // No update is under way; or the record of fresh flash, erased.
    if (!erasedRecord_) PutMtd("/dev/mtd9", std::string(4, '\0'));
    StartSimulator();
    StartDaemon();
    WaitUntilServing();
  }
  void TearDown() override {
    Rig::TearDown();
    if (!stick_.empty()) umount2(stick_.c_str(), MNT_DETACH);
    if (testbed_) g_object_unref(testbed_);
  }
  // A device plugged in: the add event reaches the daemon's monitor. Its
  // system path, for the removal.
  std::string Plug(int bus, int port, const char* vendor, const char* product, int cls) {
    const std::string name = std::to_string(bus) + "-" + std::to_string(port);
    char node[40];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", bus, port + 1);
    std::vector<uint8_t> d = {18, 1, 0, 2,    0,  0,    0, 64, 0, 0,  0,
                              0,  0, 1, 1,    2,  3,    1, 9,  2, 25, 0,
                              1,  1, 0, 0x80, 50, 9,    4, 0,  0, 1,  static_cast<uint8_t>(cls),
                              0,  0, 0, 7,    5,  0x81, 3, 64, 0, 10};
    // The attribute is in place before the daemon reads it (after its mount wait).
    gchar* path = umockdev_testbed_add_device(testbed_, "usb", name.c_str(), nullptr, "idVendor", vendor, "idProduct",
                                              product, "busnum", std::to_string(bus).c_str(), nullptr, "DEVTYPE",
                                              "usb_device", "DEVNAME", node, nullptr);
    umockdev_testbed_set_attribute_binary(testbed_, path, "descriptors", d.data(), d.size());
    std::string syspath = path;
    g_free(path);
    return syspath;
  }
  void Unplug(const std::string& syspath) {
    umockdev_testbed_uevent(testbed_, syspath.c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, syspath.c_str());
  }
  void ExpectIdle() { Rig::ExpectIdle(60s); }
  // The stick's file system at its folder, holding these files.
  void Stick(int bus, const std::vector<std::string>& files) {
    stick_ = root_.At("/media/zadozovizad" + std::to_string(bus));
    mkdir(root_.At("/media").c_str(), 0755);
    ASSERT_EQ(mkdir(stick_.c_str(), 0755), 0);
    ASSERT_EQ(mount("tmpfs", stick_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m"), 0) << std::strerror(errno);
    for (const std::string& f : files) ASSERT_TRUE(mivartest::WriteFile(stick_ + "/" + f, "package"));
  }
  bool WaitForSimMessage(const std::string& prefix) {
    return Eventually(
        [&] {
          for (const std::string& m : SimMessages())
            if (m.rfind(prefix, 0) == 0) return true;
          return false;
        },
        60s);
  }
  // Waits until the simulated scaler has received the message count times.
  bool WaitForSimMessageCount(const std::string& hex, size_t count) {
    return Eventually(
        [&] {
          size_t n = 0;
          for (const std::string& m : SimMessages()) n += m == hex;
          return n >= count;
        },
        60s);
  }

  UMockdevTestbed* testbed_ = nullptr;
  std::string stick_;
  // Set by a test's constructor: the engine record stays as fresh flash.
  bool erasedRecord_ = false;
};

}  // namespace e2e
