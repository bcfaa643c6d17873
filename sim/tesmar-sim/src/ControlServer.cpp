// The control socket: line requests, replies ending in "OK" or "ERR".
#include "tesmarsim/ControlServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace tesmarsim {
namespace {

// A client that never ends its line cannot make the simulator hoard memory.
constexpr size_t kMaxLine = 64 * 1024;

// Stream reads can end in the middle of a line, so the unfinished rest is kept per client until
// its newline arrives.
struct Client {
  int fd;
  std::string pending;
};

// Loops because send may take only part of the text. Any error but EINTR, a send timeout included,
// drops the rest of the reply.
void SendAll(int fd, const std::string& text) {
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

}  // namespace

ControlServer::ControlServer(std::string root) : path_(std::move(root) + "/run/tesmar-sim.ctl") {}

ControlServer::~ControlServer() { Stop(); }

void ControlServer::AddCommand(const std::string& verb, Handler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  handlers_[verb] = std::move(handler);
}

// Splits the line at whitespace into a verb and its arguments. The handler is copied under the
// lock and run after its release, so it may itself call AddCommand or Execute without deadlock. A
// missing final newline is added to its reply.
std::string ControlServer::Execute(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  std::vector<std::string> args;
  in >> verb;
  for (std::string w; in >> w;) args.push_back(w);
  if (verb.empty()) return "ERR empty request\n";
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = handlers_.find(verb);
    if (it == handlers_.end()) return "ERR unknown verb " + verb + "\n";
    handler = it->second;
  }
  std::string reply = handler(args);
  if (reply.empty() || reply.back() != '\n') reply += '\n';
  return reply;
}

bool ControlServer::Start() {
  if (thread_.joinable()) return true;
  std::string dir = path_.substr(0, path_.rfind('/'));
  mkdir(dir.c_str(), 0755);  // the run folder; fine when it exists
  if (!OpenListener(path_, SOCK_STREAM, 8, &listener_)) return false;
  thread_ = std::thread([this] { Serve(); });
  return true;
}

// Waits for a command in progress to finish. A handler run by the serving thread must not call
// this, since the thread would be joining itself.
void ControlServer::Stop() {
  if (!thread_.joinable()) return;
  WakeListener(listener_);
  thread_.join();
  CloseListener(listener_, path_);
}

// Handlers run on this one thread, so commands from different clients are carried out one after
// another, and a long one delays the others.
void ControlServer::Serve() {
  std::vector<Client> clients;
  char buf[4096];
  for (;;) {
    std::vector<pollfd> fds;
    fds.push_back({listener_.wake[0], POLLIN, 0});
    fds.push_back({listener_.fd, POLLIN, 0});
    for (const Client& c : clients) fds.push_back({c.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) break;
    std::vector<int> closed;
    for (size_t i = 0; i < clients.size(); ++i) {
      if (!fds[i + 2].revents) continue;
      Client& c = clients[i];
      ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) {
        closed.push_back(c.fd);
        continue;
      }
      c.pending.append(buf, static_cast<size_t>(n));
      // One read may hold several lines: "a\r\nb\nc" runs "a" and "b" and leaves "c" pending.
      for (size_t eol; (eol = c.pending.find('\n')) != std::string::npos;) {
        std::string line = c.pending.substr(0, eol);
        c.pending.erase(0, eol + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        SendAll(c.fd, Execute(line));
      }
      // Checked after the complete lines are taken out, so many short requests sent together do
      // not count against the limit; only the unfinished rest does.
      if (c.pending.size() > kMaxLine) {
        SendAll(c.fd, "ERR line too long\n");
        closed.push_back(c.fd);
      }
    }
    // Runs before accept4, which may reuse a number closed here, and after the loop, whose indexes
    // depend on clients staying unchanged.
    for (int fd : closed) {
      close(fd);
      std::erase_if(clients, [fd](const Client& c) { return c.fd == fd; });
    }
    if (fds[1].revents & POLLIN) {
      int fd = accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        // A client that stops reading its replies cannot stall the control loop.
        timeval tv{};
        tv.tv_sec = 2;
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        clients.push_back(Client{fd, {}});
      }
    }
  }
  for (const Client& c : clients) close(c.fd);
}

}  // namespace tesmarsim
