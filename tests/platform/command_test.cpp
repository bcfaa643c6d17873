// Fixed commands and program runs: recorded under a root (with the simulated
// exit status and output), run for real from an argument vector without one.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

#include "TempRoot.h"
#include "platform/command.h"
#include "platform/paths.h"

namespace {

// Checks the command runner in two settings. Under a TempRoot commands are recorded rather than
// run: a call appends a line to the root's command log and takes its status and output from files
// below /etc/sim-exit and /etc/sim-output. The CommandOnTheMonitor fixture clears the root first,
// so the same calls start real programs. Cases that end the process run in a child, and the parent
// then reads the log the child left in the root.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

TEST(CommandRooted, FixedCommandsAndProgramsAreLoggedOneLineEach) {
  mivartest::TempRoot root;
  EXPECT_EQ(platform::CommandLogPath(), root.At("/var/log/commands.log"));
  EXPECT_EQ(platform::RunFixedCommand("httpd -k restart &"), 0);
  EXPECT_EQ(platform::RunFixedCommand("reboot"), 0);  // only "reboot -nf" ends the daemon
  EXPECT_EQ(platform::RunProgram({"date", "-s", "2024-01-02 03:04:05"}), 0);
  EXPECT_EQ(platform::RunProgram({"/bin/mount", "-t", "vfat", "/dev/sda1", "/media"}), 0);
  // The newline inside the argument is logged as a backslash and an n. Written raw, it would make
  // "reboot -nf" look like a second command and break the one line per command rule.
  EXPECT_EQ(platform::RunProgram({"udhcpc", "-i", "eth0\nreboot -nf"}), 0);
  EXPECT_EQ(root.CommandLog(),
            "httpd -k restart &\n"
            "reboot\n"
            "date -s 2024-01-02 03:04:05\n"
            "/bin/mount -t vfat /dev/sda1 /media\n"
            "udhcpc -i eth0\\nreboot -nf\n");
}

TEST(CommandRooted, LogIsCreatedWhenMissing) {
  mivartest::TempRoot root;
  // Removes the directory as well as the log in it, so the runner has to create both.
  ASSERT_EQ(std::system(("rm -rf '" + root.At("/var/log") + "'").c_str()), 0);
  EXPECT_EQ(platform::RunFixedCommand("sync"), 0);
  EXPECT_EQ(root.CommandLog(), "sync\n");
}

TEST(CommandRooted, ExitStatusComesFromSimExit) {
  mivartest::TempRoot root;
  // White space around the number is accepted, so "  42 \n" gives 42. An absent file means
  // success, but a file that is empty or holds no number gives -1.
  const struct {
    const char* file;  // nullptr: absent
    int status;
  } cases[] = {{nullptr, 0}, {"3\n", 3}, {"0", 0}, {"  42 \n", 42}, {"-1", -1}, {"three", -1}, {"", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "(absent)");
    std::string file = root.At("/etc/sim-exit/ntpdate");
    // Clears the file of the previous case, or the absent case could read an old status. The
    // result is ignored because there may be nothing to remove.
    std::remove(file.c_str());
    if (c.file) {
      ASSERT_TRUE(mivartest::WriteFile(file, c.file));
    }
    // The status file is found by the last part of the program path: /usr/sbin/ntpdate reads
    // sim-exit/ntpdate.
    EXPECT_EQ(platform::RunProgram({"/usr/sbin/ntpdate", "-u", "pool.ntp.org"}), c.status);
  }
  // Runs that report a failure are logged too, so the seven cases give seven lines.
  EXPECT_EQ(Lines(root.CommandLog()).size(), std::size(cases));
}

TEST(CommandRooted, OutputComesFromSimOutput) {
  mivartest::TempRoot root;
  std::string out = "stale";
  EXPECT_EQ(platform::RunProgramOutput({"date", "+%s"}, &out), 0);
  // The caller's string is replaced even when no output file exists, so old text can't pass for
  // output.
  EXPECT_EQ(out, "");
  ASSERT_TRUE(mivartest::WriteFile(root.At("/etc/sim-output/date"), "1700000000\n"));
  ASSERT_TRUE(mivartest::WriteFile(root.At("/etc/sim-exit/date"), "2\n"));
  EXPECT_EQ(platform::RunProgramOutput({"/bin/date", "+%s"}, &out), 2);
  EXPECT_EQ(out, "1700000000\n");
  EXPECT_EQ(root.CommandLog(), "date +%s\n/bin/date +%s\n");
}

TEST(CommandRooted, ConcurrentLinesNeverInterleave) {
  mivartest::TempRoot root;
  constexpr int kThreads = 8;
  constexpr int kEach = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Thread 0 logs 100 times 'a' and thread 7 logs 107 times 'h'. With one letter per thread, a
      // line mixed from two threads shows up.
      std::string arg(100 + t, static_cast<char>('a' + t));
      for (int i = 0; i < kEach; ++i) platform::RunProgram({"echo", arg});
    });
  }
  for (auto& th : threads) th.join();
  auto lines = Lines(root.CommandLog());
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kEach));
  for (const std::string& line : lines) {
    ASSERT_GT(line.size(), 5u);
    // Index 5 is the first character after "echo "; the size check above keeps it in range.
    char c = line[5];
    EXPECT_EQ(line, "echo " + std::string(line.size() - 5, c));
  }
}

