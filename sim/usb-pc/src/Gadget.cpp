// The gadget file system stand-in: one poll loop over the listening sockets
// and the daemon's connections. Written from the gadget file system's
// behaviour, not from the daemon's code.
#include "usbpc/Gadget.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace usbpc {
namespace {

constexpr uint8_t kPktWrite = 'W', kPktZeroRead = 'Z', kPktIoctl = 'I', kPktData = 'D', kPktAnswer = 'A';
// 86 is a 4-byte tag, two 32-byte configurations and the 18-byte device descriptor; 18 is a tag
// and two 7-byte endpoint descriptors.
constexpr size_t kDeviceBlock = 86, kEpBlock = 18;
constexpr size_t kMaxPacket = 16384 + 1;
// Indexed by endpoint number plus one, because the controller counts as endpoint -1.
const char* const kNames[3] = {"dwc_otg_pcd", "ep1in", "ep2out"};

// Slot 0 gathers the requests that match none of the three, so any number has a valid counter.
int IoctlIndex(uint32_t r) {
  switch (r) {
    case kIoctlFifoStatus: return 1;
    case kIoctlFifoFlush: return 2;
    case kIoctlClearHalt: return 3;
    default: return 0;
  }
}

// The top byte is widened to unsigned first, since shifting a promoted int by 24 could reach its
// sign bit.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

}  // namespace

Gadget::Gadget(std::string root) : root_(std::move(root)) {}

Gadget::~Gadget() { Stop(); }

