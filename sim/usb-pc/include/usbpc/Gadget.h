// The gadget file system stand-in: what the kernel's gadgetfs and the USB
// device controller do for the daemon, under a simulated root. It binds
// ROOT/dev/gadget/dwc_otg_pcd (and, once the descriptors are written, ep1in
// and ep2out) as SOCK_SEQPACKET sockets speaking the platform's gadget packets
// (docs/usb-gadget.md), queues events, turns the daemon's zero-length reads
// and writes on the controller into acknowledges and stalls, and answers the
// endpoint requests (FIFO status, flush, clear halt). The PC side (PcTool)
// drives it: connect, control requests, OUT transfers, IN transfers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace usbpc {

using Bytes = std::vector<uint8_t>;
using Ms = std::chrono::milliseconds;

struct Setup {
  uint8_t bRequestType = 0;
  uint8_t bRequest = 0;
  uint16_t wValue = 0;
  uint16_t wIndex = 0;
  uint16_t wLength = 0;
};

// How the daemon completed a control request.
struct ControlResult {
  enum Kind { kData, kAck, kStall, kNoAnswer } kind = kNoAnswer;
  Bytes data;  // the data stage of an IN request
};

// Gadget file system constants as the daemon's side sees them.
constexpr uint32_t kEventNop = 0, kEventConnect = 1, kEventDisconnect = 2, kEventSetup = 3, kEventSuspend = 4;
constexpr uint32_t kSpeedFull = 2, kSpeedHigh = 3;
constexpr uint32_t kIoctlFifoStatus = 0x6701, kIoctlFifoFlush = 0x6702, kIoctlClearHalt = 0x6703;
constexpr int kEpIn = 0, kEpOut = 1;

class Gadget {
 public:
  explicit Gadget(std::string root);
  ~Gadget();
  Gadget(const Gadget&) = delete;
  Gadget& operator=(const Gadget&) = delete;

  // Binds the controller file. False when the socket cannot be bound.
  bool Start();
  void Stop();

  // ---- What the daemon wrote ----
  bool WaitDescriptors(Ms timeout);
  Bytes DescriptorBlock();                    // the controller's first write
  Bytes EndpointConfig(int ep);               // the last configuration written to ep1in / ep2out
  bool EndpointOpen(int ep);                  // a configured descriptor is open
  int Opens(int ep);                          // configurations accepted so far
  int Closes(int ep);                         // configured files closed so far
  int Ioctls(int ep, uint32_t request);       // requests of that kind so far
  bool WaitEndpoints(bool open, Ms timeout);  // both open (or both closed)
  std::vector<std::string> Violations();

  // ---- Faults and settings ----
  void SetUnclaimed(int ep, int bytes);    // FIFO status answer of the endpoint
  void FailClearHalt(int ep, bool fail);   // clear halt answers EIO
  void FailEndpointConfig(int ep, int n);  // the next n configurations are refused

  // ---- The PC's side ----
  void Event(uint32_t type, uint32_t speed = 0);
  // Queues a SETUP event and waits for the daemon's completion.
  ControlResult Control(const Setup& s, Ms timeout);
  // One OUT transfer on ep2out (waits for the endpoint to be configured).
  bool SendOut(const Bytes& data, Ms timeout);
  // One IN transfer from ep1in; false when none came in time.
  bool ReadIn(Bytes* data, Ms timeout);
  // IN transfers waiting to be read.
  size_t PendingIn();

 private:
  struct Conn {
    int fd = -1;
    int ep = -1;  // -1 controller, else the endpoint; -2 undecided (first packet)
    bool data = false;
  };
  void Loop();
  void Accept(int listenFd, int ep);
  bool Packet(Conn& c, const Bytes& pkt);
  void Answer(int fd, int32_t result);
  void SendData(int fd, const Bytes& data);
  void ControllerPacket(Conn& c, const Bytes& pkt);
  void EndpointPacket(Conn& c, const Bytes& pkt);
  void Closed(Conn& c);
  int Bind(const std::string& name);
  void Violation(const std::string& text);

  std::string root_;
  int listen_[3] = {-1, -1, -1};  // controller, ep1in, ep2out
  int wake_[2] = {-1, -1};
  std::thread loop_;
  std::vector<Conn> conns_;

  std::mutex lock_;
  std::condition_variable cv_;
  int controller_ = -1;
  int epData_[2] = {-1, -1};
  Bytes block_;
  Bytes epConfig_[2];
  int opens_[2] = {0, 0}, closes_[2] = {0, 0};
  int unclaimed_[2] = {0, 0};
  bool failHalt_[2] = {false, false};
  int failConfig_[2] = {0, 0};
  int ioctls_[2][4] = {{0}};
  std::deque<Bytes> in_;
  bool pending_ = false;
  Setup setup_;
  bool done_ = false;
  ControlResult result_;
  std::vector<std::string> violations_;
};

}  // namespace usbpc
