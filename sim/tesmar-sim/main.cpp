// tesmar-sim ROOT: the simulated monitor in the foreground until SIGTERM or
// SIGINT. Prints the bus socket path, then the control socket path, when ready.
#include <csignal>
#include <cstdio>
#include <cstring>

#include "tesmarsim/Simulator.h"

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '\0') {
    std::fprintf(stderr, "usage: tesmar-sim ROOT\n");
    return 2;
  }
  std::string root = argv[1];
  while (root.size() > 1 && root.back() == '/') root.pop_back();

  // Block the stop signals before any thread starts, so only sigwait sees them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  tesmarsim::Simulator sim(root);
  sim.app().SetReadyLineRule(true);  // the daemon must raise the ready line first
  if (!sim.Start()) {
    std::fprintf(stderr, "tesmar-sim: cannot bind under %s: %s\n", root.c_str(), std::strerror(errno));
    return 1;
  }
  std::printf("%s\n%s\n", sim.bus().SocketPath().c_str(), sim.control().SocketPath().c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop, &sig);
  sim.Stop();
  return 0;
}
