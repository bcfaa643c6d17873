// runcommand and freeresultbuf: programs started with posix_spawn (no shell,
// safe in the object manager's threads), their outputs read together through
// poll so that neither pipe can fill and stall a program, and every run
// bounded in time.
#include "OSBase_Common.h"

#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include "platform/paths.h"

extern char** environ;

namespace {

// A descriptor closed on every path.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  int get() const { return fd_; }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

bool Pipe(Fd* readEnd, Fd* writeEnd) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return false;
  readEnd->Reset(p[0]);
  writeEnd->Reset(p[1]);
  return true;
}

// Splits text into a null-terminated array of lines that keep their line
// ends; null for no text.
char** Lines(const std::string& text) {
  if (text.empty()) return nullptr;
  size_t n = 0;
  for (size_t at = 0; at < text.size(); ++n) {
    size_t nl = text.find('\n', at);
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  char** lines = static_cast<char**>(calloc(n + 1, sizeof(char*)));
  if (!lines) return nullptr;
  size_t i = 0;
  for (size_t at = 0; at < text.size(); ++i) {
    size_t nl = text.find('\n', at);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    lines[i] = strndup(text.data() + at, end - at);
    if (!lines[i]) {
      freeresultbuf(lines);
      return nullptr;
    }
    at = end;
  }
  return lines;
}

void Append(std::string* to, const char* data, size_t n) {
  if (to->size() < OSBASE_OUTPUT_LIMIT) to->append(data, std::min(n, OSBASE_OUTPUT_LIMIT - to->size()));
}

// Starts one program with the given standard descriptors. Its pid, or -1.
pid_t Spawn(const OSBaseProgram& program, int in, int out, int err) {
  if (program.empty()) return -1;
  const bool fixedPath = program[0][0] == '/';
  const std::string path = fixedPath ? platform::RootedPath(program[0]) : program[0];
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (size_t i = 1; i < program.size(); ++i) argv.push_back(const_cast<char*>(program[i].c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  if (posix_spawn_file_actions_init(&fa) != 0) return -1;
  posix_spawn_file_actions_adddup2(&fa, in, 0);
  posix_spawn_file_actions_adddup2(&fa, out, 1);
  posix_spawn_file_actions_adddup2(&fa, err, 2);
  pid_t pid = -1;
  const int rc = fixedPath ? posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ)
                           : posix_spawnp(&pid, path.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// A write to the first program's input. A program that stops reading must
// not end the object manager with SIGPIPE: the signal is blocked in this
// thread for the write and a pending one taken back.
ssize_t WriteInput(int fd, const std::string& input, size_t written) {
  sigset_t pipeSignal, old;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
  const ssize_t put = write(fd, input.data() + written, input.size() - written);
  if (put < 0 && errno == EPIPE) {
    const timespec none = {0, 0};
    sigtimedwait(&pipeSignal, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return put;
}

int ExitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

int runcommand(const OSBaseCommand& cmd, char** in, char*** out, char*** err) {
  if (out) *out = nullptr;
  if (err) *err = nullptr;
  if (cmd.empty()) return -1;

  std::string input;
  for (char** l = in; l && *l; ++l) input += *l;

  Fd outRead, outWrite, errRead, errWrite, inRead, inWrite;
  if (!Pipe(&outRead, &outWrite) || !Pipe(&errRead, &errWrite)) return -1;
  if (!input.empty()) {
    if (!Pipe(&inRead, &inWrite)) return -1;
  } else {
    inRead.Reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
  }

  std::vector<pid_t> pids;
  pid_t last = -1;
  Fd previous;  // read end of the pipe into the next program
  for (size_t i = 0; i < cmd.size(); ++i) {
    Fd nextRead, nextWrite;
    const bool isLast = i + 1 == cmd.size();
    if (!isLast && !Pipe(&nextRead, &nextWrite)) break;
    const int stdinFd = i == 0 ? inRead.get() : previous.get();
    const int stdoutFd = isLast ? outWrite.get() : nextWrite.get();
    const pid_t pid = Spawn(cmd[i], stdinFd, stdoutFd, errWrite.get());
    if (pid > 0) pids.push_back(pid);
    if (isLast) last = pid;
    previous.Reset(nextRead.Release());
  }
  previous.Close();
  // Only the programs hold the write ends now: end of file comes when they end.
  outWrite.Close();
  errWrite.Close();
  inRead.Close();

  std::string outText, errText;
  size_t written = 0;
  // Programs run in real time, also under a test root: the bound is not scaled.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(OSBASE_COMMAND_WAIT_MS);
  bool timedOut = false;
  while (outRead.get() >= 0 || errRead.get() >= 0) {
    pollfd fds[3];
    nfds_t n = 0;
    int outAt = -1, errAt = -1, inAt = -1;
    if (outRead.get() >= 0) fds[outAt = int(n++)] = {outRead.get(), POLLIN, 0};
    if (errRead.get() >= 0) fds[errAt = int(n++)] = {errRead.get(), POLLIN, 0};
    if (inWrite.get() >= 0) fds[inAt = int(n++)] = {inWrite.get(), POLLOUT, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    const int r = poll(fds, n, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (r < 0 && errno != EINTR) {
      timedOut = true;  // cannot watch the programs any longer: end them
      break;
    }
    if (r <= 0) continue;
    char buf[4096];
    for (auto [at, fd, text] : {std::tuple{outAt, &outRead, &outText}, std::tuple{errAt, &errRead, &errText}}) {
      if (at < 0 || !(fds[at].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = read(fd->get(), buf, sizeof buf);
      if (got > 0) Append(text, buf, static_cast<size_t>(got));
      else if (got == 0 || errno != EINTR) fd->Close();
    }
    if (inAt >= 0 && fds[inAt].revents) {
      const ssize_t put = fds[inAt].revents & POLLOUT ? WriteInput(inWrite.get(), input, written) : -1;
      if (put > 0) written += static_cast<size_t>(put);
      if (put < 0 || written >= input.size()) inWrite.Close();
    }
  }
  // Nobody reads any more: a program still writing gets EPIPE instead of
  // blocking the wait below.
  outRead.Close();
  errRead.Close();
  inWrite.Close();
  if (timedOut)
    for (pid_t pid : pids) kill(pid, SIGKILL);

  int result = last > 0 ? -1 : 127;
  for (pid_t pid : pids) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (pid == last) result = ExitStatus(status);
  }
  if (timedOut) result = -1;
  if (out) *out = Lines(outText);
  if (err) *err = Lines(errText);
  return result;
}

void freeresultbuf(char** buf) {
  if (!buf) return;
  for (char** l = buf; *l; ++l) free(*l);
  free(buf);
}
