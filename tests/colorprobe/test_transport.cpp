// HID transport: bus scan by index, open and claim with the kernel-driver
// retries, reset at close, and the exchange results of the commander.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FakeUsbBus.h"
#include "HaldenHID.Linux.h"
#include "HaldenHIDCommander.h"
#include "HaldenHIDDevice.h"
#include "ProbeTestEnv.h"

using probetest::FakeDevice;
using probetest::FakeUsbBus;

namespace {

// Matches whole strings only, each hit adding 1 through the bool-to-int conversion, so the order
// of the calls is not checked; tests that care about order compare the complete vector instead.
int Count(const std::vector<std::string>& calls, const std::string& what) {
  int n = 0;
  for (const auto& c : calls) n += c == what;
  return n;
}

TEST(HidScan, IndexFollowsBusOrderAcrossBuses) {
  // The list gives the number of devices on each bus: {1, 1} is two buses with one device each,
  // while {2} in the next test is one bus with two. Index 1 here must therefore cross from bus 0
  // to bus 1.
  FakeUsbBus usb({1, 1});
  usb.Device(0, 0).model.productName = "first";
  usb.Device(1, 0).model.productName = "second";
  struct Case {
    unsigned short index;
    bool opens;
    // -1 marks the case in which no device may open, so there is no call log to look at.
    int bus;
  } cases[] = {{0, true, 0}, {1, true, 1}, {2, false, -1}};
  for (const auto& c : cases) {
    CHaldenHIDDevice dev;
    EXPECT_EQ(dev.Open(0x0765, 0x5020, c.index), c.opens) << c.index;
    if (c.bus >= 0) {
      EXPECT_EQ(Count(usb.Device(c.bus, 0).calls, "claim"), 1);
      // dev is destroyed after this clear, so its closing calls still land in the log; that does
      // no harm because only claims are counted.
      usb.Device(c.bus, 0).calls.clear();
    }
  }
}

TEST(HidScan, OtherIdentitiesAreNotCounted) {
  FakeUsbBus usb({2});
  CHaldenHIDDevice dev;
  // Neither of the two devices has product 0x5021, so even index 0 finds nothing. The same object
  // must remain usable for the Open that follows.
  EXPECT_FALSE(dev.Open(0x0765, 0x5021, 0));
  EXPECT_TRUE(dev.Open(0x0765, 0x5020, 1));
}

TEST(HidOpen, ClaimRetriesAfterDetachingKernelDriver) {
  // Declared first and so destroyed last: the scaled clock is still alive when the destructor of
  // dev runs its close.
  probetest::ScaledClock clock(100);
  FakeUsbBus usb({1});
  FakeDevice& d = usb.Device(0, 0);
  d.kernelDriver = true;
  CHaldenHIDDevice dev;
  ASSERT_TRUE(dev.Open(0x0765, 0x5020, 0));
  // Comparing the whole log also proves that the detach comes only after a claim has failed, and
  // that one retry is enough once the driver is gone.
  EXPECT_EQ(d.calls, (std::vector<std::string>{"open", "claim", "detach", "claim"}));
}

TEST(HidOpen, ClaimFailingElevenTimesClosesAndFails) {
  probetest::ScaledClock clock(100);
  FakeUsbBus usb({1});
  FakeDevice& d = usb.Device(0, 0);
  // A negative count keeps every claim failing, whereas the 10 used in the next test lets the
  // eleventh claim through.
  d.claimFailures = -1;
  testing::internal::CaptureStderr();
  CHaldenHIDDevice dev;
  EXPECT_FALSE(dev.Open(0x0765, 0x5020, 0));
  std::string err = testing::internal::GetCapturedStderr();
  // One first attempt plus ten rounds of detach and claim gives 11 claims and 10 detaches; after
  // the last failure there is no further detach, only the close.
  EXPECT_EQ(Count(d.calls, "claim"), 11);
  EXPECT_EQ(Count(d.calls, "detach"), 10);
  EXPECT_EQ(d.calls.back(), "close");
  EXPECT_NE(err.find("Unable to claim inteface, do you have permission?"), std::string::npos);
  EXPECT_NE(err.find("  status: -16\n"), std::string::npos);
}

TEST(HidOpen, TenFailuresThenSuccessOpens) {
  probetest::ScaledClock clock(100);
  FakeUsbBus usb({1});
  usb.Device(0, 0).claimFailures = 10;
  CHaldenHIDDevice dev;
  EXPECT_TRUE(dev.Open(0x0765, 0x5020, 0));
  // This is the last count that still succeeds: ten refusals and then the eleventh claim, which is
  // also the final one allowed.
  EXPECT_EQ(Count(usb.Device(0, 0).calls, "claim"), 11);
}

TEST(HidOpen, UsbOpenFailureIsReported) {
  FakeUsbBus usb({1});
  usb.Device(0, 0).openFails = true;
  testing::internal::CaptureStderr();
  CHaldenHIDDevice dev;
  EXPECT_FALSE(dev.Open(0x0765, 0x5020, 0));
  // Equality, not a search, so any additional output on stderr would fail the test.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "usb_open failed\n");
}

TEST(HidClose, ResetComesBeforeReleaseAndCloseIsRepeatable) {
  FakeUsbBus usb({1});
  FakeDevice& d = usb.Device(0, 0);
  {
    CHaldenHIDDevice dev;
    ASSERT_TRUE(dev.Open(0x0765, 0x5020, 0));
    dev.Close();
    // The second Close must add nothing: the exact log below holds a single reset, release and
    // close.
    dev.Close();
    EXPECT_EQ(d.calls, (std::vector<std::string>{"open", "claim", "reset", "release", "close"}));
    ASSERT_TRUE(dev.Open(0x0765, 0x5020, 0));  // re-open after close
  }
  // The destructor closes (and resets) again.
  EXPECT_EQ(Count(d.calls, "reset"), 2);
}

TEST(HidBase, DefaultsDoNothing) {
  CHaldenHIDBase base;
  unsigned long len = 64;
  unsigned char report[65] = {};
  EXPECT_EQ(base.OpenHID(0), -3);
  EXPECT_EQ(base.ReadReport(1), -1);
  EXPECT_EQ(base.WriteReport(report, len), -1);
  EXPECT_EQ(base.GetInputReport(), nullptr);
  EXPECT_EQ(base.GetInputReportByteLength(), 0u);
  EXPECT_FALSE(base.GetDeviceDetected());
  // EXPECT_STREQ tells a null pointer from an empty string, so the default path has to be a real,
  // empty string.
  EXPECT_STREQ(base.GetDevicePath(), "");
}

TEST(HidExchange, ResultsOfTheCommander) {
  probetest::ScaledClock clock(1000);
  struct Case {
    const char* name;
    bool detached;
    i1d3sim::Fault::Kind fault;
    bool withFault;
    int result;
    // Number of requests the model recorded. A failing write still counts as 1 because the model
    // has seen it; without an Open nothing reaches the model.
    size_t requestsSeen;
  } cases[] = {
      {"reply", false, i1d3sim::Fault::kStatus, false, 0, 1},
      {"not detected", true, i1d3sim::Fault::kStatus, false, -1, 0},
      {"write fails", false, i1d3sim::Fault::kWriteFail, true, -1, 1},
      {"read fails", false, i1d3sim::Fault::kReadFail, true, -1, 1},
      {"time-out", false, i1d3sim::Fault::kNoReply, true, -1, 1},
  };
  for (const auto& c : cases) {
    // A new bus and commander for each case keep an injected fault or a recorded request from
    // leaking into the next one.
    FakeUsbBus usb({1});
    FakeDevice& d = usb.Device(0, 0);
    if (c.withFault) d.model.AddFault({c.fault});
    CHaldenHIDCommander cmd(0x0765, 0x5020);
    if (!c.detached) {
      ASSERT_EQ(cmd.Open(0), 0);
    }
    unsigned char req[64] = {0x00, 0x10}, reply[64];
    unsigned long len = sizeof reply;
    EXPECT_EQ(cmd.SendGetCommand(req, 64, reply, len, 1000), c.result) << c.name;
    EXPECT_EQ(d.model.Requests().size(), c.requestsSeen) << c.name;
    // The reply length becomes 0 only when the read half fails.
    bool readFailed = c.withFault && c.fault != i1d3sim::Fault::kWriteFail;
    // A missing device and a failed write both return -1 with len still 64, so the length alone
    // does not tell a caller that the exchange failed.
    EXPECT_EQ(len, readFailed ? 0u : 64u) << c.name;
  }
}

TEST(HidExchange, CopiesAreBoundedByTheCallersLengths) {
  FakeUsbBus usb({1});
  FakeDevice& d = usb.Device(0, 0);
  CHaldenHIDCommander cmd(0x0765, 0x5020);
  ASSERT_EQ(cmd.Open(0), 0);
  unsigned char req[2] = {0x00, 0x10};  // only two bytes: the rest of the report is zero
  unsigned char reply[8];
  std::memset(reply, 0xAA, sizeof reply);
  unsigned char guard[8];
  std::memset(guard, 0xAA, sizeof guard);
  // On input len is the room the caller offers, here 4 of the 8 bytes in reply. Byte 4 must keep
  // its 0xAA fill, which shows that the copy stopped there.
  unsigned long len = 4;
  ASSERT_EQ(cmd.SendGetCommand(req, sizeof req, reply, len, 1000), 0);
  EXPECT_EQ(len, 4u);
  EXPECT_EQ(std::memcmp(reply + 2, "i1", 2), 0);
  EXPECT_EQ(reply[4], 0xAA);
  const auto& sent = d.model.Requests().back().bytes;
  for (size_t i = 2; i < 64; ++i) EXPECT_EQ(sent[i], 0) << i;
  EXPECT_EQ(std::memcmp(cmd.RequestArea(), sent.data(), 64), 0);
}

TEST(HidExchange, LibusbTimeoutIsTheFixedBoundScaled) {
  struct Case {
    double scale;
    // 65535 / 1000 is 65.535, cut to 65 whole units. The exchange below passes 1 as its own
    // time-out, which must have no influence on the value libusb receives.
    int expected;
  } cases[] = {{1, 65535}, {1000, 65}};
  for (const auto& c : cases) {
    probetest::ScaledClock clock(c.scale);
    FakeUsbBus usb({1});
    CHaldenHIDCommander cmd(0x0765, 0x5020);
    ASSERT_EQ(cmd.Open(0), 0);
    unsigned char req[64] = {}, reply[64];
    unsigned long len = 64;
    ASSERT_EQ(cmd.SendGetCommand(req, 64, reply, len, 1), 0);
    EXPECT_EQ(usb.Device(0, 0).lastTimeout, c.expected);
  }
}

TEST(HidExchange, UnpluggedDeviceFailsTheExchange) {
  FakeUsbBus usb({1});
  CHaldenHIDCommander cmd(0x0765, 0x5020);
  ASSERT_EQ(cmd.Open(0), 0);
  // Set only after Open has succeeded, so the -1 results come from the transfers themselves and
  // not from a device that was never found.
  usb.Device(0, 0).unplugged = true;
  unsigned char req[64] = {}, reply[64];
  unsigned long len = 64;
  EXPECT_EQ(cmd.SendGetCommand(req, 64, reply, len, 1000), -1);
  EXPECT_EQ(cmd.SendCommand(req, 64), -1);
}

}  // namespace
