// bench_engine: figures of the engine's request road at the system's own
// timing (time scale 1), against the simulated monitor:
//   - start-up time from launch to the first served request;
//   - set-request round trip through the real queue and the simulated scaler,
//     beside the waits the engine is required to make on that road (the floor
//     of the design: the scaler's acknowledge wait, the 200 ms pause before the
//     engine clears its state and the 1 s pause of the message loop);
//   - resident memory of the daemon after start-up and after N requests.
// Run as root (it makes its own IPC and network namespaces):
//   sudo build/bench/bench_engine [N]      (N requests, default 1000)
//   sudo MIVAR_TIME_SCALE=20 build/bench/bench_engine 1000   (memory run)
// Nothing is asserted; the figures are printed.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct QueueMessage {
  long mtype;
  unsigned char text[40];
};

int Shell(const std::string& cmd) { return std::system(cmd.c_str()); }

pid_t Spawn(const char* binary, const std::vector<std::string>& args, const std::string& log) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv{const_cast<char*>(binary)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    execv(binary, argv.data());
    _exit(127);
  }
  return pid;
}

int Queue(const std::string& root, const char* file) {
  key_t key = ftok((root + "/home/divudazorivEdo/" + file).c_str(), 42);
  return msgget(key, IPC_CREAT | 0666);
}

long RssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// One web request; the time until its reply, or a negative duration.
double RequestMs(int inbox, int web, int cmd, int group, int reg, int value, int timeoutS) {
  QueueMessage m{};
  m.mtype = 1;
  m.text[0] = static_cast<unsigned char>(cmd);
  m.text[2] = 1;  // web application
  m.text[5] = cmd == 3 ? 1 : 0;
  m.text[6] = static_cast<unsigned char>(group);
  m.text[8] = static_cast<unsigned char>(reg);
  m.text[10] = static_cast<unsigned char>(value & 0xFF);
  m.text[11] = static_cast<unsigned char>((value >> 8) & 0xFF);
  auto start = Clock::now();
  if (msgsnd(inbox, &m, sizeof(m.text), 0) != 0) return -1;
  auto end = start + std::chrono::seconds(timeoutS);
  while (Clock::now() < end) {
    QueueMessage r;
    if (msgrcv(web, &r, sizeof(r.text), 0, IPC_NOWAIT | MSG_NOERROR) >= 0)
      return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (geteuid() != 0 || unshare(CLONE_NEWIPC | CLONE_NEWNET) != 0) {
    std::fprintf(stderr, "bench_engine: needs root for its namespaces\n");
    return 1;
  }
  Shell("ip link set lo up && ip link add eth0 type veth peer name eth0p && ip link set eth0p up");
  char tmpl[] = "/tmp/mivar-bench-XXXXXX";
  std::string root = mkdtemp(tmpl);
  Shell("bash '" MIVAR_SOURCE_DIR "/tools/mkroot.sh' '" + root + "' >/dev/null");
  setenv("MIVAR_ROOT", root.c_str(), 1);
  // At the system's own timing by default; MIVAR_TIME_SCALE shortens a long
  // memory run (1,000 requests take about 20 minutes at scale 1).
  const char* scale = std::getenv("MIVAR_TIME_SCALE");
  std::printf("time scale: %s\n", scale ? scale : "1");

  pid_t sim = Spawn(TESMAR_SIM_BINARY, {root}, root + "/tesmar-sim.log");
  struct stat st;
  while (stat((root + "/dev/i2c-1").c_str(), &st) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  int inbox = Queue(root, "Msg_MIVArApp.txt");
  int web = Queue(root, "Msg_MIVArWeb.txt");
  auto launch = Clock::now();
  pid_t daemon = Spawn(MIVAR_APP_BINARY, {}, root + "/mivarapp.log");
  double first = RequestMs(inbox, web, 8, 9, 0, 0, 600);
  double startup = std::chrono::duration<double>(Clock::now() - launch).count();
  std::printf("start-up to first served request: %.2f s (first reply %s)\n", startup, first < 0 ? "missing" : "ok");
  long rssStart = RssKiB(daemon);
  std::printf("daemon resident memory after start-up: %ld KiB\n", rssStart);

  std::vector<double> times;
  for (int i = 0; i < n; ++i) {
    double t = RequestMs(inbox, web, 3, 0, 0, 100 + (i % 50), 60);
    if (t < 0) {
      std::printf("request %d: no reply\n", i);
      break;
    }
    times.push_back(t);
  }
  if (!times.empty()) {
    std::sort(times.begin(), times.end());
    double sum = 0;
    for (double t : times) sum += t;
    std::printf("set round trip over %zu requests: mean %.1f ms, median %.1f ms, p95 %.1f ms, max %.1f ms\n",
                times.size(), sum / times.size(), times[times.size() / 2], times[times.size() * 95 / 100],
                times.back());
    std::printf("required waits on that road: 30 ms acknowledge + 200 ms before the state clears; "
                "the loop's 1000 ms pause separates requests\n");
  }
  std::printf("daemon resident memory after %zu requests: %ld KiB (start %ld KiB)\n", times.size(), RssKiB(daemon),
              rssStart);

  kill(daemon, SIGKILL);
  kill(sim, SIGKILL);
  waitpid(daemon, nullptr, 0);
  waitpid(sim, nullptr, 0);
  Shell("rm -rf '" + root + "'");
  return 0;
}
