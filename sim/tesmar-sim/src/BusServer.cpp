// The simulated bus: one poll loop serving the listening socket and every
// connection, one request packet at a time.
#include "tesmarsim/BusServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tesmarsim {
namespace {

constexpr uint8_t kReqSelect = 'S';
constexpr uint8_t kReqWrite = 'W';
constexpr uint8_t kReqRead = 'R';
constexpr uint8_t kDone = 0;
constexpr uint8_t kFailed = 1;
// One kind byte plus up to 0xFFFF bytes after it, 65536 in total, so a write can carry at most
// 65535 data bytes.
constexpr size_t kMaxPacket = 1 + 0xFFFF;

// Never blocks: a client that stops reading its answers loses them, the bus goes on.
void Answer(int fd, const uint8_t* data, size_t len) { (void)send(fd, data, len, MSG_NOSIGNAL | MSG_DONTWAIT); }

void AnswerStatus(int fd, uint8_t status) { Answer(fd, &status, 1); }

// Uses up one pending fault: a counter of 2 gives true twice and then false, and zero or less
// never fires. The caller holds mu_, since the counters are set from other threads.
bool Consume(int& counter) {
  if (counter <= 0) return false;
  --counter;
  return true;
}

}  // namespace

BusServer::BusServer(std::string root, SimLog& log) : path_(std::move(root) + "/dev/i2c-1"), log_(log) {}

BusServer::~BusServer() { Stop(); }

bool BusServer::Start() {
  if (thread_.joinable()) return true;
  if (!OpenListener(path_, SOCK_SEQPACKET, 16, &listener_)) return false;
  thread_ = std::thread([this] { Serve(); });
  return true;
}

// The order matters: Serve uses the listener's descriptors until it returns, so they are closed
// only after the join. The join also makes a second call return at once.
void BusServer::Stop() {
  if (!thread_.joinable()) return;
  WakeListener(listener_);
  thread_.join();
  CloseListener(listener_, path_);
}

// A null slave frees the address. Only the pointer is kept, and HandlePacket calls through it
// after releasing mu_, so the slave has to outlive any request already under way.
void BusServer::Attach(uint8_t address, BusSlave* slave) {
  std::lock_guard<std::mutex> lock(mu_);
  if (slave) {
    slaves_[address] = slave;
  } else {
    slaves_.erase(address);
  }
}

void BusServer::FailNextWrites(int n) {
  std::lock_guard<std::mutex> lock(mu_);
  failWrites_ = n;
}

void BusServer::FailNextReads(int n) {
  std::lock_guard<std::mutex> lock(mu_);
  failReads_ = n;
}

void BusServer::RefuseNextSelects(int n) {
  std::lock_guard<std::mutex> lock(mu_);
  refuseSelects_ = n;
}

BusStats BusServer::Stats() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stats_;
}

void BusServer::ResetStats() {
  std::lock_guard<std::mutex> lock(mu_);
  stats_ = BusStats{};
}

namespace {
// The selection belongs to the connection, so two clients can address different slaves without
// disturbing each other. The address means nothing until hasSelected is true, because 0 is also a
// possible address.
struct Connection {
  int fd;
  uint8_t selected = 0;
  bool hasSelected = false;
};
}  // namespace