TEST(CommandRooted, EmptyArgumentVectorIsRefused) {
  mivartest::TempRoot root;
  EXPECT_EQ(platform::RunProgram({}), -1);
  EXPECT_EQ(platform::RunProgram({""}), -1);
  EXPECT_EQ(platform::RunFixedCommand(nullptr), -1);
  // Refused calls leave no trace in the log.
  EXPECT_EQ(root.CommandLog(), "");
}

TEST(CommandRootedDeathTest, RebootAndPoweroffEndTheProcess) {
  const struct {
    const char* command;
    int code;
  } cases[] = {{"reboot -nf", platform::EXIT_CODE_REBOOT}, {"poweroff", platform::EXIT_CODE_POWEROFF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    mivartest::TempRoot root;
    const std::string out = root.At("/tmp/stdout");
    // The block runs in a child process, so the exit does not end the test run. The parent then
    // checks the exit code, the log and the text the child left in the file.
    EXPECT_EXIT(
        {
          // Buffered output written before the reboot must not be lost.
          if (!freopen(out.c_str(), "w", stdout)) _exit(1);
          printf("last words");
          platform::RunFixedCommand(c.command);
        },
        ::testing::ExitedWithCode(c.code), "");
    EXPECT_EQ(root.CommandLog(), std::string(c.command) + "\n");
    EXPECT_EQ(mivartest::ReadFile(out), "last words");
  }
}

class CommandOnTheMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variable has to go before the reload, which takes up the environment as it is then. If a
    // root remained, the assertion would keep the test body from running.
    unsetenv("MIVAR_ROOT");
    platform::ReloadEnvironment();
    ASSERT_FALSE(platform::IsRooted());
  }
};

TEST_F(CommandOnTheMonitor, ProgramsRunFromTheirArgumentVector) {
  EXPECT_EQ(platform::CommandLogPath(), "");
  // Death by a signal is reported as 128 plus its number, so SIGTERM gives 143. A program that
  // can't be started gives -1, which differs from an exit status of its own.
  const struct {
    std::vector<std::string> argv;
    int status;
  } cases[] = {
      {{"/bin/true"}, 0},
      {{"false"}, 1},  // searched in PATH
      {{"sh", "-c", "exit 7"}, 7},
      {{"sh", "-c", "kill -TERM $$"}, 128 + 15},
      {{"/nonexistent/program"}, -1},
      {{"no-such-program-here"}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv[0]);
    EXPECT_EQ(platform::RunProgram(c.argv), c.status);
  }
}

TEST_F(CommandOnTheMonitor, OutputIsCollectedAndArgumentsAreNeverParsed) {
  std::string out;
  EXPECT_EQ(platform::RunProgramOutput({"echo", "$(id); rm -rf x", "a  b"}, &out), 0);
  // The command substitution, the semicolon and the double space arrive as written, which shows
  // that no shell came between.
  EXPECT_EQ(out, "$(id); rm -rf x a  b\n");
  EXPECT_EQ(platform::RunProgramOutput({"sh", "-c", "printf abc; exit 3"}, &out), 3);
  EXPECT_EQ(out, "abc");
  out = "stale";
  EXPECT_EQ(platform::RunProgramOutput({"/nonexistent/program"}, &out), -1);
  EXPECT_EQ(out, "");
}

TEST_F(CommandOnTheMonitor, LargeOutputIsCappedWithoutBlocking) {
  std::string out;
  EXPECT_EQ(platform::RunProgramOutput({"head", "-c", "3000000", "/dev/zero"}, &out), 0);
  // Of 3000000 bytes the first 1048576 are kept. Status 0 shows that the rest was still read from
  // the pipe: closing it early would have made head fail.
  EXPECT_EQ(out.size(), 1u << 20);
}

TEST_F(CommandOnTheMonitor, FixedCommandGoesToTheShell) {
  EXPECT_EQ(platform::RunFixedCommand("true"), 0);
  // Only a nonzero result is required; the test does not tie it to the value 3.
  EXPECT_NE(platform::RunFixedCommand("exit 3"), 0);
}

}  // namespace

namespace {

// The reboot of a fatal fault works from a child that only makes system calls.
TEST(CommandRooted, FaultRebootLogsAndEnds) {
  mivartest::TempRoot root;
  // Called before the fork, so the child inherits whatever was prepared and has only FaultReboot
  // left to call.
  platform::PrepareFaultReboot();
  // Empties the stdio buffers before the fork, so the child gets no copy of pending text that
  // could be printed twice.
  std::fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) platform::FaultReboot();
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), platform::EXIT_CODE_REBOOT);
  EXPECT_EQ(root.CommandLog(), "reboot -nf\n");
}

}  // namespace
