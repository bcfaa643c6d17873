// The gadget file system seam. A gadgetfs file is driven with the system calls
// as they stand; a socket at the path is the gadget stand-in, spoken to with the
// packets of gadget.h. Events and OUT transfers arrive unasked on a file's own
// connection; an answer that is awaited there may come behind them, so those
// are kept for the next read. Ioctls go over a connection of their own, so a
// control request never waits behind a read that blocks on the same file.
#include "platform/gadget.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "seqpacket.h"

namespace platform {
namespace {

// A stand-in that stops answering must not hang the caller: an awaited answer
// gives up after this long (wall time), as a timed-out transfer would.
constexpr int kAnswerTimeoutMs = 10000;

struct SimFile {
  std::string path;
  std::deque<std::vector<uint8_t>> pending;  // 'D' payloads received while awaiting an answer
};

std::mutex gFilesLock;
std::map<int, SimFile> gFiles;  // socket descriptors of the stand-in road

bool IsSim(int fd) {
  std::lock_guard<std::mutex> lock(gFilesLock);
  return gFiles.count(fd) != 0;
}

bool SendPacket(int fd, uint8_t tag, const void* data, size_t len) {
  std::vector<uint8_t> pkt(1 + len);
  pkt[0] = tag;
  if (len) std::memcpy(pkt.data() + 1, data, len);
  ssize_t n = send(fd, pkt.data(), pkt.size(), MSG_NOSIGNAL);
  if (n != static_cast<ssize_t>(pkt.size())) {
    if (n >= 0) errno = EIO;
    return false;
  }
  return true;
}

// One packet; its length (0 when the stand-in went away) or -1.
ssize_t RecvPacket(int fd, std::vector<uint8_t>* pkt) {
  pkt->resize(GADGET_MAX_TRANSFER + 1);
  ssize_t n = recv(fd, pkt->data(), pkt->size(), 0);
  if (n >= 0) pkt->resize(static_cast<size_t>(n));
  return n;
}

// Waits for the 'A' answer, keeping data packets that come first.
ssize_t AwaitAnswer(int fd, bool keepData) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, kAnswerTimeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (r == 0) errno = ETIMEDOUT;
      return -1;
    }
    std::vector<uint8_t> pkt;
    ssize_t n = RecvPacket(fd, &pkt);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ESHUTDOWN;
      return -1;
    }
    if (pkt[0] == GADGET_PKT_ANSWER && pkt.size() >= 5) {
      int32_t result;
      std::memcpy(&result, pkt.data() + 1, 4);
      if (result < 0) {
        errno = -result;
        return -1;
      }
      return result;
    }
    if (pkt[0] == GADGET_PKT_DATA && keepData) {
      std::lock_guard<std::mutex> lock(gFilesLock);
      auto it = gFiles.find(fd);
      if (it != gFiles.end()) it->second.pending.emplace_back(pkt.begin() + 1, pkt.end());
    }
  }
}

}  // namespace

int GadgetOpen(const char* fixedPath) {
  const std::string path = RootedPath(fixedPath);
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
    int fd = ConnectSeqPacket(path, 0);
    if (fd < 0) return -1;
    std::lock_guard<std::mutex> lock(gFilesLock);
    gFiles[fd] = SimFile{path, {}};
    return fd;
  }
  return open(path.c_str(), O_RDWR | O_CLOEXEC);
}

ssize_t GadgetRead(int fd, void* buf, size_t len) {
  if (!IsSim(fd)) return read(fd, buf, len);
  if (len == 0) {
    if (!SendPacket(fd, GADGET_PKT_ZERO_READ, nullptr, 0)) return -1;
    return AwaitAnswer(fd, true);
  }
  {
    std::lock_guard<std::mutex> lock(gFilesLock);
    auto& q = gFiles[fd].pending;
    if (!q.empty()) {
      size_t n = std::min(len, q.front().size());
      std::memcpy(buf, q.front().data(), n);
      q.pop_front();
      return static_cast<ssize_t>(n);
    }
  }
  for (;;) {
    std::vector<uint8_t> pkt;
    ssize_t n = RecvPacket(fd, &pkt);
    if (n < 0) return -1;  // EINTR included: the caller decides
    if (n == 0) {
      errno = ESHUTDOWN;  // the stand-in closed the file, as a vanished device
      return -1;
    }
    if (pkt[0] != GADGET_PKT_DATA) continue;  // a late answer nobody awaits
    size_t got = std::min(len, pkt.size() - 1);
    std::memcpy(buf, pkt.data() + 1, got);
    return static_cast<ssize_t>(got);
  }
}

ssize_t GadgetWrite(int fd, const void* buf, size_t len) {
  if (!IsSim(fd)) return write(fd, buf, len);
  if (len > GADGET_MAX_TRANSFER) {
    errno = EMSGSIZE;
    return -1;
  }
  if (!SendPacket(fd, GADGET_PKT_WRITE, buf, len)) return -1;
  return AwaitAnswer(fd, true);
}

int GadgetIoctl(int fd, unsigned long request) {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(gFilesLock);
    auto it = gFiles.find(fd);
    if (it == gFiles.end()) return ioctl(fd, request);
    path = it->second.path;
  }
  int side = ConnectSeqPacket(path, 0);
  if (side < 0) return -1;
  uint32_t req = static_cast<uint32_t>(request);
  ssize_t r = -1;
  if (SendPacket(side, GADGET_PKT_IOCTL, &req, sizeof req)) r = AwaitAnswer(side, false);
  int e = errno;
  close(side);
  errno = e;
  return static_cast<int>(r);
}

int GadgetPoll(int fd, short events, int timeoutMs) {
  if (!IsSim(fd)) {
    pollfd p{fd, events, 0};
    int r = poll(&p, 1, timeoutMs);
    return r <= 0 ? r : p.revents;
  }
  {
    std::lock_guard<std::mutex> lock(gFilesLock);
    if (!gFiles[fd].pending.empty()) return POLLIN & events;
  }
  // A socket is always writable: only what the gadget file would report.
  pollfd p{fd, static_cast<short>(events & POLLIN), 0};
  int r = poll(&p, 1, timeoutMs);
  return r <= 0 ? r : (p.revents & (POLLIN | POLLHUP | POLLERR));
}

int GadgetClose(int fd) {
  {
    std::lock_guard<std::mutex> lock(gFilesLock);
    gFiles.erase(fd);
  }
  return close(fd);
}

}  // namespace platform
