// The real libusb 0.1 path of libcolorprobe under umockdev: bus scan, open,
// claim, 64-byte exchanges with the instrument model over emulated usbfs URBs,
// claim failures, time-outs and unplugging, and the daemon's sequence through
// the flat API.
#include <gtest/gtest.h>
#include <umockdev.h>

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "I1d3Fixtures.h"
#include "ProbeRig.h"
#include "ProbeTestEnv.h"
#include "UsbfsInstrument.h"
#include "i1d3Api.h"

using probetest::UsbfsInstrument;

namespace {

// Each test runs against a fresh testbed. Plug adds emulated instruments to it, the flat API finds
// them through libusb, and Calls() shows what reached the emulated node. The testbed has to exist
// before the first Plug, and Plug has to come before i1d3Initialize for the instrument to be
// counted.
class Usbfs : public testing::Test {
 protected:
  void SetUp() override {
    const char* preload = getenv("LD_PRELOAD");
    // Without the preload library the opens and ioctls would go to the machine's own /dev/bus/usb,
    // so a run outside the wrapper stops here. testbed_ is then still null, and TearDown, which
    // runs even after a failed SetUp, checks for that.
    ASSERT_TRUE(preload && strstr(preload, "umockdev-preload")) << "run under umockdev-wrapper";
    testbed_ = umockdev_testbed_new();
    ASSERT_TRUE(umockdev_in_mock_environment());
  }
  void TearDown() override {
    // The order matters: the library lets go of its devices while their handlers still exist, then
    // the instruments go, and the testbed last because each instrument holds a plain pointer to
    // it.
    i1d3Destroy();
    instruments_.clear();
    if (testbed_) g_object_unref(testbed_);
  }
  UsbfsInstrument& Plug(int bus, int device) {
    // The instruments are held by pointer so that the reference handed out stays valid when a
    // second Plug makes the vector grow.
    instruments_.push_back(std::make_unique<UsbfsInstrument>(testbed_, bus, device));
    UsbfsInstrument& i = *instruments_.back();
    i.With([](i1d3sim::Instrument& m) {
      probetest::LoadTypicalEEPROMs(m);
      return 0;
    });
    return i;
  }
  static size_t Count(const std::vector<std::string>& calls, const char* what) {
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), what));
  }

  probetest::ScaledClock clock_{100};
  UMockdevTestbed* testbed_ = nullptr;
  std::vector<std::unique_ptr<UsbfsInstrument>> instruments_;
};

TEST_F(Usbfs, ScanOpenClaimAndExchange) {
  UsbfsInstrument& dev = Plug(1, 4);
  // The last argument is an index among the devices with this vendor and product. With one
  // instrument plugged index 0 is found and index 1 is not, and another product id finds nothing.
  ASSERT_EQ(i1d3IsConnected(0x0765, 0x5020, 0), i1d3Success);
  EXPECT_EQ(i1d3IsConnected(0x0765, 0x5020, 1), i1d3ErrNoDeviceFound);
  EXPECT_EQ(i1d3IsConnected(0x0765, 0x5021, 0), i1d3ErrNoDeviceFound);
  auto calls = dev.Calls();
  EXPECT_GE(Count(calls, "connectinfo"), 1u);
  EXPECT_GE(Count(calls, "read"), 1u);     // the descriptors were read from the node
  EXPECT_EQ(Count(calls, "unknown"), 0u);  // every usbfs call was one we emulate
  EXPECT_GE(Count(calls, "claim"), 1u);
  EXPECT_GE(Count(calls, "reset"), 1u);  // every close resets the instrument
  EXPECT_GE(Count(calls, "release"), 1u);

  ASSERT_EQ(i1d3Initialize(), i1d3Success);
  ASSERT_EQ(i1d3GetNumberOfDevices(), 1u);
  i1d3Handle h = nullptr;
  ASSERT_EQ(i1d3GetDeviceHandle(0, &h), i1d3Success);
  // The command is in byte 1 of the request, where the model's record of it is checked below. In
  // the reply byte 1 is zero and the text begins at byte 2.
  unsigned char request[64] = {0x00, 0x10}, reply[64] = {};
  ASSERT_EQ(i1d3FuncSendGetData(h, request, 64, reply, 64, 1000), 0);
  EXPECT_EQ(reply[1], 0x00);
  EXPECT_STREQ(reinterpret_cast<char*>(reply + 2), "i1Display3");
  dev.With([](i1d3sim::Instrument& m) {
    EXPECT_EQ(m.Requests().back().bytes[1], 0x10);
    return 0;
  });
  // Calls() returns a copy, so the list taken before the exchange cannot show its URBs and has to
  // be fetched again.
  calls = dev.Calls();
  EXPECT_GE(Count(calls, "submit-out"), 1u);
  EXPECT_GE(Count(calls, "submit-in"), 1u);
}

