// The simulator's control socket: ROOT/run/tesmar-sim.ctl, a Unix stream socket
// speaking lines. Each request is one line "verb arg...". Each reply is zero or
// more data lines followed by one final line beginning "OK" or "ERR". Verbs are
// registered by name, so later parts of the simulator add their own.
#pragma once

#include "tesmarsim/Listener.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tesmarsim {

class ControlServer {
 public:
  // args: the words after the verb. Returns the whole reply, every line ending
  // in '\n', the last one "OK..." or "ERR...".
  using Handler = std::function<std::string(const std::vector<std::string>& args)>;

  explicit ControlServer(std::string root);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  void AddCommand(const std::string& verb, Handler handler);
  // Runs one request line as a client would (also used by the socket).
  std::string Execute(const std::string& line);

  bool Start();  // creates ROOT/run when missing, binds, serves
  void Stop();
  const std::string& SocketPath() const { return path_; }

 private:
  void Serve();

  std::string path_;
  Listener listener_;
  std::thread thread_;
  std::mutex mu_;
  std::map<std::string, Handler> handlers_;
};

}  // namespace tesmarsim