// Returns a listening descriptor or -1. The unlink clears a socket file left by an earlier run,
// which would make bind fail.
int Gadget::Bind(const std::string& name) {
  std::string path = root_ + "/dev/gadget/" + name;
  unlink(path.c_str());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // SEQPACKET keeps message boundaries, so one recv in the loop yields exactly one write, read or
  // ioctl of the daemon.
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Binds the controller only; the endpoint sockets follow once a descriptor block is accepted. The
// thread starts last, so it finds the pipe and the first listener ready.
bool Gadget::Start() {
  std::error_code ec;
  std::filesystem::create_directories(root_ + "/dev/gadget", ec);
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  listen_[0] = Bind(kNames[0]);
  if (listen_[0] < 0) return false;
  loop_ = std::thread([this] { Loop(); });
  return true;
}

// Joins the loop before closing anything it polls. A repeated call, as from the destructor, finds
// no thread and every descriptor at -1.
void Gadget::Stop() {
  if (loop_.joinable()) {
    char c = 'q';
    ssize_t n = write(wake_[1], &c, 1);
    (void)n;
    loop_.join();
  }
  for (Conn& c : conns_) close(c.fd);
  conns_.clear();
  for (int& l : listen_) {
    if (l >= 0) close(l);
    l = -1;
  }
  for (int& w : wake_) {
    if (w >= 0) close(w);
    w = -1;
  }
}

// Takes no lock itself: callers already hold lock_, and locking it again would deadlock.
void Gadget::Violation(const std::string& text) { violations_.push_back(text); }

// The result travels in host byte order: a byte count or zero on success, a negative errno on
// failure. MSG_NOSIGNAL keeps a vanished daemon from killing the process with SIGPIPE.
void Gadget::Answer(int fd, int32_t result) {
  uint8_t pkt[5] = {kPktAnswer};
  std::memcpy(pkt + 1, &result, 4);
  send(fd, pkt, sizeof pkt, MSG_NOSIGNAL);
}

void Gadget::SendData(int fd, const Bytes& data) {
  Bytes pkt(1 + data.size());
  pkt[0] = kPktData;
  std::copy(data.begin(), data.end(), pkt.begin() + 1);
  send(fd, pkt.data(), pkt.size(), MSG_NOSIGNAL);
}

// Rebuilds the poll list each round: slot 0 is the wake pipe, slots 1 to 3 the listeners, then the
// connections in the order of conns_.
void Gadget::Loop() {
  for (;;) {
    std::vector<pollfd> fds;
    fds.push_back({wake_[0], POLLIN, 0});
    // poll skips negative descriptors, so an unbound listener still holds its slot and the
    // positions stay fixed.
    for (int l : listen_) fds.push_back({l, static_cast<short>(l >= 0 ? POLLIN : 0), 0});
    size_t first = fds.size();
    for (const Conn& c : conns_) fds.push_back({c.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) return;
    if (fds[0].revents) return;
    for (int i = 0; i < 3; ++i)
      if (fds[1 + i].revents & POLLIN) Accept(listen_[i], i - 1);
    // Connections accepted above are polled next round.
    std::vector<int> gone;
    // Accept only appends and removals wait until after this pass, so i - first still names the
    // connection that was polled.
    for (size_t i = first; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      Conn& c = conns_[i - first];
      Bytes pkt(kMaxPacket);
      ssize_t n = recv(c.fd, pkt.data(), pkt.size(), MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // Zero means the peer closed. Leaving here on it also guarantees that the packet handlers
      // find a first byte to read.
      if (n <= 0) {
        gone.push_back(static_cast<int>(i - first));
        continue;
      }
      pkt.resize(static_cast<size_t>(n));
      if (!Packet(c, pkt)) gone.push_back(static_cast<int>(i - first));
    }
    // Erasing from the back keeps the smaller indexes valid: with 1 and 3 gone, 3 goes first and 1
    // has not moved.
    for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
      // The state forgets the descriptor before close, after which the system may hand out the
      // same number again.
      Closed(conns_[static_cast<size_t>(*it)]);
      close(conns_[static_cast<size_t>(*it)].fd);
      conns_.erase(conns_.begin() + *it);
    }
  }
}

// An endpoint connection starts unconfigured, since it may carry a configuration or just ioctls;
// the controller connection needs no such step.
void Gadget::Accept(int listenFd, int ep) {
  int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  Conn c;
  c.fd = fd;
  c.ep = ep;
  c.data = false;
  if (ep < 0) {
    std::lock_guard<std::mutex> lock(lock_);
    if (controller_ >= 0) Violation("controller file opened twice");
    controller_ = fd;
    c.data = true;
  }
  conns_.push_back(c);
}

// Holds lock_ for the whole packet, so waiting callers see complete changes. Every path returns
// true: an error answer leaves the connection open until the daemon closes it.
bool Gadget::Packet(Conn& c, const Bytes& pkt) {
  std::lock_guard<std::mutex> lock(lock_);
  if (c.ep < 0) {
    ControllerPacket(c, pkt);
    return true;
  }
  if (!c.data && pkt[0] == kPktIoctl) {
    // A request on a connection of its own, for the endpoint's open file.
    uint32_t req = pkt.size() >= 5 ? Le32(pkt.data() + 1) : 0;
    int ep = c.ep;
    ioctls_[ep][IoctlIndex(req)]++;
    // The request is counted even when the endpoint has no configured file and the answer is an
    // error.
    if (epData_[ep] < 0) {
      Answer(c.fd, -ENODEV);
    } else if (req == kIoctlFifoStatus) {
      Answer(c.fd, unclaimed_[ep]);
    } else if (req == kIoctlFifoFlush) {
      // A flush also discards IN packets that the PC side has not read yet.
      unclaimed_[ep] = 0;
      if (ep == kEpIn) in_.clear();
      Answer(c.fd, 0);
    } else if (req == kIoctlClearHalt) {
      Answer(c.fd, failHalt_[ep] ? -EIO : 0);
    } else {
      Answer(c.fd, -ENOTTY);
    }
    return true;
  }
  EndpointPacket(c, pkt);
  return true;
}

// Until a valid block is stored, a write is taken as the descriptor block, and a rejected one may
// be retried. Later packets answer the request that Control has pending.
void Gadget::ControllerPacket(Conn& c, const Bytes& pkt) {
  if (pkt[0] == kPktWrite && block_.empty()) {
    // The descriptor block: tag 0, the configurations, the device descriptor.
    Bytes data(pkt.begin() + 1, pkt.end());
    if (data.size() != kDeviceBlock || Le32(data.data()) != 0) {
      Violation("descriptor block of " + std::to_string(data.size()) + " bytes");
      Answer(c.fd, -EINVAL);
      return;
    }
    block_ = data;
    // Bound before the answer goes out, so the daemon can open the endpoint files as soon as its
    // write returns.
    listen_[1] = Bind(kNames[1]);
    listen_[2] = Bind(kNames[2]);
    Answer(c.fd, static_cast<int32_t>(data.size()));
    cv_.notify_all();  // the loop polls the new sockets from its next round
    return;
  }
  const bool in = (setup_.bRequestType & 0x80) != 0;
  // Control clears pending_ on a timeout, so a reply that comes after it and before the next
  // request is refused here.
  if (!pending_) {
    Violation(std::string("controller I/O without a request: ") + static_cast<char>(pkt[0]));
    Answer(c.fd, -EBADMSG);
    return;
  }
  if (pkt[0] == kPktZeroRead) {
    // A zero-length read: the status stage of an OUT request, a stall of an IN one.
    if (in) {
      result_.kind = ControlResult::kStall;
      Answer(c.fd, -EL2HLT);
    } else {
      result_.kind = ControlResult::kAck;
      Answer(c.fd, 0);
    }
  } else if (pkt[0] == kPktWrite) {
    size_t len = pkt.size() - 1;
    if (!in && len == 0) {
      result_.kind = ControlResult::kStall;
      Answer(c.fd, -EL2HLT);
    } else if (!in) {
      // The early return leaves the request pending, so a proper status stage can still complete
      // it.
      Violation("data written for an OUT request");
      Answer(c.fd, -EINVAL);
      return;
    } else {
      // An overlong reply is recorded and then cut: 300 bytes against a wLength of 255 deliver 255
      // and answer 255.
      if (len > setup_.wLength) Violation("data stage longer than wLength");
      size_t n = std::min<size_t>(len, setup_.wLength);
      result_.kind = ControlResult::kData;
      result_.data.assign(pkt.begin() + 1, pkt.begin() + 1 + static_cast<long>(n));
      Answer(c.fd, static_cast<int32_t>(n));
    }
  } else {
    Violation("unknown controller packet");
    Answer(c.fd, -EINVAL);
    return;
  }
  pending_ = false;
  done_ = true;
  cv_.notify_all();
}

// Handles the configuration write first, then the IN data written on that same connection.
void Gadget::EndpointPacket(Conn& c, const Bytes& pkt) {
  const int ep = c.ep;
  if (!c.data) {
    // The first write configures the file: tag 1, full-speed and high-speed descriptors.
    Bytes data(pkt.begin() + 1, pkt.end());
    if (pkt[0] != kPktWrite || data.size() != kEpBlock || Le32(data.data()) != 1) {
      Violation(std::string(kNames[ep + 1]) + ": bad endpoint configuration");
      Answer(c.fd, -EINVAL);
      return;
    }
    // One configured file per endpoint. The refused connection stays unconfigured and can still
    // carry ioctls.
    if (epData_[ep] >= 0) {
      Answer(c.fd, -EBUSY);
      return;
    }
    // Counts down per valid attempt: with 2 set, two configurations fail with -EIO and the third
    // succeeds.
    if (failConfig_[ep] > 0) {
      --failConfig_[ep];
      Answer(c.fd, -EIO);
      return;
    }
    epConfig_[ep] = data;
    epData_[ep] = c.fd;
    c.data = true;
    ++opens_[ep];
    Answer(c.fd, static_cast<int32_t>(data.size()));
    cv_.notify_all();
    return;
  }
  if (ep == kEpIn && pkt[0] == kPktWrite) {
    in_.emplace_back(pkt.begin() + 1, pkt.end());
    Answer(c.fd, static_cast<int32_t>(pkt.size() - 1));
    cv_.notify_all();
    return;
  }
  Violation(std::string(kNames[ep + 1]) + ": unexpected packet");
  Answer(c.fd, -EINVAL);
}

// Comparing descriptors matters: closing a connection that only carried ioctls must not mark the
// endpoint closed.
void Gadget::Closed(Conn& c) {
  std::lock_guard<std::mutex> lock(lock_);
  if (c.ep < 0) {
    controller_ = -1;
  } else if (c.data && epData_[c.ep] == c.fd) {
    epData_[c.ep] = -1;
    ++closes_[c.ep];
  }
  cv_.notify_all();
}

bool Gadget::WaitDescriptors(Ms timeout) {
  std::unique_lock<std::mutex> lock(lock_);
  return cv_.wait_for(lock, timeout, [&] { return !block_.empty(); });
}

Bytes Gadget::DescriptorBlock() {
  std::lock_guard<std::mutex> lock(lock_);
  return block_;
}

Bytes Gadget::EndpointConfig(int ep) {
  std::lock_guard<std::mutex> lock(lock_);
  return epConfig_[ep];
}

bool Gadget::EndpointOpen(int ep) {
  std::lock_guard<std::mutex> lock(lock_);
  return epData_[ep] >= 0;
}

int Gadget::Opens(int ep) {
  std::lock_guard<std::mutex> lock(lock_);
  return opens_[ep];
}

int Gadget::Closes(int ep) {
  std::lock_guard<std::mutex> lock(lock_);
  return closes_[ep];
}

int Gadget::Ioctls(int ep, uint32_t request) {
  std::lock_guard<std::mutex> lock(lock_);
  return ioctls_[ep][IoctlIndex(request)];
}

// Both endpoints must be in the wanted state; with one open and one closed, neither wait is
// satisfied.
bool Gadget::WaitEndpoints(bool open, Ms timeout) {
  std::unique_lock<std::mutex> lock(lock_);
  return cv_.wait_for(lock, timeout, [&] { return ((epData_[0] >= 0) == open) && ((epData_[1] >= 0) == open); });
}

std::vector<std::string> Gadget::Violations() {
  std::lock_guard<std::mutex> lock(lock_);
  return violations_;
}

// The FIFO status ioctl answers with this number until a flush resets it to zero.
void Gadget::SetUnclaimed(int ep, int bytes) {
  std::lock_guard<std::mutex> lock(lock_);
  unclaimed_[ep] = bytes;
}

void Gadget::FailClearHalt(int ep, bool fail) {
  std::lock_guard<std::mutex> lock(lock_);
  failHalt_[ep] = fail;
}

void Gadget::FailEndpointConfig(int ep, int n) {
  std::lock_guard<std::mutex> lock(lock_);
  failConfig_[ep] = n;
}

// The speed fills bytes 0 to 3 and the type bytes 8 to 11. Without an open controller the event is
// dropped.
void Gadget::Event(uint32_t type, uint32_t speed) {
  uint8_t e[12] = {0};
  std::memcpy(e, &speed, 4);
  std::memcpy(e + 8, &type, 4);
  std::lock_guard<std::mutex> lock(lock_);
  if (controller_ >= 0) SendData(controller_, Bytes(e, e + 12));
}

// The setup packet is laid out low byte first, so a wLength of 0x0102 becomes 02 01, with the
// event type after its eight bytes.
ControlResult Gadget::Control(const Setup& s, Ms timeout) {
  uint8_t e[12] = {s.bRequestType,
                   s.bRequest,
                   static_cast<uint8_t>(s.wValue),
                   static_cast<uint8_t>(s.wValue >> 8),
                   static_cast<uint8_t>(s.wIndex),
                   static_cast<uint8_t>(s.wIndex >> 8),
                   static_cast<uint8_t>(s.wLength),
                   static_cast<uint8_t>(s.wLength >> 8),
                   kEventSetup,
                   0,
                   0,
                   0};
  std::unique_lock<std::mutex> lock(lock_);
  if (controller_ < 0) return {};
  // lock_ is held from here until the wait releases it, so the loop cannot handle the daemon's
  // reply before this state is complete.
  setup_ = s;
  pending_ = true;
  done_ = false;
  result_ = ControlResult{};
  SendData(controller_, Bytes(e, e + 12));
  if (!cv_.wait_for(lock, timeout, [&] { return done_; })) {
    pending_ = false;
    return {};
  }
  return result_;
}

// Waits for the daemon to configure the OUT endpoint; true means the packet was handed to the
// socket, not that it was read.
bool Gadget::SendOut(const Bytes& data, Ms timeout) {
  std::unique_lock<std::mutex> lock(lock_);
  if (!cv_.wait_for(lock, timeout, [&] { return epData_[kEpOut] >= 0; })) return false;
  SendData(epData_[kEpOut], data);
  return true;
}

// Hands over the oldest queued packet; on a timeout *data stays untouched.
bool Gadget::ReadIn(Bytes* data, Ms timeout) {
  std::unique_lock<std::mutex> lock(lock_);
  if (!cv_.wait_for(lock, timeout, [&] { return !in_.empty(); })) return false;
  *data = std::move(in_.front());
  in_.pop_front();
  return true;
}

size_t Gadget::PendingIn() {
  std::lock_guard<std::mutex> lock(lock_);
  return in_.size();
}

}  // namespace usbpc
