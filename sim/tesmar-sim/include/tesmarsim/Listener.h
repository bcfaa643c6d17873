// A listening Unix socket at a path with a wake pipe for its serving thread:
// the set-up and tear-down both of the simulator's servers share.
#pragma once

#include <string>

namespace tesmarsim {

struct Listener {
  int fd = -1;
  int wake[2] = {-1, -1};
};

// Binds a socket of the type (SOCK_SEQPACKET, SOCK_STREAM) at path, replacing a
// socket left there, and listens. false with errno set, nothing left open.
bool OpenListener(const std::string& path, int type, int backlog, Listener* out);
// Wakes the serving thread (it polls wake[0]).
void WakeListener(Listener& l);
// Closes everything and removes the socket file.
void CloseListener(Listener& l, const std::string& path);

}  // namespace tesmarsim
