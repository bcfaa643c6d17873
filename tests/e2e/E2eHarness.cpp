#include "E2eHarness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ctime>
#include <functional>
#include <thread>

namespace e2e {

namespace {

constexpr size_t kTextLen = 40;

struct QueueMessage {
  long mtype;
  unsigned char text[kTextLen];
};

const char* const kKeyFiles[] = {"/home/divudazorivEdo/Msg_MIVArApp.txt", "/home/divudazorivEdo/Msg_MIVArWeb.txt",
                                 "/home/divudazorivEdo/Msg_MIVArHost.txt", "/home/divudazorivEdo/Msg_MIVArWsman.txt"};

QueueMessage Encode(const Record& r) {
  QueueMessage m;
  std::memset(&m, 0, sizeof(m));
  m.mtype = r.type;
  m.text[0] = static_cast<unsigned char>(r.cmd & 0xFF);
  m.text[1] = static_cast<unsigned char>((r.cmd >> 8) & 0xFF);
  m.text[2] = static_cast<unsigned char>(r.source & 0xFF);
  m.text[3] = static_cast<unsigned char>((r.source >> 8) & 0xFF);
  m.text[4] = r.seq;
  m.text[5] = r.count;
  m.text[6] = r.group;
  for (int i = 0; i < 4; ++i) {
    unsigned char* e = m.text + 7 + 7 * i;
    e[0] = r.entry[i].type;
    e[1] = r.entry[i].reg;
    e[2] = r.entry[i].status;
    std::memcpy(e + 3, r.entry[i].value, 4);
  }
  return m;
}

Record Decode(const QueueMessage& m) {
  Record r;
  r.type = m.mtype;
  r.cmd = static_cast<int16_t>(m.text[0] | (m.text[1] << 8));
  r.source = static_cast<int16_t>(m.text[2] | (m.text[3] << 8));
  r.seq = m.text[4];
  r.count = m.text[5];
  r.group = m.text[6];
  for (int i = 0; i < 4; ++i) {
    const unsigned char* e = m.text + 7 + 7 * i;
    r.entry[i].type = e[0];
    r.entry[i].reg = e[1];
    r.entry[i].status = e[2];
    std::memcpy(r.entry[i].value, e + 3, 4);
  }
  return r;
}

int ReplyQueue(int source) { return source == 1 ? 1 : source == 4 ? 2 : source == 7 ? 3 : -1; }

// Every row of a statement, columns joined by "|", a line each. False when
// the statement failed part way (what was read so far stays in *out).
bool ReadRows(sqlite3_stmt* st, std::string* out) {
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(st); ++c) {
      const unsigned char* t = sqlite3_column_text(st, c);
      if (c) *out += "|";
      *out += t ? reinterpret_cast<const char*>(t) : "NULL";
    }
    *out += "\n";
  }
  return rc == SQLITE_DONE;
}

std::string Query(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return "<no database>";
  }
  sqlite3_busy_timeout(db, 10000);  // the daemon may be writing
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    ReadRows(st, &out);
  } else {
    out = std::string("<") + sqlite3_errmsg(db) + ">";
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// A read that takes no file locks: the daemon's clock thread tries its
// database update once, without a busy wait, so a poll must not make it fail.
// A read that meets a write half done is only tried again.
std::string UnlockedQuery(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string out;
  const std::string uri = "file:" + path + "?nolock=1";
  if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return "<no database>";
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK || !ReadRows(st, &out)) out = "<error>";
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

pid_t Spawn(const std::string& binary, const std::vector<std::string>& args, const std::string& logPath) {
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    mivartest::DieWithParent(parent);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (log >= 0) {
      dup2(log, 1);
      dup2(log, 2);
    }
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {  // the last look after the deadline
    const bool last = std::chrono::steady_clock::now() >= end;
    if (cond()) return true;
    if (last) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

std::string Eth0(unsigned long request) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return "";
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "eth0", IFNAMSIZ - 1);
  ifr.ifr_addr.sa_family = AF_INET;
  std::string out;
  if (ioctl(s, request, &ifr) == 0) {
    sockaddr_in a;
    std::memcpy(&a, request == SIOCGIFNETMASK ? &ifr.ifr_netmask : &ifr.ifr_addr, sizeof a);
    char text[INET_ADDRSTRLEN] = "";
    if (inet_ntop(AF_INET, &a.sin_addr, text, sizeof text)) out = text;
  }
  close(s);
  return out;
}

int RunTool(const std::vector<std::string>& argv) {
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    mivartest::DieWithParent(parent);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunCapturing(const std::vector<std::string>& argv, std::string* out) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    mivartest::DieWithParent(parent);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    dup2(fds[1], 1);
    close(fds[0]);
    execv(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof(buf))) > 0) out->append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Record SetRequest(uint8_t group, std::vector<std::pair<uint8_t, int16_t>> regs, int16_t source, uint8_t seq) {
  Record r;
  r.cmd = 3;
  r.source = source;
  r.seq = seq;
  r.group = group;
  r.count = static_cast<uint8_t>(regs.size());
  for (size_t i = 0; i < regs.size() && i < 4; ++i) {
    r.entry[i].reg = regs[i].first;
    auto v = static_cast<uint16_t>(regs[i].second);
    r.entry[i].value[0] = static_cast<uint8_t>(v & 0xFF);
    r.entry[i].value[1] = static_cast<uint8_t>(v >> 8);
  }
  return r;
}

