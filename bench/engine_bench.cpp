// bench_engine: figures of the engine's roads at the system's own timing (time
// scale 1), the real daemon against the simulated monitor (run in this process,
// so the messages it exchanged can be counted):
//   - start-up from launch to the first served request (a get request), beside
//     its floor: the start-up pauses, the bank query's answer wait (the
//     simulated scaler in its own firmware leaves it unanswered), the 1 ms
//     steps of the rounds, and the link's share (BenchFloor.h) of every
//     message of the rounds;
//   - set-request round trip through the real queue, beside its floor: the
//     pauses that run between two requests (the 200 ms before the engine clears
//     its state, the message loop's 1 s), and the link's share of the
//     request's own messages;
//   - the daemon's Private_Dirty (/proc/PID/smaps_rollup) at start, after
//     start-up, with a PC on the USB device link and after the requests, its
//     thread count, and its CPU time while idle.
// The databases sit on a memory file system, as on the monitor.
// Run as root (it makes its own IPC, network and mount namespaces):
//   sudo build/bench/bench_engine [N]      (N requests, default 300)
//   sudo MIVAR_TIME_SCALE=20 build/bench/bench_engine 10000   (memory run)
//   BENCH_ENGINE_LOG=FILE: the daemon's output with milliseconds since launch
//   BENCH_ENGINE_DAEMON=PATH: another build of the daemon, for a before and
//     after on the same machine (run them in turns: a shared machine's load
//     moves the wall-clock figures more than most changes do)
// Nothing is asserted; the figures are printed.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/mount.h>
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

#include "BenchFloor.h"
#include "MIVArEngine.h"
#include "TempRoot.h"
#include "tesmarsim/Simulator.h"
#include "usbpc/Gadget.h"
#include "usbpc/PcTool.h"

namespace {

using Clock = std::chrono::steady_clock;

// The start-up's own pauses before the first request is served: after the USB
// thread starts, before and after the ready line, before the bank query; the
// two 10 ms steps of the MAC check.
constexpr double kStartupPausesMs = 4000 + 1000 + 2000 + 1000 + 2 * 10;
constexpr double kBankAnswerWaitMs = MIVAR_BANK_ANSWER_WAIT_S * 1000.0;
constexpr double kStepPauseMs = 1;  // before each colour-space read's end and before a get request's group read
constexpr double kLoopPauseMs = 1000;
constexpr double kSetClearPauseMs = 200;
constexpr uint8_t kCmdFirmware = 1, kCmdGroup = 7, kGroupColorSpaceDb = 12, kBankOsd = 22;

struct QueueMessage {
  long mtype;
  unsigned char text[40];
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

int Shell(const std::string& cmd) { return std::system(cmd.c_str()); }

int Queue(const std::string& root, const char* file) {
  key_t key = ftok((root + "/home/divudazorivEdo/" + file).c_str(), 42);
  return msgget(key, IPC_CREAT | 0666);
}

long ProcField(pid_t pid, const char* file, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0) return std::strtol(line.c_str() + n, nullptr, 10);
  return -1;
}

long PrivateDirtyKiB(pid_t pid) { return ProcField(pid, "smaps_rollup", "Private_Dirty:"); }
long Threads(pid_t pid) { return ProcField(pid, "status", "Threads:"); }

// utime + stime of the process in clock ticks.
long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t p = s.rfind(')');
  if (p == std::string::npos) return -1;
  std::vector<std::string> f;
  size_t i = p + 2;
  while (i < s.size() && f.size() < 15) {
    size_t j = s.find(' ', i);
    f.push_back(s.substr(i, j - i));
    i = j == std::string::npos ? s.size() : j + 1;
  }
  if (f.size() < 13) return -1;
  return std::atol(f[11].c_str()) + std::atol(f[12].c_str());  // fields 14 and 15
}

void PrintMemory(const char* when, pid_t pid) {
  std::printf("daemon Private_Dirty %s: %ld kB, %ld threads\n", when, PrivateDirtyKiB(pid), Threads(pid));
}

