// The serial port the CA-310 and the PhotoResearch drivers share (only one
// instrument is ever attached): its descriptor, the reply buffer, the port
// set-up and the three reply readers. Every reader is bounded by its attempts
// and ends early when the port hangs up or the instrument is reported gone;
// the reply buffer never takes more than it holds.
#include "MIVArSerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "MIVArColorimeterHandler.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace {

int gPortFd = -1;
char gReply[SERIAL_REPLY_SIZE];
size_t gReplyLength = 0;
bool gReplyOverflow = false;  // the reply was longer than the buffer holds
bool gReplyLineEnd = false;   // the reply's line end arrived

constexpr size_t kMesChunk = 50;
constexpr size_t kPrChunk = 100;

bool InstrumentPresent() { return sCalibrationInfo.ColorimeterFound.load() != 0; }

void ClearReply() {
  std::memset(gReply, 0, sizeof gReply);
  gReplyLength = 0;
  gReplyOverflow = false;
  gReplyLineEnd = false;
}

// Keeps what fits; the rest of an over-long reply is dropped and remembered.
void AppendReply(const char* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (data[i] == '\r' || data[i] == '\n') gReplyLineEnd = true;
    if (gReplyLength + 1 < sizeof gReply) gReply[gReplyLength++] = data[i];
    else gReplyOverflow = true;
  }
  gReply[gReplyLength] = '\0';
}

// What has arrived, up to Max bytes, without waiting: the byte count, 0 when
// nothing came, -1 when the port hung up (the adapter was unplugged).
int ReadArrived(char* buffer, size_t max) {
  if (gPortFd < 0) return 0;
  pollfd p = {gPortFd, POLLIN, 0};
  const int ready = poll(&p, 1, 0);
  if (ready < 0) return errno == EINTR ? 0 : -1;
  const bool hungUp = ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  const ssize_t n = read(gPortFd, buffer, max);
  if (n < 0) return errno == EAGAIN || errno == EINTR ? (hungUp ? -1 : 0) : -1;
  // A hung-up line reads as empty for ever: what was left is taken first.
  return n == 0 && hungUp ? -1 : static_cast<int>(n);
}

bool Begins(const char* prefix) { return std::strncmp(gReply, prefix, std::strlen(prefix)) == 0; }

int OpenFirst(const char* pattern, speed_t speed, tcflag_t lineFlags) {
  CloseSerialPort();
  std::string path;
  for (int i = 0; i < SERIAL_PORT_CANDIDATES; ++i) {
    char fixed[32];
    std::snprintf(fixed, sizeof fixed, pattern, i);
    const std::string rooted = platform::RootedPath(fixed);
    struct stat st;
    if (stat(rooted.c_str(), &st) == 0) {
      path = rooted;
      break;
    }
  }
  if (path.empty()) return -1;
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    printf("Unable to open the Device: %s\n", std::strerror(errno));
    fflush(stdout);
    return -1;
  }
  // No processing of any kind; a read returns at once with what has arrived.
  termios t;
  std::memset(&t, 0, sizeof t);
  t.c_cflag = lineFlags | CRTSCTS | CREAD | CLOCAL;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  tcflush(fd, TCIFLUSH);
  tcsetattr(fd, TCSANOW, &t);
  gPortFd = fd;
  return fd;
}

}  // namespace

int SetupDevice(void) { return OpenFirst("/dev/ttyUSB%d", B38400, CS7 | PARENB | CSTOPB) < 0 ? -1 : 0; }

int SetupDevicePR(void) {
  const int fd = OpenFirst("/dev/ttyACM%d", B115200, CS8);
  if (fd < 0) return -1;
  printf("Device ID is : %d \n", fd);
  fflush(stdout);
  return 0;
}

void CloseSerialPort(void) {
  if (gPortFd >= 0) close(gPortFd);
  gPortFd = -1;
}

const char* SerialReply(void) { return gReply; }

void FlushSerialInput(void) {
  if (gPortFd >= 0) tcflush(gPortFd, TCIFLUSH);
}