// The node answers a descriptor read and GET_DESCRIPTOR alike, as usbfs does.
TEST_F(Usbfs, DescriptorsByReadAndByControlTransfer) {
  UsbfsInstrument& dev = Plug(1, 8);
  int fd = open(dev.devnode().c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  unsigned char byRead[64] = {}, byControl[64] = {};
  // The 59 bytes are the 18-byte device descriptor followed by 41 bytes of configuration, which is
  // why the control replies are compared at offsets 0 and 18.
  ASSERT_EQ(read(fd, byRead, sizeof byRead), 59);
  for (int type : {1, 2}) {
    usbdevfs_ctrltransfer ctrl{};
    ctrl.bRequestType = 0x80;
    ctrl.bRequest = 0x06;
    // GET_DESCRIPTOR takes the descriptor type in the high byte of wValue, so type 2 is sent as
    // 0x0200.
    ctrl.wValue = static_cast<uint16_t>(type << 8);
    // The configuration is asked for with more room than it needs, so the call must return the 41
    // bytes that exist and not the 64 requested.
    ctrl.wLength = type == 1 ? 18 : 64;
    ctrl.timeout = 100;
    ctrl.data = byControl;
    int n = ioctl(fd, USBDEVFS_CONTROL, &ctrl);
    ASSERT_EQ(n, type == 1 ? 18 : 41) << type;
    EXPECT_EQ(std::memcmp(byControl, byRead + (type == 1 ? 0 : 18), n), 0) << type;
  }
  // Descriptor fields are little-endian: the vendor id is at bytes 8 and 9, the product id at 10
  // and 11.
  EXPECT_EQ(byRead[8] | (byRead[9] << 8), 0x0765);
  EXPECT_EQ(byRead[10] | (byRead[11] << 8), 0x5020);
  usbdevfs_ctrltransfer other{};
  other.bRequestType = 0x00;
  other.bRequest = 0x09;  // SET_CONFIGURATION is not emulated
  EXPECT_EQ(ioctl(fd, USBDEVFS_CONTROL, &other), -1);
  EXPECT_EQ(errno, EPIPE);
  close(fd);
}

// One scan has to cover both buses; the device numbers differ too.
TEST_F(Usbfs, TwoInstrumentsOnTwoBuses) {
  Plug(1, 2);
  Plug(2, 7);
  ASSERT_EQ(i1d3Initialize(), i1d3Success);
  EXPECT_EQ(i1d3GetNumberOfDevices(), 2u);
}

TEST_F(Usbfs, ClaimRefusedUntilTheKernelDriverIsDetached) {
  UsbfsInstrument& dev = Plug(1, 3);
  dev.SetKernelDriver(true);
  ASSERT_EQ(i1d3IsConnected(0x0765, 0x5020, 0), i1d3Success);
  auto calls = dev.Calls();
  // The driver is disconnected once, between a refused claim and the one that succeeds, hence at
  // least two claims.
  EXPECT_EQ(Count(calls, "disconnect"), 1u);
  EXPECT_GE(Count(calls, "claim"), 2u);

  dev.SetClaimRefusals(-1);  // always busy: the attach gives up
  EXPECT_EQ(i1d3IsConnected(0x0765, 0x5020, 0), i1d3ErrNoDeviceFound);
  EXPECT_EQ(i1d3Initialize(), i1d3ErrNoDeviceFound);
}

TEST_F(Usbfs, NoReplyTimesOutAndTheURBIsDiscarded) {
  UsbfsInstrument& dev = Plug(1, 5);
  ASSERT_EQ(i1d3Initialize(), i1d3Success);
  i1d3Handle h = nullptr;
  ASSERT_EQ(i1d3GetDeviceHandle(0, &h), i1d3Success);
  // The fault is used up by the first exchange, since the second call on the same handle has to
  // succeed.
  dev.With([](i1d3sim::Instrument& m) {
    m.AddFault({i1d3sim::Fault::kNoReply, 0x00, 0x00, 0, 1});
    return 0;
  });
  char version[64];
  EXPECT_EQ(i1d3FuncGetVersionString(h, version), i1d3ErrUSBCommError);
  EXPECT_GE(Count(dev.Calls(), "discard"), 1u);
  // The next exchange gets its own reply, not the stale one.
  ASSERT_EQ(i1d3FuncGetVersionString(h, version), 0);
  EXPECT_STREQ(version, "i1Display3 model 2.28");
}

TEST_F(Usbfs, UnpluggedInstrumentFailsWithoutHanging) {
  UsbfsInstrument& dev = Plug(1, 6);
  ASSERT_EQ(i1d3Initialize(), i1d3Success);
  i1d3Handle h = nullptr;
  ASSERT_EQ(i1d3GetDeviceHandle(0, &h), i1d3Success);
  // The device is opened before it is unplugged, so the error comes from the measurement and not
  // from the open.
  ASSERT_EQ(i1d3DeviceOpen(h), i1d3Success);
  dev.Unplug();
  i1d3XYZ_t xyz;
  EXPECT_EQ(i1d3MeasureXYZ(h, &xyz), i1d3ErrUSBCommError);
  EXPECT_GE(Count(dev.Calls(), "enodev"), 1u);
  EXPECT_EQ(i1d3Destroy(), i1d3Success);
}

TEST_F(Usbfs, TheDaemonsSequence) {
  UsbfsInstrument& dev = Plug(1, 9);
  std::string folder = clock_.root() + "/support/";
  mkdir(folder.c_str(), 0755);
  probetest::EDRFileSpec spec;
  spec.displayType = 18;
  spec.spectra = probetest::Primaries();
  ASSERT_TRUE(probetest::WriteEDRFile(folder + "generic18.edr", spec));
  // The mapping file ties display type 18 to the EDR file written above. Both must be in place
  // before i1d3SetSupportFilePath and the calibration list that is built afterwards.
  std::ofstream(folder + "I1D3Mapping.txt") << "18,generic18.edr\n";

  i1d3GetToolkitVersion(nullptr);
  ASSERT_EQ(i1d3Initialize(), i1d3Success);
  ASSERT_EQ(i1d3GetNumberOfDevices(), 1u);
  i1d3Handle h = nullptr;
  ASSERT_EQ(i1d3GetDeviceHandle(0, &h), i1d3Success);
  ASSERT_EQ(i1d3DeviceOpen(h), i1d3Success);
  ASSERT_EQ(i1d3SetSupportFilePath(h, folder.c_str()), i1d3Success);
  int count = 0;
  i1d3CALIBRATION_LIST* list = nullptr;
  ASSERT_EQ(i1d3GetCalibrationList(h, &count, &list), i1d3Success);
  i1d3CALIBRATION_ENTRY* chosen = nullptr;
  for (int i = 0; i < count; ++i)
    if (list->cals[i]->calSource == CS_GENERIC_DISPLAY && list->cals[i]->edrDisplayType == 18) chosen = list->cals[i];
  ASSERT_NE(chosen, nullptr);
  ASSERT_EQ(i1d3SetCalibration(h, chosen), i1d3Success);
  ASSERT_EQ(i1d3SetMeasurementMode(h, i1d3MeasModeLCD), i1d3Success);
  // Starts at a value other than the expected 0, so the check also proves that the call wrote it.
  unsigned char position = 9;
  ASSERT_EQ(i1d3ReadDiffuserPosition(h, &position), i1d3Success);
  EXPECT_EQ(position, 0);
  const double dark[3] = {1.0, 2.0, 0.0};
  for (const auto& s : probetest::Primaries()) {
    dev.With([&](i1d3sim::Instrument& m) {
      probetest::Show(m, s, dark);
      return 0;
    });
    i1d3XYZ_t xyz;
    ASSERT_EQ(i1d3MeasureXYZ(h, &xyz), i1d3Success);
    double want[3];
    probetest::XYZOf(s, i1d3sim::Observer(), want);
    // All three tolerances scale with the luminance Y, so a small X or Z is not held to a tighter
    // absolute limit. With Y at 50 each component may be off by 0.005.
    EXPECT_NEAR(xyz.X, want[0], 1e-4 * want[1]);
    EXPECT_NEAR(xyz.Y, want[1], 1e-4 * want[1]);
    EXPECT_NEAR(xyz.Z, want[2], 1e-4 * want[1]);
  }
  EXPECT_EQ(i1d3Destroy(), i1d3Success);
  // rmdir removes only an empty folder, so both files go first.
  unlink((folder + "generic18.edr").c_str());
  unlink((folder + "I1D3Mapping.txt").c_str());
  rmdir(folder.c_str());
}

}  // namespace
