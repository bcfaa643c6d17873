// Fixed commands and program runs. On the monitor a fixed command goes to the
// shell as it stands and a program runs from its argument vector (no shell, so
// no outside text is ever parsed as a command). Under a root nothing runs: each
// is one line of the command log, and what a program would have returned or
// printed comes from files the test put under etc/sim-exit and etc/sim-output.
#include "platform/command.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/paths.h"

extern char** environ;

namespace platform {
namespace {

constexpr size_t kMaxOutputBytes = 1 << 20;  // kept of a program's output; the rest is drained

// One line per command; a newline inside an argument must not start a new record.
std::string OneLine(std::string text) {
  std::string out;
  out.reserve(text.size() + 1);
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\n');
  return out;
}

// Appends with one write on an O_APPEND descriptor, so lines from concurrent
// threads never interleave.
int AppendCommandLog(const std::string& text) {
  std::string path = CommandLogPath();
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  std::string line = OneLine(text);
  ssize_t n = write(fd, line.data(), line.size());
  close(fd);
  return n == static_cast<ssize_t>(line.size()) ? 0 : -1;
}

std::string Joined(const std::vector<std::string>& argv) {
  std::string s;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i) s.push_back(' ');
    s += argv[i];
  }
  return s;
}

std::string BaseName(const std::string& program) {
  size_t slash = program.rfind('/');
  return slash == std::string::npos ? program : program.substr(slash + 1);
}

bool ReadWhole(const std::string& path, std::string* out) {
  out->clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    out->append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return n == 0;
}

// The exit status a simulated program gives: etc/sim-exit/<name>, 0 when absent,
// -1 (could not run) when the file holds no number.
int SimulatedExit(const std::string& name) {
  std::string text;
  if (!ReadWhole(RootedPath("/etc/sim-exit/" + name), &text)) return 0;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || errno != 0) return -1;
  while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
  if (*end != '\0') return -1;
  return static_cast<int>(v);
}

int ExitStatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Starts argv[0] (searched in PATH) with standard output on stdoutFd when it is
// not -1. posix_spawnp reports a program that cannot be started as an error,
// and in a threaded daemon it is safer than fork. The child gets an open signal
// mask and default SIGPIPE whatever the daemon set for itself.
bool Spawn(const std::vector<std::string>& argv, int stdoutFd, pid_t* pid) {
  if (argv.empty() || argv[0].empty()) {
    errno = EINVAL;
    return false;
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
  sigset_t none, deflt;
  sigemptyset(&none);
  sigemptyset(&deflt);
  sigaddset(&deflt, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &deflt);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  int rc = posix_spawnp(pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    errno = rc;
    return false;
  }
  return true;
}

int Reap(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r != pid) return -1;
  return ExitStatusOf(status);
}

}  // namespace

std::string CommandLogPath() {
  if (!IsRooted()) return "";
  return RootedPath("/var/log/commands.log");
}

int RunFixedCommand(const char* command) {
  if (!command) return -1;
  if (!IsRooted()) return std::system(command);
  int rc = AppendCommandLog(command);
  int exitCode = 0;
  if (std::strcmp(command, "reboot -nf") == 0) exitCode = EXIT_CODE_REBOOT;
  if (std::strcmp(command, "poweroff") == 0) exitCode = EXIT_CODE_POWEROFF;
  if (exitCode != 0) {
    // The machine would go down here: end at once, like a reboot does, without
    // running destructors under threads that are still working.
    std::fflush(nullptr);
    _exit(exitCode);
  }
  return rc;
}

namespace {
char gFaultLogPath[4096];
bool gFaultRooted = false;
}  // namespace

void PrepareFaultReboot() {
  gFaultRooted = IsRooted();
  std::string path = gFaultRooted ? CommandLogPath() : std::string();
  std::error_code ec;
  if (gFaultRooted) std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::snprintf(gFaultLogPath, sizeof gFaultLogPath, "%s", path.c_str());
}

void FaultReboot() {
  if (!gFaultRooted) {
    ::reboot(RB_AUTOBOOT);
    _exit(EXIT_CODE_REBOOT);
  }
  static const char kLine[] = "reboot -nf\n";
  int fd = open(gFaultLogPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    ssize_t n = write(fd, kLine, sizeof kLine - 1);
    (void)n;
    close(fd);
  }
  _exit(EXIT_CODE_REBOOT);
}

int RunProgram(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) {
    errno = EINVAL;
    return -1;
  }
  if (IsRooted()) {
    AppendCommandLog(Joined(argv));
    return SimulatedExit(BaseName(argv[0]));
  }
  pid_t pid;
  if (!Spawn(argv, -1, &pid)) return -1;
  return Reap(pid);
}

int RunProgramOutput(const std::vector<std::string>& argv, std::string* output) {
  if (output) output->clear();
  if (argv.empty() || argv[0].empty()) {
    errno = EINVAL;
    return -1;
  }
  if (IsRooted()) {
    AppendCommandLog(Joined(argv));
    std::string text;
    ReadWhole(RootedPath("/etc/sim-output/" + BaseName(argv[0])), &text);
    if (output) *output = std::move(text);
    return SimulatedExit(BaseName(argv[0]));
  }
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  pid_t pid;
  bool started = Spawn(argv, pipeFds[1], &pid);
  int saved = errno;
  close(pipeFds[1]);
  if (!started) {
    close(pipeFds[0]);
    errno = saved;
    return -1;
  }
  char buf[4096];
  for (;;) {
    ssize_t n = read(pipeFds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (output && output->size() < kMaxOutputBytes) {
      output->append(buf, std::min(static_cast<size_t>(n), kMaxOutputBytes - output->size()));
    }
  }
  close(pipeFds[0]);
  return Reap(pid);
}

}  // namespace platform
