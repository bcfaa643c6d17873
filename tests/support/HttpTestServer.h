// A small HTTP/1.1 server on a loopback port, started by a test, serving
// what the test put under each path and recording every request. It serves
// one connection at a time and answers each with "Connection: close".
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace mivartest {

class HttpTestServer {
 public:
  enum class Mode {
    kWhole,      // status line, headers, the whole body
    kSlow,       // headers and the first bytes of the body, then nothing until the client goes away
    kDropped,    // headers and half the body, then the connection is closed
    kOversized,  // a Content-Length of declaredLength, the body's bytes, then the connection is closed
  };
  struct Response {
    Response(int s = 200, std::string b = "", Mode m = Mode::kWhole) : status(s), body(std::move(b)), mode(m) {}
    int status = 200;
    std::string body;
    Mode mode = Mode::kWhole;
    std::string location;         // a Location header (redirects)
    uint64_t declaredLength = 0;  // kOversized only
  };

  // Listens on 127.0.0.1 at a port of the kernel's choosing.
  HttpTestServer();
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by path.
  std::string Url(const std::string& path) const;
  // What a GET of path is answered with; paths without one get 404.
  void Serve(const std::string& path, const Response& r);
  void Serve(const std::string& path, const std::string& body) { Serve(path, Response{200, body}); }
  // Request targets in arrival order.
  std::vector<std::string> Requests();

  // A loopback port nothing listens on (bound once, then closed).
  static int ClosedPort();

 private:
  void Run();
  void Handle(int fd);

  int listen_ = -1;
  int stopPipe_[2] = {-1, -1};
  int port_ = 0;
  std::mutex m_;
  std::vector<std::pair<std::string, Response>> routes_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace mivartest
