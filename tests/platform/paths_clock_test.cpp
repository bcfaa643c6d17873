// Rooted paths and the scaled clock, from the environment as the daemon reads it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "platform/paths.h"

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Checks how the root and time scale variables shape paths, durations, deadlines and waits. Set
// writes or clears both variables and then reloads, and TearDown clears them so that no setting
// reaches the next test. One test also changes the variables directly, to show that they are
// followed without a reload. The roots need not exist, since paths are only built here and not
// opened.
class Environment : public ::testing::Test {
 protected:
  void TearDown() override { Set(nullptr, nullptr); }
  static void Set(const char* root, const char* scale) {
    // A null pointer removes the variable, while an empty string sets it to an empty value; the
    // path cases use both.
    if (root) setenv("MIVAR_ROOT", root, 1);
    else unsetenv("MIVAR_ROOT");
    if (scale) setenv("MIVAR_TIME_SCALE", scale, 1);
    else unsetenv("MIVAR_TIME_SCALE");
    // Comes after both variables are in place, so the reload sees the new pair together.
    platform::ReloadEnvironment();
  }
};

TEST_F(Environment, RootedPaths) {
  // An empty root counts as none. Slashes at the end of the root are dropped, and a path without a
  // leading slash gets one, so exactly one slash joins the two parts.
  const struct {
    const char* root;
    const char* fixed;
    const char* expected;
  } cases[] = {
      {nullptr, "/dev/i2c-1", "/dev/i2c-1"},
      {"", "/dev/i2c-1", "/dev/i2c-1"},
      {"/tmp/r", "/dev/i2c-1", "/tmp/r/dev/i2c-1"},
      {"/tmp/r/", "/dev/mtd9", "/tmp/r/dev/mtd9"},
      {"/tmp/r//", "/sys/class/gpio/export", "/tmp/r/sys/class/gpio/export"},
      {"/tmp/r", "var/log/x", "/tmp/r/var/log/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.root ? c.root : "(unset)") << " " << c.fixed);
    Set(c.root, nullptr);
    EXPECT_EQ(platform::IsRooted(), c.root && *c.root);
    EXPECT_EQ(platform::RootedPath(c.fixed), c.expected);
  }
}

// A library linking this layer holds a copy of it that the test's reload does
// not reach: every copy follows the variables as they change, and what an
// earlier root handed out stays valid.
TEST_F(Environment, ASecondRootIsFollowedWithoutAReload) {
  Set("/tmp/first", "4");
  // Kept as a reference, not a copy, so the later check would notice if a new root overwrote the
  // old string.
  const std::string& first = platform::Root();
  EXPECT_EQ(platform::TimeScale(), 4.0);
  setenv("MIVAR_ROOT", "/tmp/second", 1);
  setenv("MIVAR_TIME_SCALE", "8", 1);
  EXPECT_EQ(platform::RootedPath("/dev/mtd9"), "/tmp/second/dev/mtd9");
  EXPECT_EQ(platform::TimeScale(), 8.0);
  EXPECT_EQ(first, "/tmp/first");
  unsetenv("MIVAR_ROOT");
  EXPECT_FALSE(platform::IsRooted());
  // The scale variable still holds 8 here; removing the root alone brings the factor back to 1.
  EXPECT_EQ(platform::TimeScale(), 1.0) << "no scale outside a root";
}

TEST_F(Environment, ScaledDurations) {
  // Durations are divided by the scale: 3000 ms by 1000 gives 3 ms, and 10 s by 2.5 gives 4 s. One
  // microsecond by 1000 would round to nothing, so it stays at 1, while a negative duration
  // becomes 0. A zero, negative or unreadable scale leaves the duration as it is.
  const struct {
    const char* root;
    const char* scale;
    microseconds in;
    microseconds out;
  } cases[] = {
      {"/tmp/r", "1000", milliseconds(3000), milliseconds(3)},
      {"/tmp/r", "1000", seconds(900), milliseconds(900)},
      {"/tmp/r", "1000", microseconds(1), microseconds(1)},  // never below 1 µs
      {"/tmp/r", "1000", microseconds(0), microseconds(0)},
      {"/tmp/r", "1000", microseconds(-5), microseconds(0)},
      {"/tmp/r", "2.5", seconds(10), seconds(4)},
      {"/tmp/r", "0", seconds(10), seconds(10)},  // not a usable scale
      {"/tmp/r", "-4", seconds(10), seconds(10)},
      {"/tmp/r", "fast", seconds(10), seconds(10)},
      {"/tmp/r", nullptr, seconds(10), seconds(10)},
      {nullptr, "1000", seconds(10), seconds(10)},  // honoured only under a root
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.root ? c.root : "-") << " scale " << (c.scale ? c.scale : "-") << " "
                                    << c.in.count());
    Set(c.root, c.scale);
    EXPECT_EQ(platform::Scaled(c.in), c.out);
  }
}

TEST_F(Environment, DeadlinesAndSleepsAreScaled) {
  Set("/tmp/r", "1000");
  EXPECT_DOUBLE_EQ(platform::TimeScale(), 1000.0);
  // The deadline is counted from some moment between the two clock readings, so these give its
  // lower and upper bound, each plus 5 ms.
  auto before = platform::Clock::now();
  auto deadline = platform::DeadlineAfter(seconds(5));
  auto after = platform::Clock::now();
  EXPECT_GE(deadline, before + milliseconds(5));
  EXPECT_LE(deadline, after + milliseconds(5));

  auto start = platform::Clock::now();
  platform::SleepS(2);  // 2 ms
  platform::SleepMs(1000);
  // 2 s and 1000 ms shrink to 2 ms and 1 ms, so at least 3 ms must pass.
  EXPECT_GE(platform::Clock::now() - start, milliseconds(3));
  EXPECT_LT(platform::Clock::now() - start, seconds(10));  // unscaled: 1002 s

  std::mutex m;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(m);
  start = platform::Clock::now();
  // The predicate stays false, so no wakeup can end the wait early and it returns false after
  // about 30 ms. The lock must be held on entry, as the condition variable requires.
  EXPECT_FALSE(platform::WaitFor(cv, lock, seconds(30), [] { return false; }));
  EXPECT_LT(platform::Clock::now() - start, seconds(10));  // unscaled: 30 s
}

}  // namespace
