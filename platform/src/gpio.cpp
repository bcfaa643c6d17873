// sysfs GPIO files and the interrupt wait. The monitor's kernel signals an edge
// on the value file with POLLPRI; the simulated root has a FIFO that gets one
// byte per edge. The descriptor's file type picks the road, never a flag.
#include "platform/gpio.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/paths.h"

namespace platform {
namespace {

constexpr size_t kValueReadBytes = 64;  // a value file holds "0\n" or "1\n"

bool IsFifo(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

// Re-reads a sysfs value file from the start: this is what re-arms POLLPRI.
bool RereadValue(int fd) {
  char buf[kValueReadBytes];
  if (lseek(fd, 0, SEEK_SET) < 0) return false;
  ssize_t n;
  do {
    n = read(fd, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  return n >= 0;
}

// Remaining time to a deadline as a timespec for ppoll (nullptr: no deadline).
const timespec* Remaining(bool forever, Clock::time_point deadline, timespec* ts) {
  if (forever) return nullptr;
  auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
  if (left.count() < 0) left = std::chrono::nanoseconds(0);
  ts->tv_sec = static_cast<time_t>(left.count() / 1000000000);
  ts->tv_nsec = static_cast<long>(left.count() % 1000000000);
  return ts;
}

}  // namespace

std::string GpioAttrPath(int line, const char* attr) {
  char fixed[96];
  snprintf(fixed, sizeof fixed, "/sys/class/gpio/gpio%d/%s", line, attr ? attr : "");
  return RootedPath(fixed);
}

int GpioWriteFile(const std::string& rootedPath, const char* text, bool* openFailed) {
  if (openFailed) *openFailed = false;
  // O_TRUNC: sysfs ignores it, and a simulated file then holds the last value.
  int fd = open(rootedPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) {
    if (openFailed) *openFailed = true;
    return -1;
  }
  size_t len = text ? std::strlen(text) : 0;
  ssize_t n;
  do {
    n = write(fd, text, len);
  } while (n < 0 && errno == EINTR);
  int saved = errno;
  close(fd);
  if (n != static_cast<ssize_t>(len)) {
    errno = n < 0 ? saved : EIO;
    return -1;
  }
  return 0;
}

int GpioReadValue(int line, bool* openFailed) {
  if (openFailed) *openFailed = false;
  std::string path = GpioAttrPath(line, "value");
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (openFailed) *openFailed = true;
    return -1;
  }
  char c = 0;
  ssize_t n;
  do {
    n = read(fd, &c, 1);
  } while (n < 0 && errno == EINTR);
  int saved = errno;
  close(fd);
  if (n != 1) {
    errno = n < 0 ? saved : EIO;
    return -1;
  }
  return c == '0' ? 0 : 1;
}

int GpioOpenInterrupt(int line) {
  std::string path = GpioAttrPath(line, "value");
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  if (S_ISFIFO(st.st_mode)) {
    // Read-write so the open never waits for a writer and the FIFO never
    // reports a hang-up when the simulator goes away.
    return open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  }
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  // A fresh sysfs descriptor reports POLLPRI until it has been read once;
  // read it now so the first wait is for a real edge.
  if (!RereadValue(fd)) {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

int GpioWaitInterrupt(int fd, int timeoutMs) {
  if (fd < 0) {
    errno = EBADF;
    return GPIO_WAIT_ERROR;
  }
  const bool fifo = IsFifo(fd);
  const bool forever = timeoutMs < 0;
  const Clock::time_point deadline =
      forever ? Clock::time_point::max() : DeadlineAfter(std::chrono::milliseconds(timeoutMs));
  pollfd pfd{};
  pfd.fd = fd;
  pfd.events = fifo ? POLLIN : (POLLPRI | POLLERR);
  for (;;) {
    timespec ts;
    pfd.revents = 0;
    int r = ppoll(&pfd, 1, Remaining(forever, deadline, &ts), nullptr);
    if (r < 0) {
      if (errno == EINTR) continue;
      return GPIO_WAIT_ERROR;
    }
    if (r == 0) return GPIO_WAIT_TIMEOUT;
    if (fifo) {
      if (!(pfd.revents & POLLIN)) return GPIO_WAIT_UNEXPECTED;
      unsigned char edge;
      ssize_t n = read(fd, &edge, 1);  // exactly one edge per wait
      if (n == 1) return GPIO_WAIT_EDGE;
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        if (!forever && Clock::now() >= deadline) return GPIO_WAIT_TIMEOUT;
        continue;  // another reader took it; wait on
      }
      if (n == 0) errno = EIO;
      return GPIO_WAIT_ERROR;
    }
    if (!(pfd.revents & POLLPRI)) return GPIO_WAIT_UNEXPECTED;
    return RereadValue(fd) ? GPIO_WAIT_EDGE : GPIO_WAIT_ERROR;
  }
}

void GpioCloseInterrupt(int fd) {
  if (fd >= 0) close(fd);
}

}  // namespace platform
