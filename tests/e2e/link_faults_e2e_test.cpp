// The register mirror against the faults a monitor meets, end to end: scaler
// messages garbled on the link (a changed byte, a length byte past the
// message) and the memory file system the settings database lives on filled
// for a while. Nothing of a garbled message reaches the mirror or a reply, no
// write is lost to a full file system, and once the fault is gone the mirror
// holds what the scaler holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "E2eHarness.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

class LinkFaults : public Rig {
 protected:
  void TearDown() override {
    if (filler_ >= 0) close(filler_);
    if (sim_ > 0) {
      auto v = SimViolations();
      EXPECT_TRUE(v.empty()) << "first violation: " << (v.empty() ? "" : v.front());
    }
    Rig::TearDown();
  }
  void Boot() {
    StartSimulator();
    StartDaemon();
    WaitUntilServing();
  }
  // Waits for the receiver to have dropped one more message.
  bool Dropped(size_t before) { return WaitForDaemonLog("Checksum error", before, 60s); }
  // The memory file system made small and filled to its last byte.
  void FillMemoryFs() {
    ASSERT_EQ(mount("tmpfs", memoryFs_.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV, "size=2m"), 0)
        << std::strerror(errno);
    fillerPath_ = memoryFs_ + "/filler";
    filler_ = open(fillerPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(filler_, 0) << std::strerror(errno);
    const std::vector<char> block(65536, 'x');
    for (size_t chunk : {block.size(), size_t{512}, size_t{1}}) {
      while (write(filler_, block.data(), chunk) == static_cast<ssize_t>(chunk)) {}
      ASSERT_EQ(errno, ENOSPC);
    }
  }
  void EmptyMemoryFs() {
    close(filler_);
    filler_ = -1;
    ASSERT_EQ(unlink(fillerPath_.c_str()), 0) << std::strerror(errno);
  }
  int filler_ = -1;
  std::string fillerPath_;
};

TEST_F(LinkFaults, GarbledMessagesReachNeitherTheMirrorNorAReply) {
  Boot();
  ASSERT_EQ(DaemonLogCount("Checksum error"), 0u) << "a correct scaler's messages are all taken";
  const std::string gamma = Row(18, 0);
  Record reply;

  // A notification garbled in its value (140 read as 141) is lost.
  size_t dropped = DaemonLogCount("Checksum error");
  ASSERT_TRUE(Control("badmsg 1"));
  ASSERT_TRUE(Control("setreg 0 0 140"));
  ASSERT_TRUE(Dropped(dropped)) << DaemonLog();
  EXPECT_NE(Row(0, 0), "141");
  EXPECT_NE(Row(0, 0), "140");
  // Until the group's next report.
  ASSERT_TRUE(Request(GetRequest(0), &reply));
  EXPECT_EQ(reply.Status(), 0);
  EXPECT_EQ(SimRegister(0, 0), "140");
  EXPECT_EQ(Row(0, 0), "140");

  // A set whose answer is garbled is answered as one whose answer never came.
  dropped = DaemonLogCount("Checksum error");
  ASSERT_TRUE(Control("badmsg 1"));
  ASSERT_TRUE(Request(SetRequest(0, {{0, 150}}), &reply));
  ASSERT_TRUE(Dropped(dropped)) << DaemonLog();
  EXPECT_EQ(reply.Status(), 2) << "no done on the strength of a garbled answer";
  EXPECT_EQ(Row(0, 0), "140");
  ASSERT_TRUE(Request(GetRequest(0), &reply));
  EXPECT_EQ(SimRegister(0, 0), "150");
  EXPECT_EQ(Row(0, 0), "150");

  // A group report garbled in its last byte (the gamma, 2.2 read as 2.3): the
  // get request asks again and stores the next report.
  ASSERT_TRUE(Control("silence 1"));
  ASSERT_TRUE(Control("setreg 0 0 160"));
  dropped = DaemonLogCount("Checksum error");
  ASSERT_TRUE(Control("badmsg 1"));
  ASSERT_TRUE(Request(GetRequest(0), &reply));
  ASSERT_TRUE(Dropped(dropped)) << DaemonLog();
  EXPECT_EQ(reply.Status(), 0);
  EXPECT_EQ(Row(0, 0), "160");
  EXPECT_EQ(Row(18, 0), gamma);

  // A notification whose length byte points past the 60 bytes read is lost.
  dropped = DaemonLogCount("Checksum error");
  ASSERT_TRUE(Control("badlen 1"));
  ASSERT_TRUE(Control("setreg 0 0 170"));
  ASSERT_TRUE(Dropped(dropped)) << DaemonLog();
  EXPECT_EQ(Row(0, 0), "160");
  // A group report too: asked again.
  dropped = DaemonLogCount("Checksum error");
  ASSERT_TRUE(Control("badlen 1"));
  ASSERT_TRUE(Request(GetRequest(0), &reply));
  ASSERT_TRUE(Dropped(dropped)) << DaemonLog();
  EXPECT_EQ(reply.Status(), 0);
  EXPECT_EQ(Row(0, 0), "170");
  EXPECT_EQ(Row(18, 0), gamma);
}

// Group 12's preset reports fill the message to its last byte, with no room
// for a checksum: all seven arrive whole at start-up.
TEST_F(LinkFaults, TheSevenPresetsArriveWholeAtStartUp) {
  Boot();
  EXPECT_EQ(Settings("SELECT PresetNumber, PresetName, RedX, GreenY, WhitePointY, Luminance FROM colorspacedetails "
                     "ORDER BY rowid"),
            "0|sRGB D65|0.64|0.6|0.329|120\n"
            "1|sRGB D50|0.64|0.6|0.359|120\n"
            "2|Adobe RGB|0.64|0.71|0.329|160\n"
            "3|BT.709|0.64|0.6|0.329|100\n"
            "4|BT.2020|0.708|0.797|0.329|100\n"
            "5|DCI-P3|0.68|0.69|0.351|48\n"
            "6|Native|0.72|0.82|0.325|250\n");
  EXPECT_EQ(DaemonLogCount("Checksum error"), 0u);
}

// The memory file system full for a while: a change on the monitor's menu and
// a web set request are kept pending, the engine answers meanwhile, and both
// land once space is back.
TEST_F(LinkFaults, WritesOutlastingAFullMemoryFileSystemAreKeptAndWritten) {
  Boot();
  ASSERT_EQ(Row(26, 1), "1");
  const size_t kept = DaemonLogCount("update kept pending");
  const size_t retried = DaemonLogCount("updates kept pending...WritePendingUpdates");
  FillMemoryFs();

  ASSERT_TRUE(Control("setreg 1 26 0"));
  ASSERT_TRUE(WaitForDaemonLog("update kept pending", kept, 60s)) << DaemonLog();
  Record reply;
  ASSERT_TRUE(Request(SetRequest(0, {{0, 140}}), &reply, 60s)) << "the engine keeps serving";
  EXPECT_EQ(reply.Status(), 0);
  EXPECT_EQ(SimRegister(0, 0), "140");
  ASSERT_TRUE(Request(GetRequest(1), &reply, 60s));
  EXPECT_EQ(reply.Status(), 0);
  // The pending writer has met the full file system too, and nothing
  // reached the file.
  ASSERT_TRUE(WaitForDaemonLog("updates kept pending...WritePendingUpdates", retried, 60s)) << DaemonLog();
  EXPECT_EQ(Row(26, 1), "1");
  EXPECT_NE(Row(0, 0), "140");

  const size_t written = DaemonLogCount("Pending updates written");
  EmptyMemoryFs();
  ASSERT_TRUE(WaitForDaemonLog("Pending updates written", written, 60s)) << DaemonLog();
  EXPECT_EQ(Row(26, 1), "0");
  EXPECT_EQ(Row(0, 0), "140");
  ASSERT_TRUE(Request(GetRequest(0), &reply));
  EXPECT_EQ(reply.Status(), 0);
  EXPECT_EQ(Row(0, 0), "140");
}

}  // namespace
}  // namespace e2e