int WriteToDevice(const char* Text) {
  if (gPortFd < 0 || Text == nullptr) return 0;
  const size_t length = std::strlen(Text);
  const ssize_t n = write(gPortFd, Text, length);
  return n == static_cast<ssize_t>(length) ? static_cast<int>(n) : 0;
}

int ReadArrivedReply(size_t Max) {
  ClearReply();
  char chunk[SERIAL_REPLY_SIZE - 1];
  const int n = ReadArrived(chunk, Max < sizeof chunk ? Max : sizeof chunk);
  if (n > 0) AppendReply(chunk, static_cast<size_t>(n));
  return n;
}

int ReadMessage(void) {
  if (gPortFd < 0) return 0;
  int last = 0;
  for (int attempt = 1; attempt <= CA310_READ_ATTEMPTS; ++attempt) {
    platform::SleepMs(CA310_SETUP_POLL_MS);
    ClearReply();
    char chunk[SERIAL_REPLY_SIZE - 1];
    last = ReadArrived(chunk, sizeof chunk);
    if (last < 0) return -1;
    AppendReply(chunk, static_cast<size_t>(last));
    printf("******************** Read Data is : %s \n", gReply);
    if (Begins("OK")) {
      printf("Data is : %s \n", gReply);
      fflush(stdout);
      return last;
    }
  }
  printf("Aborting Read \n");
  fflush(stdout);
  return last;
}

int ReadMessage_MES(void) {
  if (gPortFd < 0 || !InstrumentPresent()) return 0;
  ClearReply();
  size_t count = 0;
  for (int attempt = 1; attempt <= CA310_READ_ATTEMPTS; ++attempt) {
    platform::SleepMs(CA310_MES_POLL_MS);
    char chunk[kMesChunk];
    const int n = ReadArrived(chunk, sizeof chunk);
    if (n < 0) return -1;
    AppendReply(chunk, static_cast<size_t>(n));
    count += static_cast<size_t>(n);
    printf("******************** Read Data is : %s. Length is : %zu \n", gReply, count);
    fflush(stdout);
    // Complete: long enough, accepted and ended; a reply cut off before its
    // line end would parse as a wrong reading.
    if (count > CA310_MES_MIN_LENGTH && Begins("OK") && gReplyLineEnd) return gReplyOverflow ? -1 : n;
    if (attempt == CA310_READ_ATTEMPTS) {
      printf("Aborting Read \n");
      fflush(stdout);
    } else if (!InstrumentPresent()) {
      break;
    }
  }
  return -1;
}

int ReadMessage_MESPR(void) {
  if (gPortFd < 0 || !InstrumentPresent()) return 0;
  ClearReply();
  size_t count = 0;
  for (int attempt = 1; attempt <= PR_READ_ATTEMPTS; ++attempt) {
    char chunk[kPrChunk];
    const int n = ReadArrived(chunk, sizeof chunk);
    if (n < 0) return -1;
    AppendReply(chunk, static_cast<size_t>(n));
    count += static_cast<size_t>(n);
    printf("Count at %d is: %zu \n", attempt, count);
    fflush(stdout);
    if (Begins("00000") && count > PR_MES_MIN_LENGTH && gReplyLineEnd) {
      printf("Data is : %s ...\n", gReply);
      fflush(stdout);
      return gReplyOverflow ? -1 : n;
    }
    // A negative status: the first character of the status that is not 0.
    for (size_t i = 0; i < 5 && i < gReplyLength; ++i) {
      if (gReply[i] == '0') continue;
      if (gReply[i] == '-') {
        printf("Aborting Read  - Return STATUS is not success \n");
        fflush(stdout);
        return n > 0 ? n : static_cast<int>(gReplyLength);
      }
      break;
    }
    if (!InstrumentPresent()) return -1;
    if (attempt < PR_READ_ATTEMPTS) platform::SleepMs(PR_POLL_MS);
  }
  printf("Aborting Read \n");
  fflush(stdout);
  return -1;
}
