// The Klein library's stand-in: a serial port in raw mode and one answer line
// per request, each awaited for a bounded time.
#include "platform/KClmtr.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/clock.h"

namespace {
constexpr size_t kMaxLine = 64;
}

KClmtr::~KClmtr() { closePort(); }

void KClmtr::connect(const std::string& port) {
  closePort();
  int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  termios t{};
  if (tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    tcsetattr(fd, TCSANOW, &t);
  }
  fd_ = fd;
}

void KClmtr::closePort() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

std::string KClmtr::Ask(const std::string& request) {
  if (fd_ < 0) return "";
  tcflush(fd_, TCIFLUSH);
  if (write(fd_, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return "";
  std::string line;
  const auto deadline = platform::DeadlineAfter(std::chrono::milliseconds(KCLMTR_REPLY_WAIT_MS));
  while (line.size() < kMaxLine) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - platform::Clock::now()).count();
    if (left <= 0) return "";
    pollfd p = {fd_, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return "";
    char c;
    if (read(fd_, &c, 1) != 1) return "";
    if (c == '\n') break;
    if (c != '\r') line += c;
  }
  return line;
}

std::string KClmtr::getSerialNumber() { return Ask("N\r"); }
std::string KClmtr::getModel() { return Ask("M\r"); }
bool KClmtr::setCalFileID(int id) { return Ask("C" + std::to_string(id) + "\r") == "OK"; }
