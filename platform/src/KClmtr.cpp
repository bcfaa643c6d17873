// The Klein library's stand-in: a serial port in raw mode and one answer line
// per request, each awaited for a bounded time.
#include "platform/KClmtr.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "platform/clock.h"

namespace {
// Each query passes through Ask, which writes one request and gathers the answer byte by byte
// until the newline. An empty string stands for a closed port, a failed write, a time-out or an
// overlong line, and callers turn it into their own failure result. getNextMeasurement sums parsed
// readings and derives chromaticity from their mean, so connect must have opened the port first.
constexpr size_t kMaxLine = 64;
}

KClmtr::~KClmtr() { closePort(); }

void KClmtr::connect(const std::string& port) {
  // Releases an earlier descriptor, so reconnecting leaks nothing and a failed open leaves the
  // port closed.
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
  // Drops unread input, so a late answer to a timed-out request is not taken for this one's.
  tcflush(fd_, TCIFLUSH);
  if (write(fd_, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return "";
  std::string line;
  // One deadline covers the whole line; bytes trickling in do not extend it.
  const auto deadline = platform::DeadlineAfter(std::chrono::milliseconds(KCLMTR_REPLY_WAIT_MS));
  // A line longer than any answer is garbled: nothing is taken from it.
  for (;;) {
    if (line.size() >= kMaxLine) return "";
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

namespace {
// "X,Y,Z" with nothing else on the line.
bool ParseReading(const std::string& line, double v[3]) {
  const char* at = line.c_str();
  for (int i = 0; i < 3; ++i) {
    char* end = nullptr;
    v[i] = std::strtod(at, &end);
    if (end == at || !std::isfinite(v[i])) return false;
    // "1,2,3" passes, while "1,2" and "1,2,3,4" fail here.
    if (*end != (i < 2 ? ',' : '\0')) return false;
    at = end + 1;
  }
  return true;
}
}  // namespace

Measurement KClmtr::getNextMeasurement(int count) {
  Measurement m;
  if (fd_ < 0) return m;
  if (count < 1) {
    m.errorcode = KCLMTR_ERR_BAD_COUNT;
    return m;
  }
  double sum[3] = {0, 0, 0};
  for (int i = 0; i < count; ++i) {
    const std::string line = Ask("G\r");
    double v[3];
    if (line.size() > 1 && line[0] == 'E') {
      const int code = std::atoi(line.c_str() + 1);
      // "E0" or "Ex" yields 0, which would read as success, so it becomes KCLMTR_ERR_NO_ANSWER.
      m.errorcode = code != 0 ? code : KCLMTR_ERR_NO_ANSWER;
      return m;
    }
    if (!ParseReading(line, v)) {
      m.errorcode = KCLMTR_ERR_NO_ANSWER;
      return m;
    }
    for (int c = 0; c < 3; ++c) sum[c] += v[c];
  }
  m.bigx = sum[0] / count;
  m.bigy = sum[1] / count;
  m.bigz = sum[2] / count;
  const double total = m.bigx + m.bigy + m.bigz;
  // A zero sum keeps x and y at 0 instead of dividing by zero; means 20, 20, 60 give 0.2 and 0.2.
  if (total != 0) {
    m.x = m.bigx / total;
    m.y = m.bigy / total;
  }
  m.errorcode = 0;
  return m;
}