Record GetRequest(uint8_t group, int16_t source) {
  Record r;
  r.cmd = 8;
  r.source = source;
  r.group = group;
  return r;
}

Record Command(int16_t cmd, int16_t source) {
  Record r;
  r.cmd = cmd;
  r.source = source;
  return r;
}

void Rig::SetUp() {
  if (geteuid() != 0) GTEST_SKIP() << "end-to-end tests need root for their namespaces";
  hostNetNs_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  hostIpcNs_ = open("/proc/self/ns/ipc", O_RDONLY | O_CLOEXEC);
  if (unshare(CLONE_NEWIPC | CLONE_NEWNET | CLONE_NEWNS) != 0)
    GTEST_SKIP() << "no namespaces: " << std::strerror(errno);
  inNamespaces_ = true;
  // The databases live on a memory file system on the monitor, and the
  // library's readers give up after a busy wait of a few milliseconds: on the
  // build machine's disk a commit that waits for fsync under load would hold
  // them out longer than that. Mounts made here stay in this test's namespace.
  ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
  const std::string memory = root_.At("/home/divudazorivEdo/tmpfs");
  ASSERT_EQ(mount("tmpfs", memory.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64m,mode=0755"), 0)
      << std::strerror(errno);
  memoryFs_ = memory;
  ASSERT_EQ(mkdir((memory + "/Web").c_str(), 0755), 0) << std::strerror(errno);
  ASSERT_EQ(RunTool({"ip", "link", "set", "lo", "up"}), 0);
  ASSERT_EQ(RunTool({"ip", "link", "add", "eth0", "type", "veth", "peer", "name", "eth0p"}), 0);
  ASSERT_EQ(RunTool({"ip", "link", "set", "eth0", "address", "02:1b:7a:30:00:01"}), 0);
  ASSERT_EQ(RunTool({"ip", "addr", "add", "10.9.0.2/24", "dev", "eth0p"}), 0);
  ASSERT_EQ(RunTool({"ip", "link", "set", "eth0p", "up"}), 0);
}

void Rig::TearDown() {
  for (pid_t* p : {&daemon_, &sim_}) {
    if (*p > 0) {
      kill(*p, SIGKILL);
      waitpid(*p, nullptr, 0);
      *p = -1;
    }
  }
  // Unmounted before the root is removed; the folder keeps nothing of it.
  if (!memoryFs_.empty()) umount2(memoryFs_.c_str(), MNT_DETACH);
  if (inNamespaces_) {
    // Leaving both namespaces ends them and everything in them.
    if (hostNetNs_ >= 0) setns(hostNetNs_, CLONE_NEWNET);
    if (hostIpcNs_ >= 0) setns(hostIpcNs_, CLONE_NEWIPC);
  }
  if (hostNetNs_ >= 0) close(hostNetNs_);
  if (hostIpcNs_ >= 0) close(hostIpcNs_);
  // A sanitizer report from the daemon or the simulator fails the test even
  // when the run itself went right.
  for (const char* log : {"/mivarapp.log", "/tesmar-sim.log"}) {
    const std::string text = mivartest::ReadFile(root_.At(log));
    for (const char* mark : {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer", "runtime error:"})
      if (text.find(mark) != std::string::npos) ADD_FAILURE() << log << " holds a sanitizer report (" << mark << ")";
  }
  if (HasFailure()) {
    std::printf("---- MIVArApp log ----\n%s\n", DaemonLog().c_str());
    std::printf("---- commands ----\n%s\n", Commands().c_str());
  }
}

void Rig::StartSimulator() {
  {
    std::lock_guard<std::mutex> lock(simMessagesLock_);
    simMessages_.clear();
    simClears_ = 0;
  }
  sim_ = Spawn(TESMAR_SIM_BINARY, {root_.path()}, root_.At("/tesmar-sim.log"));
  ASSERT_GT(sim_, 0);
  ASSERT_TRUE(WaitFor(
      [&] {
        struct stat st;
        // Both sockets bound, and the control socket answering (a socket
        // is bound before it listens).
        return stat(root_.At("/dev/i2c-1").c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
               stat(root_.At("/run/tesmar-sim.ctl").c_str(), &st) == 0 && Control("stats");
      },
      std::chrono::seconds(60)))
      << "tesmar-sim did not bind its sockets";
}

void Rig::Boot() {
  StartSimulator();
  StartDaemon();
  WaitUntilServing();
}

void Rig::ExpectNoSimViolations() {
  if (sim_ <= 0) return;
  const std::vector<std::string> v = SimViolations();
  EXPECT_TRUE(v.empty()) << "first violation: " << (v.empty() ? "" : v.front());
}

void Rig::StartDaemon() {
  // Emptied here, not only by the child: a count of its lines taken once this
  // returns is then the new daemon's, never one of an earlier log.
  std::ofstream(root_.At("/mivarapp.log"), std::ios::trunc);
  daemon_ = Spawn(MIVAR_APP_BINARY, {}, root_.At("/mivarapp.log"));
  ASSERT_GT(daemon_, 0);
}

void Rig::WaitUntilServing() {
  // The inbox is served once the start-up reads are done; a get request waits
  // in the queue until then.
  Record reply;
  const size_t before = Releases();
  ASSERT_TRUE(Request(GetRequest(9), &reply, std::chrono::seconds(120))) << "no reply to the first request";
  ASSERT_EQ(reply.Status(), 0);
  // The get writes the engine's state back after its reply; a peer's read
  // that meets that write fails after its 5 ms.
  WaitReleased(before);
  // The clock thread's first round (reads of tbl_datetime and one update of
  // it, in the web database) runs beside the first requests and holds that
  // database meanwhile. The tests begin once that round is done, which shows
  // as the clock's year in place of the one the web database was copied with.
  const std::string shipped =
      Query(root_.At("/home/ostrelWeb/htdocs/webpy-app/vireon/tavixprofile.db"), "SELECT year FROM tbl_datetime");
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  if (shipped == std::to_string(local.tm_year + 1900) + "\n") return;  // no change to see
  const std::string web = root_.At("/home/divudazorivEdo/tmpfs/Web/tavixweb.db");
  ASSERT_TRUE(WaitFor(
      [&] {
        std::string year = UnlockedQuery(web, "SELECT year FROM tbl_datetime");
        return !year.empty() && year[0] != '<' && year != shipped;
      },
      std::chrono::seconds(180)))
      << "the clock thread did not store the date";
}

int Rig::WaitDaemonExit(std::chrono::seconds timeout) {
  if (daemon_ <= 0) return -1;
  int status = 0;
  const auto end = std::chrono::steady_clock::now() + timeout;
  // At least one look, and one more after the deadline.
  for (;;) {
    const bool last = std::chrono::steady_clock::now() >= end;
    pid_t r = waitpid(daemon_, &status, WNOHANG);
    if (r == daemon_) {
      daemon_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (last) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

namespace {

int OpenQueue(const mivartest::TempRoot& root, int queue) {
  key_t key = ftok(root.At(kKeyFiles[queue]).c_str(), 42);
  return key == -1 ? -1 : msgget(key, IPC_CREAT | 0666);
}

}  // namespace

void Rig::Post(const Record& req) { PostTo(0, req); }

void Rig::PostTo(int queue, const Record& req) {
  int id = OpenQueue(root_, queue);
  ASSERT_NE(id, -1);
  QueueMessage m = Encode(req);
  ASSERT_EQ(msgsnd(id, &m, kTextLen, 0), 0);
}

bool Rig::ReplyOn(int queue, Record* reply, std::chrono::milliseconds timeout) {
  int id = OpenQueue(root_, queue);
  if (id == -1) return false;
  return WaitFor(
      [&] {
        QueueMessage m;
        if (msgrcv(id, &m, kTextLen, 0, IPC_NOWAIT | MSG_NOERROR) < 0) return false;
        *reply = Decode(m);
        return true;
      },
      timeout);
}

bool Rig::Request(const Record& req, Record* reply, std::chrono::seconds timeout) {
  int queue = ReplyQueue(req.source);
  if (queue < 0) return false;
  Post(req);
  return ReplyOn(queue, reply, timeout);
}

void Rig::PutMtd(const std::string& dev, const std::string& bytes) {
  std::fstream f(root_.At(dev), std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(f.good()) << dev;
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Rig::Mtd(const std::string& dev, size_t n) { return mivartest::ReadFile(root_.At(dev)).substr(0, n); }

void Rig::WriteInstalledFlash(int32_t state) {
  struct Versions {
    int32_t major, minor;
    char build[4];
  } __attribute__((packed));
  constexpr int32_t kHardware = 2;
  constexpr size_t kBankBytes = 2048 * 1024;
  std::string rec(4096, '\xFF');
  std::memset(rec.data(), 0, 112);
  std::memcpy(&rec[0], &state, 4);
  const Versions installed[4] = {{2, 2, "Q8V"}, {2, 2, "R06"}, {2, 2, "M11"}, {2, 0, "Q8V"}};
  std::memcpy(&rec[12], installed, sizeof(installed));
  std::memcpy(&rec[60], installed, sizeof(installed));
  std::memcpy(&rec[108], &kHardware, 4);
  PutMtd("/dev/mtd9", rec);
  PutMtd("/dev/mtd8", std::string(1, '\0'));
  for (const char* bank : {"/dev/mtd4", "/dev/mtd7"}) PutMtd(bank, std::string(kBankBytes, '\xFF'));
}

void Rig::ExpectIdle(std::chrono::seconds timeout) {
  Record reply;
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {  // the last look after the deadline
    const bool last = std::chrono::steady_clock::now() >= end;
    const size_t before = Releases();
    ASSERT_TRUE(Request(GetRequest(5), &reply));
    if (reply.Status() == 0) {
      // A get is answered from the stored values while a job runs, and holds
      // the engine itself until just after its reply when none does: either
      // way the engine is free once the next release is logged.
      WaitReleased(before, timeout);
      return;
    }
    if (last) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "the engine stayed busy";
}

void Rig::WaitReleased(size_t before, std::chrono::seconds timeout) {
  EXPECT_TRUE(WaitForDaemonLog("State table cleared", before, timeout)) << "the engine stayed busy";
}

void Rig::HoldEngineAsleep() {
  const size_t asleep = DaemonLogCount("tesmar to fake sleep");
  ASSERT_TRUE(Control("send 11 6 00"));
  ASSERT_TRUE(Control("send 11 6 00"));
  ASSERT_TRUE(WaitForDaemonLog("tesmar to fake sleep", asleep + 1, std::chrono::seconds(60)));
}

void Rig::WakeEngine() {
  const size_t awake = DaemonLogCount("enabled from sleep"), before = Releases();
  ASSERT_TRUE(Control("send 11 6 01"));
  ASSERT_TRUE(WaitForDaemonLog("enabled from sleep", awake, std::chrono::seconds(60)));
  WaitReleased(before, std::chrono::seconds(60));
}

void Rig::WaitStateWritten(std::chrono::seconds timeout) {
  const std::string sql = "SELECT Status FROM StatusTable WHERE RegisterId=0";
  EXPECT_TRUE(WaitFor([&] { return Settings(sql) == "0\n"; }, timeout))
      << "the engine's state stayed " << Settings(sql);
}

bool Rig::Control(const std::string& line, std::vector<std::string>* out) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = root_.At("/run/tesmar-sim.ctl");
  std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return false;
  }
  std::string msg = line + "\n";
  if (write(fd, msg.data(), msg.size()) != static_cast<ssize_t>(msg.size())) {
    close(fd);
    return false;
  }
  std::string buf;
  bool ok = false;
  char chunk[4096];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof(chunk));
    if (n <= 0) break;
    buf.append(chunk, static_cast<size_t>(n));
    size_t start = 0, nl;
    bool done = false;
    while ((nl = buf.find('\n', start)) != std::string::npos) {
      std::string l = buf.substr(start, nl - start);
      start = nl + 1;
      if (l.rfind("OK", 0) == 0) {
        // The final line may carry the answer ("OK 140").
        if (out && l.size() > 3) out->push_back(l.substr(3));
        ok = true;
        done = true;
        break;
      }
      if (l.rfind("ERR", 0) == 0) {
        done = true;
        break;
      }
      if (out) out->push_back(l);
    }
    buf.erase(0, start);
    if (done) break;
  }
  close(fd);
  return ok;
}

std::string Rig::SimRegister(int group, int reg) {
  std::vector<std::string> out;
  if (!Control("register " + std::to_string(group) + " " + std::to_string(reg), &out) || out.empty()) return "?";
  return out.back();
}

std::vector<std::string> Rig::SimMessages() {
  std::lock_guard<std::mutex> lock(simMessagesLock_);
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::vector<std::string> out;
    if (!Control("messages " + std::to_string(simMessages_.size()), &out) || out.empty()) return simMessages_;
    // The final "<count> <clears>": the records were cleared since the last
    // read when either tells so, and are then read again from the start.
    unsigned long long total = 0, clears = 0;
    if (std::sscanf(out.back().c_str(), "%llu %llu", &total, &clears) != 2) return simMessages_;
    out.pop_back();
    if (clears != simClears_ || total < simMessages_.size()) {
      simClears_ = clears;
      simMessages_.clear();
      continue;
    }
    for (const auto& l : out) {
      size_t sp = l.rfind(' ');
      if (l.rfind("M ", 0) == 0 && sp != std::string::npos) simMessages_.push_back(l.substr(sp + 1));
    }
    break;
  }
  return simMessages_;
}

std::vector<std::string> Rig::SimViolations() {
  std::vector<std::string> out, v;
  Control("log", &out);
  for (const auto& l : out)
    if (l.rfind("V ", 0) == 0) v.push_back(l);
  return v;
}

std::string Rig::Settings(const std::string& sql) {
  return Query(root_.At("/home/divudazorivEdo/tmpfs/mivarsettings.db"), sql);
}

std::string Rig::PolledSettings(const std::string& sql) {
  // Without locks a read can meet one of the daemon's writes halfway and fail:
  // it is read again (a write takes milliseconds; the bound is far above).
  const std::string path = root_.At("/home/divudazorivEdo/tmpfs/mivarsettings.db");
  std::string out = UnlockedQuery(path, sql);
  for (int tries = 0; out == "<error>" && tries < 1000; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    out = UnlockedQuery(path, sql);
  }
  return out;
}

namespace {
std::string RowQuery(int reg, int group) {
  return "SELECT RegisterValue FROM monitorsettings WHERE RegisterId=" + std::to_string(reg) +
         " AND GroupId=" + std::to_string(group);
}
std::string FirstLine(std::string v) {
  if (!v.empty() && v.back() == '\n') v.pop_back();
  return v;
}
}  // namespace

std::string Rig::Row(int reg, int group) { return FirstLine(Settings(RowQuery(reg, group))); }
std::string Rig::PolledRow(int reg, int group) { return FirstLine(PolledSettings(RowQuery(reg, group))); }

void Rig::SetCalibrationEnabled(int on) {
  ASSERT_TRUE(Control("setreg 5 77 " + std::to_string(on)));
  ASSERT_TRUE(WaitFor([&] { return PolledRow(77, 5) == std::to_string(on); }, std::chrono::seconds(30)))
      << "calibration enabled is " << Row(77, 5);
}

std::string Rig::Web(const std::string& sql) {
  return Query(root_.At("/home/divudazorivEdo/tmpfs/Web/tavixweb.db"), sql);
}

void Rig::WebExec(const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(root_.At("/home/divudazorivEdo/tmpfs/Web/tavixweb.db").c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);  // the daemon may be writing
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  const std::string text = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << text;
}

std::string Rig::DaemonLog() { return mivartest::ReadFile(root_.At("/mivarapp.log")); }

size_t Rig::DaemonLogCount(const std::string& text) {
  const std::string log = DaemonLog();
  size_t n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
  return n;
}

bool Rig::WaitForDaemonLog(const std::string& text, size_t after, std::chrono::milliseconds timeout) {
  return WaitFor([&] { return DaemonLogCount(text) > after; }, timeout);
}

}  // namespace e2e