// Starts the daemon with its output on a pipe; a thread copies it, each chunk
// with the milliseconds since launch, to BENCH_ENGINE_LOG when that is set.
pid_t SpawnDaemon(Clock::time_point launch, std::thread& reader) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    const char* other = std::getenv("BENCH_ENGINE_DAEMON");
    const char* binary = other && *other ? other : MIVAR_APP_BINARY;
    execl(binary, binary, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  const char* logPath = std::getenv("BENCH_ENGINE_LOG");
  reader = std::thread([fd = fds[0], launch, log = std::string(logPath ? logPath : "")] {
    FILE* out = log.empty() ? nullptr : std::fopen(log.c_str(), "w");
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
      if (out) std::fprintf(out, "[%10.3f] %.*s\n", Ms(Clock::now() - launch), static_cast<int>(n), buf);
    if (out) std::fclose(out);
    close(fd);
  });
  return pid;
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
    if (msgrcv(web, &r, sizeof(r.text), 0, IPC_NOWAIT | MSG_NOERROR) >= 0) return Ms(Clock::now() - start);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return -1;
}

double At(const std::vector<double>& sorted, double q) {
  return sorted[std::min(sorted.size() - 1, static_cast<size_t>(q * static_cast<double>(sorted.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 300;
  if (geteuid() != 0 || unshare(CLONE_NEWIPC | CLONE_NEWNET | CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    std::fprintf(stderr, "bench_engine: needs root for its namespaces\n");
    return 1;
  }
  Shell("ip link set lo up && ip link add eth0 type veth peer name eth0p && ip link set eth0p up");
  // At the system's own timing by default; MIVAR_TIME_SCALE shortens a long
  // memory run (10,000 requests take about 10 minutes at scale 20).
  const char* scaleText = std::getenv("MIVAR_TIME_SCALE");
  const double scale = scaleText ? std::atof(scaleText) : 1.0;
  const mivartest::TempRoot tempRoot(scale);
  const std::string& root = tempRoot.path();
  const std::string memory = tempRoot.At("/home/divudazorivEdo/tmpfs");
  if (mount("tmpfs", memory.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64m,mode=0755") != 0 ||
      mkdir((memory + "/Web").c_str(), 0755) != 0) {
    std::fprintf(stderr, "bench_engine: no memory file system: %s\n", std::strerror(errno));
    return 1;
  }
  std::printf("time scale: %g%s\n\n", scale,
              scale == 1.0 ? "" : " (waits shrink, the floors do not: compare at scale 1)");

  int rc = 0;
  {
    tesmarsim::Simulator sim(root);
    tesmarsim::TesmarApp& app = sim.app();
    app.SetReadyLineRule(true);
    // The USB device link's controller, so that its threads run as well.
    usbpc::Gadget gadget(root);
    usbpc::PcTool pc(gadget);
    if (!sim.Start() || !gadget.Start()) return 1;

    const int inbox = Queue(root, "Msg_MIVArApp.txt");
    const int web = Queue(root, "Msg_MIVArWeb.txt");
    const auto launch = Clock::now();
    std::thread reader;
    const pid_t daemon = SpawnDaemon(launch, reader);
    // "At start": once the daemon has made its databases and opens the bus.
    while (sim.bus().Stats().connections == 0 && Clock::now() - launch < std::chrono::seconds(60))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    PrintMemory("at start", daemon);

    const double first = RequestMs(inbox, web, 8, 9, 0, 0, 600);
    const double startupMs = Ms(Clock::now() - launch);
    {
      const std::vector<tesmarsim::AppMessage> messages = app.Messages();
      const std::vector<tesmarsim::SentMessage> sent = app.Sent();
      const benchfloor::Traffic t = benchfloor::Count(messages, sent);
      int presetReads = 0;
      for (const tesmarsim::AppMessage& m : messages)
        presetReads += !m.osd && m.cmdId == kCmdGroup && m.module == kGroupColorSpaceDb;
      bool bankAnswered = false;
      for (const tesmarsim::SentMessage& s : sent)
        bankAnswered |= !s.readFailed && s.bytes[7] == kCmdFirmware && s.bytes[8] == 0 && s.bytes[9] == kBankOsd;
      const double pauses =
          kStartupPausesMs + (bankAnswered ? 0 : kBankAnswerWaitMs) + kStepPauseMs * (presetReads + 1);
      const double floorMs = benchfloor::FloorMs(t, pauses);
      std::printf("start-up to the first served request (first reply %s)\n", first < 0 ? "missing" : "ok");
      std::printf("  measured          : %10.1f ms\n", startupMs);
      benchfloor::PrintLink(t, pauses);
      std::printf(
          "                      (4 s + 1 s + 2 s of start-up, 1 s before the bank query, 2 x 10 ms of the\n"
          "                      MAC check, %s, %d x 1 ms after the preset reads, 1 ms before the get)\n",
          bankAnswered ? "the bank query answered" : "5 s for the unanswered bank query", presetReads);
      std::printf("  floor             : %10.1f ms = acknowledge waits + answers + pauses\n", floorMs);
      std::printf("  measured / floor  : %10.3f\n\n", startupMs / floorMs);
    }
    PrintMemory("after start-up", daemon);
    // A PC on the device link: its endpoints open and their threads start.
    usbpc::DeviceInfo info;
    const bool linked = gadget.WaitDescriptors(std::chrono::seconds(60)) && pc.Enumerate(&info) &&
                        pc.Configure(1).kind == usbpc::ControlResult::kAck;
    std::printf("USB device link %s\n", linked ? "configured by the PC" : "not configured");
    PrintMemory("with the device link configured", daemon);

    std::vector<double> times, ratios;
    std::vector<double> floors;
    benchfloor::Traffic all;
    double pausesBefore = kLoopPauseMs;  // after the get request: the loop's pause only
    for (int i = 0; i < n; ++i) {
      app.ClearRecords();
      sim.scaler().ClearRecords();
      double t = RequestMs(inbox, web, 3, 0, 0, 100 + (i % 50), 60);
      if (t < 0) {
        std::printf("request %d: no reply\n", i);
        rc = 1;
        break;
      }
      const benchfloor::Traffic traffic = benchfloor::Count(app);
      all += traffic;
      const double floorMs = benchfloor::FloorMs(traffic, pausesBefore);
      pausesBefore = kSetClearPauseMs + kLoopPauseMs;
      times.push_back(t);
      floors.push_back(floorMs);
      ratios.push_back(t / floorMs);
    }
    if (!times.empty()) {
      std::vector<double> sortedTimes = times, sortedFloors = floors;
      std::sort(sortedTimes.begin(), sortedTimes.end());
      std::sort(sortedFloors.begin(), sortedFloors.end());
      std::sort(ratios.begin(), ratios.end());
      double sum = 0;
      for (double t : times) sum += t;
      const size_t count = times.size();
      std::printf("set request round trip over %zu requests\n", count);
      std::printf("  measured          : mean %.1f ms, median %.1f ms, p95 %.1f ms, max %.1f ms\n",
                  sum / static_cast<double>(count), At(sortedTimes, 0.5), At(sortedTimes, 0.95), sortedTimes.back());
      std::printf("  per request       : %.1f daemon messages, %.1f scaler messages\n",
                  all.daemonMessages / static_cast<double>(count), all.scalerMessages / static_cast<double>(count));
      std::printf(
          "  required pauses   : %.0f ms between two requests (%.0f ms before the state clears, %.0f ms of\n"
          "                      the loop; the first request follows a get: %.0f ms)\n",
          kSetClearPauseMs + kLoopPauseMs, kSetClearPauseMs, kLoopPauseMs, kLoopPauseMs);
      std::printf("  acknowledge waits : %.1f ms per request; answers beyond them %.1f ms per request\n",
                  all.AckMs() / static_cast<double>(count), all.AnswersBeyondAckMs() / static_cast<double>(count));
      std::printf("  bus time          : %.1f ms per request at 100 kHz (shown apart)\n",
                  all.BusMs() / static_cast<double>(count));
      std::printf("  floor             : median %.1f ms\n", At(sortedFloors, 0.5));
      std::printf("  measured / floor  : median %.4f, p95 %.4f, max %.4f\n\n", At(ratios, 0.5), At(ratios, 0.95),
                  ratios.back());
    }
    PrintMemory(("after " + std::to_string(times.size()) + " requests").c_str(), daemon);

    // Idle: nothing asked of the daemon for a while; its threads only wait.
    const long before = CpuTicks(daemon);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const long after = CpuTicks(daemon);
    std::printf("daemon CPU while idle for 5 s: %ld ticks of %ld per second\n", after - before, sysconf(_SC_CLK_TCK));

    kill(daemon, SIGKILL);
    waitpid(daemon, nullptr, 0);
    reader.join();
    gadget.Stop();
  }
  umount2(memory.c_str(), MNT_DETACH);
  return rc;
}
