// GPIO files and the interrupt wait on the simulated root: line 4's value is a
// FIFO that gets one byte per rising edge.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "TempRoot.h"
#include "platform/gpio.h"

namespace {

// Tests reading and writing GPIO attribute files and waiting for edges. The value file of
// kInterruptLine is a FIFO: a byte written by the test, a thread or a child process stands for an
// edge, and a wait takes one byte out again. kReadyLine has a plain value file, which serves the
// read and write cases and the wait that must run out. The tests that send edges open the line
// first, so a reader is there when the byte is written.
constexpr int kInterruptLine = 4;
constexpr int kReadyLine = 5;

void WriteEdges(const std::string& fifo, int count) {
  // With O_NONBLOCK, opening a FIFO for writing fails with ENXIO when nobody has it open for
  // reading, where a blocking open would hang. Callers therefore need GpioOpenInterrupt first.
  int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0) << strerror(errno);
  for (int i = 0; i < count; ++i) ASSERT_EQ(write(fd, "1", 1), 1);
  close(fd);
}

TEST(Gpio, AttrPathIsRooted) {
  mivartest::TempRoot root;
  EXPECT_EQ(platform::GpioAttrPath(5, "value"), root.At("/sys/class/gpio/gpio5/value"));
  EXPECT_EQ(platform::GpioAttrPath(17, "edge"), root.At("/sys/class/gpio/gpio17/edge"));
}

TEST(Gpio, WriteThenReadValue) {
  mivartest::TempRoot root;
  const std::string value = platform::GpioAttrPath(kReadyLine, "value");
  const struct {
    const char* text;
    int read;
  } cases[] = {{"1\n", 1}, {"0\n", 0}, {"x", 1}};  // anything but '0' reads as 1
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Set to the opposite of the expected value, so the check below proves that the call wrote the
    // flag.
    bool openFailed = true;
    ASSERT_EQ(platform::GpioWriteFile(value, c.text, &openFailed), 0);
    EXPECT_FALSE(openFailed);
    EXPECT_EQ(mivartest::ReadFile(value), c.text);  // replaced, not appended
    EXPECT_EQ(platform::GpioReadValue(kReadyLine), c.read);
  }
  ASSERT_EQ(platform::GpioWriteFile(root.At("/sys/class/gpio/export"), "5\n"), 0);
  EXPECT_EQ(mivartest::ReadFile(root.At("/sys/class/gpio/export")), "5\n");
}

TEST(Gpio, MissingFilesReportOpenFailure) {
  mivartest::TempRoot root;
  bool openFailed = false;
  EXPECT_EQ(platform::GpioWriteFile(platform::GpioAttrPath(9, "value"), "1\n", &openFailed), -1);
  EXPECT_TRUE(openFailed);
  openFailed = false;
  EXPECT_EQ(platform::GpioReadValue(9, &openFailed), -1);
  EXPECT_TRUE(openFailed);
  // An empty file opens but yields no byte. Both failures return -1, and only openFailed tells
  // them apart.
  ASSERT_TRUE(mivartest::WriteFile(platform::GpioAttrPath(kReadyLine, "value"), ""));
  openFailed = true;
  EXPECT_EQ(platform::GpioReadValue(kReadyLine, &openFailed), -1);  // nothing to read
  EXPECT_FALSE(openFailed);
  EXPECT_EQ(platform::GpioOpenInterrupt(9), -1);
}

TEST(GpioInterrupt, TimesOutOnTheScaledClock) {
  mivartest::TempRoot root(1000.0);
  int fd = platform::GpioOpenInterrupt(kInterruptLine);
  ASSERT_GE(fd, 0) << strerror(errno);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(platform::GpioWaitInterrupt(fd, 30000), platform::GPIO_WAIT_TIMEOUT);  // 30 ms here
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));   // unscaled: 30 s
  // With no edge pending, a zero timeout also counts as a timeout and not as an error.
  EXPECT_EQ(platform::GpioWaitInterrupt(fd, 0), platform::GPIO_WAIT_TIMEOUT);
  platform::GpioCloseInterrupt(fd);
}

TEST(GpioInterrupt, EdgeFromAnotherThreadWakesTheWait) {
  mivartest::TempRoot root;
  int fd = platform::GpioOpenInterrupt(kInterruptLine);
  ASSERT_GE(fd, 0);
  // The edge may come before or during the wait. Both work, because the byte stays in the FIFO
  // while the test holds its descriptor open.
  std::thread edge([&] { WriteEdges(platform::GpioAttrPath(kInterruptLine, "value"), 1); });
  EXPECT_EQ(platform::GpioWaitInterrupt(fd, -1), platform::GPIO_WAIT_EDGE);
  edge.join();
  // The first wait took the only byte, and the writer closing its end must not count as another
  // edge.
  EXPECT_EQ(platform::GpioWaitInterrupt(fd, 100), platform::GPIO_WAIT_TIMEOUT);
  platform::GpioCloseInterrupt(fd);
}

TEST(GpioInterrupt, EdgeFromAnotherProcessWakesTheWait) {
  mivartest::TempRoot root;
  int fd = platform::GpioOpenInterrupt(kInterruptLine);
  ASSERT_GE(fd, 0);
  std::string fifo = platform::GpioAttrPath(kInterruptLine, "value");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // This open does not block, since the parent's descriptor was there before the fork. _exit
    // leaves without running exit handlers or flushing stdio buffers copied from the parent.
    int w = open(fifo.c_str(), O_WRONLY);
    _exit(w >= 0 && write(w, "1", 1) == 1 ? 0 : 1);
  }
  // The child may need long to get going on a loaded machine: 10 s here.
  EXPECT_EQ(platform::GpioWaitInterrupt(fd, 10000000), platform::GPIO_WAIT_EDGE);
  int status = 0;
  // Reaps the child; its exit status 0 confirms that the one-byte write went through.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  platform::GpioCloseInterrupt(fd);
}

TEST(GpioInterrupt, EachWaitConsumesExactlyOneEdge) {
  mivartest::TempRoot root;
  int fd = platform::GpioOpenInterrupt(kInterruptLine);
  ASSERT_GE(fd, 0);
  // All three bytes are in the FIFO before the first wait. A wait that drained it would lose two
  // edges, and the second wait would time out.
  WriteEdges(platform::GpioAttrPath(kInterruptLine, "value"), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(platform::GpioWaitInterrupt(fd, 1000), platform::GPIO_WAIT_EDGE) << i;
  EXPECT_EQ(platform::GpioWaitInterrupt(fd, 100), platform::GPIO_WAIT_TIMEOUT);
  platform::GpioCloseInterrupt(fd);
}

TEST(GpioInterrupt, RegularValueFileNeverGivesAnEdge) {
  // A plain file has no priority event: the wait runs out instead of
  // pretending an edge came (and does not spin).
  mivartest::TempRoot root;
  int fd = platform::GpioOpenInterrupt(kReadyLine);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(platform::GpioWaitInterrupt(fd, 100), platform::GPIO_WAIT_TIMEOUT);
  platform::GpioCloseInterrupt(fd);
  // A bad descriptor gives an error and not a timeout, so a caller can tell it from a quiet line.
  EXPECT_EQ(platform::GpioWaitInterrupt(-1, 100), platform::GPIO_WAIT_ERROR);
}

}  // namespace
