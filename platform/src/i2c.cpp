// The I2C bus seam. What is at the path decides the road: a character device is
// the kernel's i2c-dev driver; a Unix SOCK_SEQPACKET socket is the simulated
// monitor, spoken to with one request packet and one answer packet per bus
// operation. Nothing else is accepted, so a stray file can never pass for a bus.
#include "platform/i2c.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "seqpacket.h"

namespace platform {
namespace {

// A simulator that stops answering must not hang the caller for ever: a bus
// operation gives up after this long (wall time; a real transfer takes
// milliseconds) and fails as a transfer error would.
constexpr int kSimAnswerTimeoutS = 10;

// Largest transfer the socket road carries in one packet (length field is 16-bit).
constexpr size_t kSimMaxTransfer = 0xFFFF;

bool IsSocket(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// One request packet, one answer packet. Returns the answer's length or -1.
ssize_t SimExchange(int fd, const uint8_t* req, size_t reqLen, uint8_t* answer, size_t answerCap) {
  ssize_t sent = send(fd, req, reqLen, MSG_NOSIGNAL);
  if (sent != static_cast<ssize_t>(reqLen)) {
    if (sent >= 0) errno = EIO;
    return -1;
  }
  ssize_t got;
  do {
    got = recv(fd, answer, answerCap, MSG_TRUNC);
  } while (got < 0 && errno == EINTR);
  if (got == 0) {
    errno = ECONNRESET;  // the simulator went away
    return -1;
  }
  if (got > static_cast<ssize_t>(answerCap)) {
    errno = EPROTO;  // more than the request asked for
    return -1;
  }
  return got;
}

// A one-byte status answer: 0 done, anything else refused.
int SimStatusRequest(int fd, const uint8_t* req, size_t reqLen) {
  uint8_t status = 0xFF;
  ssize_t got = SimExchange(fd, req, reqLen, &status, 1);
  if (got != 1) {
    if (got >= 0) errno = EPROTO;
    return -1;
  }
  if (status != 0) {
    errno = EIO;
    return -1;
  }
  return 0;
}

}  // namespace

int I2cOpen(const char* fixedPath) {
  if (!fixedPath) {
    errno = EINVAL;
    return -1;
  }
  std::string path = RootedPath(fixedPath);
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  if (S_ISSOCK(st.st_mode)) return ConnectSeqPacket(path, kSimAnswerTimeoutS);
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
    close(fd);
    errno = ENODEV;
    return -1;
  }
  return fd;
}

int I2cSetSlave(int fd, uint8_t address) {
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  if (!IsSocket(fd)) return ioctl(fd, I2C_SLAVE, static_cast<unsigned long>(address)) < 0 ? -1 : 0;
  const uint8_t req[2] = {I2C_REQ_SELECT, address};
  return SimStatusRequest(fd, req, sizeof req);
}

ssize_t I2cWrite(int fd, const uint8_t* data, size_t len) {
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  if (!IsSocket(fd)) return write(fd, data, len);
  if (len > kSimMaxTransfer) {
    errno = EMSGSIZE;
    return -1;
  }
  std::vector<uint8_t> req(len + 1);
  req[0] = I2C_REQ_WRITE;
  if (len) std::memcpy(req.data() + 1, data, len);
  if (SimStatusRequest(fd, req.data(), req.size()) != 0) return -1;
  return static_cast<ssize_t>(len);
}

ssize_t I2cRead(int fd, uint8_t* data, size_t len) {
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  if (!IsSocket(fd)) return read(fd, data, len);
  if (len > kSimMaxTransfer) {
    errno = EMSGSIZE;
    return -1;
  }
  const uint8_t req[3] = {I2C_REQ_READ, static_cast<uint8_t>(len & 0xFF), static_cast<uint8_t>(len >> 8)};
  std::vector<uint8_t> answer(len + 1);
  ssize_t got = SimExchange(fd, req, sizeof req, answer.data(), answer.size());
  if (got < 0) return -1;
  if (got < 1 || answer[0] != 0) {
    errno = EIO;
    return -1;
  }
  if (static_cast<size_t>(got) != len + 1) {
    errno = EPROTO;
    return -1;
  }
  if (len) std::memcpy(data, answer.data() + 1, len);
  return static_cast<ssize_t>(len);
}

void I2cClose(int fd) {
  if (fd >= 0) close(fd);
}

}  // namespace platform