void BusServer::Serve() {
  std::vector<Connection> conns;
  std::vector<uint8_t> buf(kMaxPacket + 1);
  for (;;) {
    std::vector<pollfd> fds;
    // The order is fixed: wake pipe at 0, listener at 1, then the connections, so conns[i] matches
    // fds[i + 2] below.
    fds.push_back({listener_.wake[0], POLLIN, 0});
    fds.push_back({listener_.fd, POLLIN, 0});
    for (const Connection& c : conns) fds.push_back({c.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) break;
    // Closing waits until the loop is over, because erasing from conns inside it would break the
    // match with fds.
    std::vector<int> closed;
    for (size_t i = 0; i < conns.size(); ++i) {
      if (!fds[i + 2].revents) continue;
      Connection& c = conns[i];
      // MSG_TRUNC returns the packet's real length even when the buffer cuts it short, which is
      // how an overlong request is noticed.
      ssize_t got = recv(c.fd, buf.data(), buf.size(), MSG_TRUNC | MSG_DONTWAIT);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // Zero, the peer's close, ends the connection just as an error does, so HandlePacket can
      // rely on at least one byte.
      if (got <= 0) {
        closed.push_back(c.fd);
        continue;
      }
      if (static_cast<size_t>(got) > kMaxPacket) {
        log_.Violation("bus request of " + std::to_string(got) + " bytes too long");
        AnswerStatus(c.fd, kFailed);
        continue;
      }
      HandlePacket(c.fd, c.selected, c.hasSelected, std::span<const uint8_t>(buf.data(), static_cast<size_t>(got)));
    }
    // Done before accept4, which may hand out a descriptor number just closed; erasing by number
    // afterwards could drop the new connection.
    for (int fd : closed) {
      close(fd);
      std::erase_if(conns, [fd](const Connection& c) { return c.fd == fd; });
    }
    if (fds[1].revents & POLLIN) {
      int fd = accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        conns.push_back(Connection{fd});
        std::lock_guard<std::mutex> lock(mu_);
        ++stats_.connections;
      }
    }
  }
  for (const Connection& c : conns) close(c.fd);
}

// Handles one request and sends one answer on every path. Requests are 'S' with an address, 'W'
// with the data, and 'R' with a two-byte length.
void BusServer::HandlePacket(int fd, uint8_t& selected, bool& hasSelected, std::span<const uint8_t> req) {
  const uint8_t kind = req[0];
  if (kind == kReqSelect) {
    if (req.size() != 2) {
      log_.Violation("bad select request");
      AnswerStatus(fd, kFailed);
      return;
    }
    bool refuse;
    {
      std::lock_guard<std::mutex> lock(mu_);
      refuse = Consume(refuseSelects_);
      if (refuse) {
        ++stats_.selectsRefused;
      } else {
        ++stats_.selects;
        ++stats_.selectsByAddress[req[1]];
      }
    }
    // A refused select leaves the connection's earlier selection in force. An address without a
    // slave is still accepted here; the transfer that follows is what fails.
    if (!refuse) {
      selected = req[1];
      hasSelected = true;
    }
    AnswerStatus(fd, refuse ? kFailed : kDone);
    return;
  }
  if (kind != kReqWrite && kind != kReqRead) {
    log_.Violation("unknown bus request " + std::to_string(kind));
    AnswerStatus(fd, kFailed);
    return;
  }
  if (kind == kReqRead && req.size() != 3) {
    log_.Violation("bad read request");
    AnswerStatus(fd, kFailed);
    return;
  }
  BusSlave* slave = nullptr;
  bool fail;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (hasSelected) {
      auto it = slaves_.find(selected);
      if (it != slaves_.end()) slave = it->second;
    }
    // A pending failure is used up even if no slave would have been reached.
    fail = Consume(kind == kReqWrite ? failWrites_ : failReads_);
    if (!fail && slave) ++(kind == kReqWrite ? stats_.writes : stats_.reads);
  }
  if (!hasSelected) log_.Violation(std::string(kind == kReqWrite ? "write" : "read") + " with no slave selected");
  bool ok = false;
  std::vector<uint8_t> answer;
  // The slave runs without mu_ held, so a slow one does not hold up Attach or Stats.
  if (!fail && slave) {
    if (kind == kReqWrite) {
      ok = slave->OnWrite(req.subspan(1));
    } else {
      // Low byte first: 0x10, 0x01 asks for 16 + 256 = 272 bytes, and the answer takes 273 with
      // the status byte in front.
      size_t len = static_cast<size_t>(req[1]) | static_cast<size_t>(req[2]) << 8;
      answer.assign(len + 1, 0);
      ok = slave->OnRead(std::span<uint8_t>(answer.data() + 1, len));
    }
  }
  if (!ok) {
    std::lock_guard<std::mutex> lock(mu_);
    ++(kind == kReqWrite ? stats_.writesFailed : stats_.readsFailed);
  }
  if (kind == kReqRead && ok) {
    answer[0] = kDone;
    Answer(fd, answer.data(), answer.size());
  } else {
    AnswerStatus(fd, ok ? kDone : kFailed);
  }
}

}  // namespace tesmarsim
