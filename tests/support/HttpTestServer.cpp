/*
 * A single background thread accepts loopback connections and handles each to its end before
 * taking the next, so a stalled client delays those queued behind it. The constructor binds the
 * port and starts the thread; the destructor writes a byte to a pipe that every poll watches
 * beside its socket, then joins. The test's threads and the server thread share the routes and the
 * request log, both guarded by m_. A connection carries one request: its head is read, the target
 * logged, the route looked up and the response sent as its mode asks.
 */
#include "HttpTestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace mivartest {

namespace {

// A stalled connection is held at most this long (real time), so a client
// that never gives up cannot hang the test.
constexpr int kStallHoldMs = 30000;
// A request head must come within this time.
constexpr int kRequestWaitMs = 5000;

// send may take fewer bytes than offered, so this loops until all are gone. MSG_NOSIGNAL turns a
// client that has hung up into a false result instead of a SIGPIPE that would end the test
// process.
bool SendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}
bool SendAll(int fd, const std::string& s) { return SendAll(fd, s.data(), s.size()); }

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

HttpTestServer::HttpTestServer() {
  listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  // listen comes before the thread starts, so clients can connect as soon as the constructor
  // returns; getsockname then overwrites a with the port the kernel chose. Any failure leaves
  // port_ at 0 and no thread running.
  if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 8) != 0 ||
      getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || pipe2(stopPipe_, O_CLOEXEC) != 0)
    return;
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { Run(); });
}

HttpTestServer::~HttpTestServer() {
  // Nobody reads this byte, so the pipe stays readable and one write ends both a wait inside
  // Handle and the loop in Run.
  if (stopPipe_[1] >= 0 && write(stopPipe_[1], "x", 1) < 0) {}
  // The descriptors are closed only after the join, because the thread polls them until it
  // returns.
  if (thread_.joinable()) thread_.join();
  for (int fd : {listen_, stopPipe_[0], stopPipe_[1]})
    if (fd >= 0) close(fd);
}

std::string HttpTestServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpTestServer::Serve(const std::string& path, const Response& r) {
  std::lock_guard<std::mutex> l(m_);
  // Routes are appended, not replaced; Handle's scan keeps the last match, so serving a path again
  // changes its answer.
  routes_.emplace_back(path, r);
}

std::vector<std::string> HttpTestServer::Requests() {
  std::lock_guard<std::mutex> l(m_);
  return requests_;
}

// The result is 0 when no port could be bound.
int HttpTestServer::ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0) close(fd);
  return port;
}

void HttpTestServer::Run() {
  for (;;) {
    pollfd p[2] = {{listen_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Stop is checked before the listening socket, so a connection still waiting at shutdown is
    // not accepted.
    if (p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Handle(fd);
    close(fd);
  }
}

void HttpTestServer::Handle(int fd) {
  std::string head;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestWaitMs);
  while (head.find("\r\n\r\n") == std::string::npos) {
    // The time left is worked out anew each round, so a client trickling bytes cannot stretch the
    // limit: 1200 ms in, poll gets at most 3800.
    const int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    pollfd p[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (left <= 0 || poll(p, 2, left) <= 0 || p[1].revents) return;
    char buf[1024];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    head.append(buf, static_cast<size_t>(n));
  }
  // "GET /path HTTP/1.1"
  const size_t sp1 = head.find(' ');
  // For "GET /a HTTP/1.1" sp1 is 3 and sp2 is 6, giving the target "/a". The method is not looked
  // at, a query string stays part of the target, and a line without two spaces gives "".
  const size_t sp2 = sp1 == std::string::npos ? std::string::npos : head.find(' ', sp1 + 1);
  const std::string target = sp2 == std::string::npos ? "" : head.substr(sp1 + 1, sp2 - sp1 - 1);
  Response r{404, "not found"};
  {
    std::lock_guard<std::mutex> l(m_);
    // Logged before anything is sent, so a client holding its answer already finds its request in
    // Requests().
    requests_.push_back(target);
    for (auto& [path, resp] : routes_)
      if (path == target) r = resp;
  }
  // kDropped and kSlow still declare the full body: with 100 bytes, kDropped announces 100 and
  // sends 50, which lets the client notice the loss.
  const uint64_t length = r.mode == Mode::kOversized ? r.declaredLength : r.body.size();
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + Reason(r.status) + "\r\n";
  out += "Content-Type: application/octet-stream\r\n";
  out += "Content-Length: " + std::to_string(length) + "\r\n";
  if (!r.location.empty()) out += "Location: " + r.location + "\r\n";
  out += "Connection: close\r\n\r\n";
  if (!SendAll(fd, out)) return;
  switch (r.mode) {
    case Mode::kWhole:
    case Mode::kOversized: SendAll(fd, r.body); break;
    case Mode::kDropped: SendAll(fd, r.body.data(), r.body.size() / 2); break;
    case Mode::kSlow: {
      SendAll(fd, r.body.data(), r.body.size() < 16 ? r.body.size() : 16);
      // Nothing more until the client closes (or the test ends).
      pollfd p[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStallHoldMs);
      for (;;) {
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
        if (left <= 0 || poll(p, 2, left) <= 0 || p[1].revents) break;
        char buf[256];
        // Bytes the client still sends are thrown away; 0 means it has closed its side.
        if (recv(fd, buf, sizeof buf, 0) <= 0) break;
      }
      break;
    }
  }
  shutdown(fd, SHUT_WR);
}

}  // namespace mivartest
