// The firmware update job end to end: the real daemon against the simulated
// monitor, real queues, the NAND emulation and signed packages made here. The
// web road with its questions, busy answers and cancel; the WS-Management road;
// the stick road through the job's entry with a stick folder under the root;
// and a flow table of packages on every road: the OSDs, the status row, the
// engine record, the reply and which processors are handed over; a stick's
// question while the PC on the USB device link shows test patterns.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <thread>
#include <vector>

#include "E2eHarness.h"
#include "FwPackageMaker.h"
#include "usbpc/PcTool.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using mivarfixture::Member;

constexpr const char* kWebDir = "/home/divudazorivEdo/tmpfs/Firmware/WEB/";
constexpr const char* kWsmanDir = "/home/divudazorivEdo/tmpfs/Firmware/WSMAN/";
constexpr const char* kUpdateUsbDir = "/home/divudazorivEdo/tmpfs/Firmware/USB/";
constexpr int kBus = 3;
constexpr const char* kStickDir = "/media/zadozovizad3/";
constexpr const char* kUpdateFolder = "Q48v_Firmware_3_0";
constexpr const char* kUpdateName = "Q48v_Firmware_3_0.tar.gz";
// The daemon's line when a remote answer to the job's question did not come.
constexpr const char* kAnswerTimedOut = "MIVAr Timeout.....ConfirmBackRevorSameFirmwareVersion";
// The web application's user, who owns its work folder.
constexpr uid_t kWebUser = 33;

enum Road { kStick = 0, kWeb = 1, kWsman = 2 };
const char* const kRoadNames[] = {"stick", "web", "WS-Management"};

// The installed package as the engine record holds it (WriteInstalledFlash).
struct UpdateVersions {
  int32_t major, minor;
  char build[4];
} __attribute__((packed));

std::string Pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 29 + static_cast<size_t>(seed) * 7) & 0xFF);
  return s;
}

const std::string& Kernel() {
  static const std::string k = Pattern(5000, 1);
  return k;
}
const std::string& Rootfs() {
  static const std::string r = Pattern(7000, 2);
  return r;
}

// What goes into a package.
struct Pkg {
  std::string xml = mivarfixture::VersionXml("Q8V230", "Q8V220", "3.0.R07", "3.0.M12");
  std::function<void(std::vector<Member>&)> edit;
  bool otherSigner = false;
  bool flipArchiveByte = false;
  bool notAnArchive = false;
};

// Preference handed over, as the finish shows it.
enum Type { kNone = -1, kMivarOnly = 0, kTesmarOnly = 1, kBoth = 2 };

class Firmware : public Rig {
 protected:
  explicit Firmware(double timeScale = 10.0) : Rig(timeScale) {}

  void SetUp() override {
    Rig::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(signer_.ok() && other_.ok());
    ASSERT_TRUE(signer_.WriteCertificate(root_.At("/etc/certs/ostrelcert.pem")));
    WriteInstalledFlash();
    for (const char* d : {kWebDir, kWsmanDir}) fs::create_directories(root_.At(d));
    // The web folder belongs to the web application and stays writable by it.
    ASSERT_EQ(chown(root_.At(kWebDir).c_str(), kWebUser, kWebUser), 0);
    ASSERT_EQ(chmod(root_.At(kWebDir).c_str(), 0775), 0);
    fs::create_directories(root_.At(kStickDir));
  }

  void TearDown() override {
    if (sim_ > 0) {
      auto v = SimViolations();
      EXPECT_TRUE(v.empty()) << "first violation: " << (v.empty() ? "" : v.front());
    }
    Rig::TearDown();
  }

  // The engine record (idle, the installed versions), bank A booted, bank B erased.
  int32_t RecordState() {
    int32_t s = 0;
    std::memcpy(&s, Mtd("/dev/mtd9", 4).data(), 4);
    return s;
  }
  UpdateVersions InstalledPackage() {
    UpdateVersions v;
    std::memcpy(&v, Mtd("/dev/mtd9", 24).data() + 12, sizeof(v));
    return v;
  }
  uint8_t BootByte() { return static_cast<uint8_t>(Mtd("/dev/mtd8", 1)[0]); }
  bool BankBHoldsTheImages() {
    return Mtd("/dev/mtd4", Kernel().size() + 1) == Kernel() + '\xFF' &&
           Mtd("/dev/mtd7", Rootfs().size() + 1) == Rootfs() + '\xFF';
  }
  bool BankBErased() { return Mtd("/dev/mtd4", 4096) == std::string(4096, '\xFF'); }

  // startUpOsds: the firmware OSDs the start-up showed.
  void Boot(std::vector<int>* startUpOsds = nullptr) {
    if (sim_ < 0) StartSimulator();
    ASSERT_TRUE(Control("appclear"));
    // The user at the monitor agrees to every stick package and question.
    for (const char* id : {"1", "9", "10"}) ASSERT_TRUE(Control(std::string("osd 1 ") + id + " 0 0 0"));
    StartDaemon();
    WaitUntilServing();
    // Every write of the status table is kept in a history table.
    ASSERT_EQ(Exec("CREATE TABLE IF NOT EXISTS fwuhistory(reg INTEGER, status INTEGER);"
                   "CREATE TRIGGER IF NOT EXISTS fwuh AFTER UPDATE OF Status ON StatusTable "
                   "BEGIN INSERT INTO fwuhistory VALUES (new.RegisterId, new.Status); END;"),
              "");
    // Stick updates allowed.
    if (Rig::Row(76, 5) != "0") {
      ASSERT_TRUE(Control("setreg 5 76 0"));
      ASSERT_TRUE(Until([&] { return PolledRow(76, 5) == "0"; }, 30s));
    }
    // The first get may still hold the engine after its reply; its release
    // writes the state row, so the history is forgotten after it.
    ExpectIdle();
    ForgetHistory();
    if (startUpOsds) *startUpOsds = Osds();
    ASSERT_TRUE(Control("appclear"));  // the start-up's own OSDs and the gets' reads
  }
  // A daemon that handed an update over stays busy: start a fresh one.
  void Reboot() {
    if (daemon_ > 0) {
      kill(daemon_, SIGKILL);
      waitpid(daemon_, nullptr, 0);
      daemon_ = -1;
    }
    fs::remove(root_.At("/tmp/pipe"));
    WriteInstalledFlash();
    Boot();
  }

  std::string Exec(const std::string& sql) {
    sqlite3* db = nullptr;
    std::string err;
    if (sqlite3_open(root_.At("/home/divudazorivEdo/tmpfs/mivarsettings.db").c_str(), &db) != SQLITE_OK) return "open";
    sqlite3_busy_timeout(db, 10000);
    char* msg = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) err = msg ? msg : "?";
    sqlite3_free(msg);
    sqlite3_close(db);
    return err;
  }
  // The status-table writes so far: (row, value). Read without locks, so the
  // daemon's writes never wait for the test.
  std::vector<std::pair<int, int>> History() {
    std::vector<std::pair<int, int>> out;
    std::istringstream rows(PolledSettings("SELECT reg, status FROM fwuhistory ORDER BY rowid"));
    int reg = 0, status = 0;
    char bar = 0;
    for (std::string line; std::getline(rows, line);) {
      std::istringstream row(line);
      if (row >> reg >> bar >> status && bar == '|') out.emplace_back(reg, status);
    }
    return out;
  }
  std::vector<int> Row(int reg) {
    std::vector<int> out;
    for (auto [r, v] : History())
      if (r == reg) out.push_back(v);
    return out;
  }
  void ForgetHistory() { ASSERT_EQ(Exec("DELETE FROM fwuhistory;"), ""); }
  // The job has ended: the engine state went to a firmware kind and back to 0.
  bool JobEnded() {
    bool started = false;
    for (int v : Row(0)) {
      if (v == 1 || v == 2 || v == 13) started = true;
      if (started && v == 0) return true;
    }
    return false;
  }

  // Ids of the firmware OSDs (module 1) the monitor was asked to show.
  std::vector<int> Osds() {
    std::vector<int> ids;
    for (const std::string& m : SimMessages()) {
      if (m.size() >= 10 && m.compare(2, 6, "FF0100") == 0) ids.push_back(std::stoi(m.substr(8, 2), nullptr, 16));
    }
    return ids;
  }
  bool WaitOsd(int id, std::chrono::milliseconds timeout = 60s) {
    return Until(
        [&] {
          for (int o : Osds())
            if (o == id) return true;
          return false;
        },
        timeout);
  }
  static bool Until(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (cond()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return cond();
  }

  std::string PackageBytes(const Pkg& p) {
    std::vector<Member> members = mivarfixture::PackageMembers(kUpdateFolder, p.xml);
    for (Member& m : members) {
      if (m.path.ends_with("/MIVAr_uImage")) m.data = Kernel();
      if (m.path.ends_with("/MIVArRootfs.jffs2")) m.data = Rootfs();
    }
    if (p.edit) p.edit(members);
    const std::string archive =
        p.notAnArchive ? std::string("signed, but not an archive") : mivarfixture::ArchiveBytes(members);
    std::string pkg = mivarfixture::PackageBytes(archive, (p.otherSigner ? other_ : signer_).Sign(archive));
    if (p.flipArchiveByte) pkg[pkg.size() / 3] ^= 0x01;
    return pkg;
  }
  // Puts the package where the road takes it: written under a temporary name
  // and renamed, as a downloader must.
  void Place(Road road, const Pkg& p) {
    const std::string dir = root_.At(road == kStick ? kStickDir : road == kWeb ? kWebDir : kWsmanDir);
    ASSERT_TRUE(mivarfixture::WriteAll(dir + ".download.part", PackageBytes(p)));
    ASSERT_EQ(std::rename((dir + ".download.part").c_str(), (dir + kUpdateName).c_str()), 0);
  }
  static Record Start(Road road) {
    Record r = Command(2, road == kStick ? 2 : road == kWeb ? 1 : 7);
    if (road == kStick) r.seq = kBus;  // BusNumber overlays the first argument bytes
    return r;
  }
  static Record Remote(int source, uint8_t sub, uint8_t status = 0) {
    Record r = Command(2, static_cast<int16_t>(source));
    r.entry[0].reg = sub;
    r.entry[0].status = status;
    return r;
  }
  // One start request of the road; the reply status (-1 for the stick, which
  // gets none; -2 when a reply was due and none came).
  int TryStart(Road road) {
    if (road == kStick) {
      Post(Start(road));
      return -1;
    }
    Record reply;
    if (!Request(Start(road), &reply, 30s)) return -2;
    EXPECT_EQ(reply.type, 1);
    EXPECT_EQ(reply.entry[0].reg, 0);
    return reply.Status();
  }
  // Starts the update of the road once the engine takes it: a job writes its
  // end before it gives back the engine and its slot, and a request or get
  // before it may still hold the engine, so a start is sent again on a busy
  // answer only. The reply status as TryStart gives it.
  int StartUpdate(Road road) {
    if (road == kStick) {
      StartStickJob();
      return -1;
    }
    const auto end = std::chrono::steady_clock::now() + 60s;
    for (;;) {  // the last try after the deadline
      const bool last = std::chrono::steady_clock::now() >= end;
      const int status = TryStart(road);
      if (status != 0xFF || last) return status;
      std::this_thread::sleep_for(20ms);
    }
  }
  // The stick gets no answer: a start the engine refuses is only logged.
  void StartStickJob() {
    // Row 0 names a stick job (1) when the engine took it.
    const auto starts = [&] {
      std::vector<int> states = Row(0);
      return std::count(states.begin(), states.end(), 1);
    };
    const auto refusals = [&] {
      return DaemonLogCount("mutex busy ....FirmwareHandler") + DaemonLogCount("state nor free");
    };
    // Each read is taken once: a start seen is never asked again, so one
    // read that lags behind the daemon's writes cannot post a second start.
    const auto started = starts();
    const auto end = std::chrono::steady_clock::now() + 60s;
    for (;;) {  // the last try after the deadline
      const bool last = std::chrono::steady_clock::now() >= end;
      const size_t refused = refusals();
      Post(Start(kStick));
      bool taken = false;
      ASSERT_TRUE(Until(
          [&] {
            taken = taken || starts() > started;
            return taken || refusals() > refused;
          },
          60s))
          << "the stick start was neither taken nor refused";
      if (taken) return;
      if (last) break;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "the engine refused every stick start";
  }

  // Runs the flasher stand-in on the hand-off record: its exit code and output.
  int RunFlasher(std::string* out) { return RunCapturing({TESMAR_FLASHER_BINARY, "60000"}, out); }

  // Waits for the end of a started job: answers the web questions with
  // webAnswer (-1 none), and for a hand-over waits for the finish. type: what
  // was handed over.
  void AwaitEnd(Road road, Type type, int webAnswer = 0) {
    const auto end = std::chrono::steady_clock::now() + 90s;
    bool answered = false;
    for (;;) {  // the last look after the deadline
      const bool last = std::chrono::steady_clock::now() >= end;
      if (JobEnded()) {
        // An update that is handed over leaves the engine busy.
        EXPECT_EQ(type, kNone) << "the job ended without a hand-over; OSDs " << testing::PrintToString(Osds())
                               << ", row 1 " << testing::PrintToString(Row(1));
        return;
      }
      if (type == kMivarOnly) {
        const std::vector<int> osds = Osds();  // one read of the simulator a round
        if (!osds.empty() && (osds.back() == 16 || osds.back() == 3)) return;
      }
      if ((type == kBoth || type == kTesmarOnly) && fs::exists(root_.At("/tmp/pipe"))) return;
      if (road != kStick && webAnswer >= 0 && !answered) {
        auto rows = Row(1);
        if (!rows.empty() && (rows.back() == 5 || rows.back() == 6)) {
          PostTo(0, Remote(road == kWeb ? 1 : 7, static_cast<uint8_t>(rows.back()), static_cast<uint8_t>(webAnswer)));
          answered = true;
        }
      }
      if (last) break;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "the " << kRoadNames[road] << " job did not end; OSDs " << testing::PrintToString(Osds())
                  << ", row 1 " << testing::PrintToString(Row(1));
  }

  // What the finish left for each hand-over kind.
  // version: the package's, major * 10 + minor.
  void ExpectHandedOver(Type type, Road road, int version = 30) {
    SCOPED_TRACE(testing::Message() << "handed over " << type);
    if (type == kMivarOnly) {
      EXPECT_TRUE(BankBHoldsTheImages());
      EXPECT_EQ(BootByte(), 1) << "bank B boots next";
      EXPECT_EQ(RecordState(), road == kWeb ? 9 : road == kWsman ? 11 : 4);
      const UpdateVersions v = InstalledPackage();
      EXPECT_EQ(v.major * 10 + v.minor, version) << "the package's versions recorded";
      EXPECT_FALSE(fs::exists(root_.At("/tmp/pipe")));
      return;
    }
    std::string out;
    EXPECT_EQ(RunFlasher(&out), 0) << out;
    // Every road's package is unpacked in the daemon's own folder.
    EXPECT_NE(out.find(std::string("Path=") + kUpdateUsbDir + kUpdateFolder + "/TesmarRd3_RC0.bin"), std::string::npos)
        << out;
    EXPECT_NE(out.find("Source=" + std::to_string(road == kStick ? 1 : road == kWeb ? 2 : 13)), std::string::npos);
    EXPECT_EQ(BootByte(), 0) << "the byte waits for the scaler's flashing";
    if (type == kBoth) {
      EXPECT_TRUE(BankBHoldsTheImages());
      EXPECT_NE(out.find("MivarBank=1"), std::string::npos) << out;
      EXPECT_EQ(RecordState(), 3) << "FWU_INPROGRESS until the scaler is flashed";
    } else {
      EXPECT_TRUE(BankBErased()) << "the scaler only";
      EXPECT_NE(out.find("MivarBank=0"), std::string::npos) << out;
    }
    EXPECT_NE(Commands().find("rmmod /home/divudazorivEdo/usb_ko/usbserial"), std::string::npos);
  }

  // Another local account reaches the root's shared folders, as on the
  // monitor: the root's own folder is passable and /tmp is sticky and open.
  void OpenRootToOthers() {
    ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(root_.At("/tmp").c_str(), 01777), 0);
  }
  static std::vector<std::string> AsAccount(uid_t uid, const std::string& script) {
    return {"setpriv",
            "--reuid=" + std::to_string(uid),
            "--regid=" + std::to_string(uid),
            "--clear-groups",
            mivartest::kSetprivPdeathsig,
            "sh",
            "-c",
            script};
  }
  // Runs a shell script as that account; its exit status.
  static int RunAs(uid_t uid, const std::string& script) { return RunTool(AsAccount(uid, script)); }
  // Starts one that runs until it is killed.
  static pid_t StartAs(uid_t uid, const std::string& script) {
    const std::vector<std::string> argv = AsAccount(uid, script);
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
      mivartest::DieWithParent(parent);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      setpgid(0, 0);
      execvp(args[0], args.data());
      _exit(127);
    }
    return pid;
  }
  static void Stop(pid_t pid) {
    if (pid <= 0) return;
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  size_t SimCount(const std::string& hex) {
    size_t n = 0;
    for (const std::string& m : SimMessages()) n += m == hex;
    return n;
  }

  mivarfixture::Signer signer_;
  mivarfixture::Signer other_;
};

// An account of no standing on the monitor.
constexpr uid_t kOtherUser = 65534;

// ---- The flow table ----

struct Expect {
  std::vector<int> osds;  // firmware OSDs in order
  std::vector<int> rows;  // StatusTable row 1 in order
  int record;             // engine record's state afterwards
  Type type = kNone;
  int version = 30;  // the package's version (major * 10 + minor)
  int argOsd = 0;    // an OSD whose argument is checked, and its bytes in hex
  std::string argHex = "";
};

Expect WithArg(Expect e, int osd, std::string hex) {
  e.argOsd = osd;
  e.argHex = std::move(hex);
  return e;
}

struct FlowRow {
  const char* name;
  Pkg pkg;
  Expect road[3];
};

// OSDs of a road's start, then the rest.
std::vector<int> Lead(Road road, std::vector<int> rest) {
  std::vector<int> v = road == kStick ? std::vector<int>{1, 11} : std::vector<int>{15};
  v.insert(v.end(), rest.begin(), rest.end());
  return v;
}

std::vector<FlowRow> FlowRows() {
  std::vector<FlowRow> rows;
  auto all = [](std::function<Expect(Road)> f) { return std::vector<Expect>{f(kStick), f(kWeb), f(kWsman)}; };
  auto add = [&](const char* name, Pkg pkg, std::vector<Expect> e) { rows.push_back({name, pkg, {e[0], e[1], e[2]}}); };
  auto refused = [](std::vector<int> rest, std::vector<int> statusRows) {
    return [rest, statusRows](Road r) { return Expect{Lead(r, rest), statusRows, 0}; };
  };
  // The finish's OSDs: the bank question (22), then 17 or 18.
  auto both = [](Road r) { return Expect{Lead(r, {22, 18}), {1, 2, 3}, 3, kBoth}; };

  Pkg p;
  add("newer package, both processors", p, all(both));
  p = Pkg{};
  p.xml = mivarfixture::VersionXml("Q8V230", "Q8V220", "3.0.R07", "2.2.M11");
  add("newer package, the scaler only", p, all([](Road r) {
        return r == kWsman ? Expect{Lead(r, {22, 18}), {1, 2, 3}, 3, kBoth}
                           : Expect{Lead(r, {22, 18}), {1, 2}, 2, kTesmarOnly};
      }));
  p = Pkg{};
  p.flipArchiveByte = true;
  add("flipped byte in the archive", p, all(refused({12}, {1, 2, 7})));
  p = Pkg{};
  p.otherSigner = true;
  add("another signer", p, all(refused({12}, {1, 2, 7})));
  p = Pkg{};
  p.notAnArchive = true;
  add("signed, but not an archive", p, all(refused({7}, {1, 2, 7})));
  p = Pkg{};
  p.edit = [](std::vector<Member>& m) {
    std::erase_if(m, [](const Member& x) { return x.path.ends_with("TesmarRd3_RC0.bin"); });
  };
  add("scaler image missing", p, all(refused({8}, {1, 2, 0})));
  p = Pkg{};
  p.edit = [](std::vector<Member>& m) {
    for (Member& x : m) x.path.replace(0, std::strlen(kUpdateFolder), "Q48v_Firmware_3.1");
  };
  add("package folder named otherwise", p, all(refused({8}, {1, 2, 0})));
  p = Pkg{};
  p.xml = "<FirmwareVersion";
  add("version file unparsable", p, all(refused({7}, {1, 2, 8})));
  p = Pkg{};
  p.xml = mivarfixture::VersionXml("Q8V230", "", "3.0.R07", "3.0.M12");
  add("version file without Limit", p, all(refused({7}, {1, 2, 8})));
  p = Pkg{};
  p.xml = mivarfixture::VersionXml("Q8V130", "Q8V220", "3.0.R07", "3.0.M12");
  add("wrong hardware digit", p, all(refused({23}, {1, 2, 0})));
  p = Pkg{};
  p.xml = mivarfixture::VersionXml("Q8X230", "Q8V220", "3.0.R07", "3.0.M12");
  add("wrong product code", p, all(refused({23}, {1, 2, 0})));
  // The version rules apply to the stick and the web only.
  p = Pkg{};
  p.xml = mivarfixture::VersionXml("Q8V230", "Q8V230", "3.0.R07", "3.0.M12");
  // OSDs 24 and 25 carry a Limit as its 6-character text, OSD 9 the package's version.
  add("newer package needing a newer installed one", p,
      {WithArg(refused({25}, {1, 2, 0})(kStick), 25, "513856323330"),
       WithArg(refused({25}, {1, 2, 0})(kWeb), 25, "513856323330"), both(kWsman)});
  p = Pkg{};
  p.xml = mivarfixture::VersionXml("Q8V210", "Q8V200", "1.0.R01", "1.0.M01");
  add("older than the installed Limit", p,
      {WithArg(refused({24}, {1, 2, 0})(kStick), 24, "513856323230"),
       WithArg(refused({24}, {1, 2, 0})(kWeb), 24, "513856323230"), both(kWsman)});
  p = Pkg{};
  p.xml = mivarfixture::VersionXml("Q8V222", "Q8V221", "2.2.R06", "2.2.M11");
  add("same version with another Limit", p,
      {WithArg(refused({25}, {1, 2, 0})(kStick), 25, "513856323231"),
       WithArg(refused({25}, {1, 2, 0})(kWeb), 25, "513856323231"), both(kWsman)});
  p = Pkg{};
  p.xml = mivarfixture::VersionXml("Q8V221", "Q8V200", "2.1.R05", "2.1.M10");
  add("older package, confirmed", p,
      {WithArg(Expect{{1, 11, 9, 22, 18}, {1, 2, 3, 3}, 3, kBoth}, 9, "0200000001000000513856"),
       Expect{{15, 22, 18}, {1, 2, 5, 3, 3}, 3, kBoth}, both(kWsman)});
  p = Pkg{};
  p.xml = mivarfixture::VersionXml("Q8V222", "Q8V220", "2.2.R06", "2.2.M12");
  add("same version, management processor only, confirmed", p,
      {Expect{{1, 11, 10, 22, 17, 21, 26, 3}, {1, 2, 3, 3, 4}, 4, kMivarOnly, 22},
       Expect{{15, 22, 17, 21, 26, 16}, {1, 2, 6, 3, 3, 4}, 9, kMivarOnly, 22}, both(kWsman)});
  return rows;
}

// One package on one road: (road, row of FlowRows).
class Flow : public Firmware, public ::testing::WithParamInterface<std::tuple<Road, size_t>> {
 protected:
  void ExpectOsdArgument(const Expect& e) {
    if (e.argOsd == 0) return;
    char prefix[16];
    std::snprintf(prefix, sizeof(prefix), "FF0100%02X", e.argOsd);
    bool seen = false;
    for (const std::string& m : SimMessages())
      if (m.compare(2, 8, prefix) == 0) {
        seen = true;
        EXPECT_EQ(m.substr(10), e.argHex) << "argument of OSD (1, " << e.argOsd << ")";
      }
    EXPECT_TRUE(seen) << "OSD (1, " << e.argOsd << ")";
  }
};

TEST_P(Flow, PackageOnARoad) {
  const Road road = std::get<0>(GetParam());
  const std::vector<FlowRow> rows = FlowRows();
  ASSERT_LT(std::get<1>(GetParam()), rows.size());
  const FlowRow& row = rows[std::get<1>(GetParam())];
  Boot();
  SCOPED_TRACE(std::string(row.name) + " on the " + kRoadNames[road] + " road");
  const Expect& e = row.road[road];
  ASSERT_TRUE(Control("appclear"));
  ForgetHistory();
  Place(road, row.pkg);
  const int reply = StartUpdate(road);
  if (road != kStick) {
    EXPECT_EQ(reply, 0) << "accepted";
  }
  AwaitEnd(road, e.type);
  if (e.type == kNone) {
    EXPECT_EQ(Osds(), e.osds);
    EXPECT_EQ(Row(1), e.rows);
    EXPECT_EQ(RecordState(), e.record);
    EXPECT_TRUE(BankBErased());
    EXPECT_EQ(Settings("SELECT Status FROM StatusTable WHERE RegisterId = 0"), "0\n") << "the engine is idle";
    // The work folders are emptied; the stick keeps its package.
    for (const char* d : {kWebDir, kWsmanDir, kUpdateUsbDir}) EXPECT_TRUE(fs::is_empty(root_.At(d))) << d;
    EXPECT_TRUE(fs::exists(root_.At(std::string(kStickDir) + kUpdateName)) == (road == kStick));
    ExpectOsdArgument(e);
  } else {
    ExpectHandedOver(e.type, road, e.version);
    // The last OSDs may still be on their way when the record is read.
    ASSERT_TRUE(Until([&] { return Osds() == e.osds; }, 10s)) << "OSDs " << testing::PrintToString(Osds());
    EXPECT_EQ(Row(1), e.rows);
    if (e.type != kMivarOnly) {
      EXPECT_EQ(RecordState(), e.record);
    }
    ExpectOsdArgument(e);
  }
}

// "Stick_NewerPackageBothProcessors": the road and the row's name.
std::string FlowName(const testing::TestParamInfo<std::tuple<Road, size_t>>& i) {
  const Road road = std::get<0>(i.param);
  std::string name = road == kStick ? "Stick_" : road == kWeb ? "Web_" : "WsMan_";
  bool upper = true;
  for (const char* c = FlowRows()[std::get<1>(i.param)].name; *c; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c))) {
      name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
      upper = false;
    } else {
      upper = true;
    }
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Roads, Flow,
                         ::testing::Combine(::testing::Values(kStick, kWeb, kWsman),
                                            ::testing::Range(size_t{0}, FlowRows().size())),
                         FlowName);

// ---- The web road ----

TEST_F(Firmware, WebQuestionAcceptedRefusedAndUnanswered) {
  Boot();
  Pkg same;
  same.xml = mivarfixture::VersionXml("Q8V222", "Q8V220", "2.2.R06", "2.2.M12");

  // Refused: the sleep permission goes back to the scaler, nothing is written.
  Place(kWeb, same);
  ASSERT_EQ(StartUpdate(kWeb), 0);
  AwaitEnd(kWeb, kNone, 1);
  EXPECT_EQ(Osds(), (std::vector<int>{15, 14}));
  EXPECT_EQ(Row(1), (std::vector<int>{1, 2, 6, 0, 0}));
  EXPECT_EQ(RecordState(), 0);
  EXPECT_TRUE(BankBErased());
  bool sleepPermission = false;
  for (const std::string& m : SimMessages()) sleepPermission |= m == "06FF030100";
  EXPECT_TRUE(sleepPermission) << "(3, 1) with 0";

  // Unanswered, and an answer to the other question does not count.
  ASSERT_TRUE(Control("appclear"));
  ForgetHistory();
  Place(kWeb, same);
  ASSERT_EQ(StartUpdate(kWeb), 0);
  ASSERT_TRUE(Until([&] { return !Row(1).empty() && Row(1).back() == 6; }, 30s));
  const size_t timeouts = DaemonLogCount(kAnswerTimedOut);
  const size_t answers = DaemonLogCount("fwu web FWU_BACKREV / FWU_SAMEVERSION");
  PostTo(0, Remote(1, 5, 0));
  PostTo(0, Remote(7, 6, 0));
  // A scaler message the receiver hands to the reply wait (status 0) is no
  // answer to the web's question either.
  ASSERT_TRUE(Control("send 11 0 0000"));
  ASSERT_TRUE(Until([&] { return DaemonLogCount("fwu web FWU_BACKREV / FWU_SAMEVERSION") >= answers + 2; }, 30s))
      << "both answers taken in";
  EXPECT_FALSE(JobEnded()) << "answer 5 while 6 is awaited, WS-Management's answer to the web's question";
  AwaitEnd(kWeb, kNone, -1);
  // Had any of them been taken as the answer, the wait would not have run out.
  EXPECT_EQ(DaemonLogCount(kAnswerTimedOut), timeouts + 1)
      << "the job ended at its answer's time-out, not at answer 5, WS-Management's answer or the scaler's status";
  EXPECT_EQ(Osds(), (std::vector<int>{15, 14}));
  EXPECT_EQ(Row(1), (std::vector<int>{1, 2, 6, 0, 0}));
  EXPECT_TRUE(BankBErased());
  // The web folder stays the web application's.
  struct stat st;
  ASSERT_EQ(stat(root_.At(kWebDir).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kWebUser);
  EXPECT_EQ(st.st_mode & 07777, 0775u);

  // Accepted: the bank is written, the versions recorded, bank B boots next.
  ASSERT_TRUE(Control("appclear"));
  ForgetHistory();
  const size_t stopped = DaemonLogCount("firmware job ended (stopped)");
  Place(kWeb, same);
  ASSERT_EQ(StartUpdate(kWeb), 0);
  AwaitEnd(kWeb, kMivarOnly, 0);
  ExpectHandedOver(kMivarOnly, kWeb, 22);
  EXPECT_EQ(Row(1), (std::vector<int>{1, 2, 6, 3, 3, 4}));
  // The activity is stored after the OSD that ended the wait, before the
  // finish stops the job.
  EXPECT_TRUE(WaitForDaemonLog("firmware job ended (stopped)", stopped, 30s));
  EXPECT_NE(
      Web("SELECT RecentUpdates FROM RecentActivity").find("Firmware update has been successfully completed via WEB."),
      std::string::npos);
}

TEST_F(Firmware, BusyAnswersAndCancel) {
  Boot();
  // The engine is taken by the scaler's fake sleep: the job slot is free, the
  // state is not, and nothing starts.
  ASSERT_NO_FATAL_FAILURE(HoldEngineAsleep());
  Place(kWeb, Pkg{});
  EXPECT_EQ(TryStart(kWeb), 0xFF);
  EXPECT_EQ(TryStart(kWsman), 0xFF);
  EXPECT_TRUE(Row(0).empty() && Row(1).empty()) << "no job started";
  EXPECT_TRUE(fs::exists(root_.At(std::string(kWebDir) + kUpdateName))) << "the package is left where it lies";
  ASSERT_NO_FATAL_FAILURE(WakeEngine());
  ForgetHistory();

  Pkg same;
  same.xml = mivarfixture::VersionXml("Q8V222", "Q8V220", "2.2.R06", "2.2.M12");
  Place(kWeb, same);
  ASSERT_EQ(StartUpdate(kWeb), 0);
  ASSERT_TRUE(Until([&] { return !Row(1).empty() && Row(1).back() == 6; }, 30s)) << "the job asks";

  // One update at a time; every requester hears it on its own queue.
  EXPECT_EQ(TryStart(kWeb), 0xFF);
  EXPECT_EQ(TryStart(kWsman), 0xFF);
  Record reply;
  ASSERT_TRUE(Request(SetRequest(0, {{0, 90}}, 1), &reply));
  EXPECT_EQ(reply.Status(), 0xFF);
  EXPECT_FALSE(ReplyOn(1, &reply, 200ms)) << "one reply per request";

  // Cancel: the folders are emptied at once and the job stops at its wait,
  // through the refusal's road: the sleep permission goes back to the scaler.
  const size_t permissions = SimCount("06FF030100");
  const size_t timeouts = DaemonLogCount(kAnswerTimedOut);
  PostTo(0, Remote(1, 10));
  ASSERT_TRUE(Until([&] { return JobEnded(); }, 60s));
  EXPECT_EQ(DaemonLogCount(kAnswerTimedOut), timeouts) << "ended at the cancel, not after the answer's 40 s";
  EXPECT_TRUE(Until([&] { return SimCount("06FF030100") == permissions + 1; }, 10s)) << "(3, 1) with 0";
  EXPECT_TRUE(fs::is_empty(root_.At(kWebDir)));
  EXPECT_EQ(Osds(), (std::vector<int>{15, 14}));
  EXPECT_EQ(Row(1).back(), 0);
  EXPECT_EQ(RecordState(), 0);
  EXPECT_TRUE(BankBErased());

  // A start right behind a cancel: busy, or a job that really runs.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(Control("appclear"));
    ForgetHistory();
    Place(kWeb, same);
    ASSERT_EQ(StartUpdate(kWeb), 0);
    ASSERT_TRUE(Until([&] { return !Row(1).empty() && Row(1).back() == 6; }, 30s));
    PostTo(0, Remote(1, 10));
    Post(Start(kWeb));
    ASSERT_TRUE(ReplyOn(1, &reply, 30s));
    if (reply.Status() == 0) {
      // The second job finds the folder empty and ends as refused.
      ASSERT_TRUE(Until(
          [&] {
            int ends = 0;
            for (int v : Row(0)) ends += v == 0;
            return ends >= 2;
          },
          30s));
      std::vector<int> osds = Osds();
      EXPECT_EQ(std::count(osds.begin(), osds.end(), 15), 2) << "the second job ran";
    } else {
      EXPECT_EQ(reply.Status(), 0xFF);
      ASSERT_TRUE(Until([&] { return JobEnded(); }, 30s));
    }
    ASSERT_TRUE(
        Until([&] { return PolledSettings("SELECT Status FROM StatusTable WHERE RegisterId = 0") == "0\n"; }, 30s));
  }
  // And the engine serves again.
  ASSERT_TRUE(Request(SetRequest(0, {{0, 90}}, 1), &reply));
  EXPECT_EQ(reply.Status(), 0);
}

// The scaler announces a calibration reset while a firmware job holds the
// engine: the job keeps it (a set request is still refused, the status row
// still names the job), and the groups are re-read once the job has ended.
TEST_F(Firmware, ACalibrationResetDuringAJobWaitsForItsEnd) {
  Boot();
  Pkg same;
  same.xml = mivarfixture::VersionXml("Q8V222", "Q8V220", "2.2.R06", "2.2.M12");
  Place(kWeb, same);
  ASSERT_EQ(StartUpdate(kWeb), 0);
  ASSERT_TRUE(Until([&] { return !Row(1).empty() && Row(1).back() == 6; }, 30s)) << "the job asks";
  const auto reread = [&] {
    for (const std::string& m : SimMessages())
      if (m == "05FF0700") return true;
    return false;
  };
  ASSERT_TRUE(Control("appclear"));
  const size_t deferred = DaemonLogCount("calibration reset 19 deferred");
  ASSERT_TRUE(Control("send 10 1 0B1300"));  // group 11, register 19: the factory calibration reset
  ASSERT_TRUE(WaitForDaemonLog("calibration reset 19 deferred", deferred, 30s));
  Record reply;
  ASSERT_TRUE(Request(SetRequest(0, {{0, 90}}, 1), &reply));
  EXPECT_EQ(reply.Status(), 0xFF) << "the job still holds the engine";
  EXPECT_EQ(PolledSettings("SELECT Status FROM StatusTable WHERE RegisterId = 0"), "2\n");
  EXPECT_FALSE(reread()) << "no group read while the job runs";

  // The user refuses the package: the job ends, then the reset is taken.
  AwaitEnd(kWeb, kNone, 1);
  ASSERT_TRUE(Until(reread, 30s)) << "group 0 read again";
  ASSERT_TRUE(Until(
      [&] {
        for (const std::string& m : SimMessages())
          if (m.rfind("06FF070C", 0) == 0) return true;
        return false;
      },
      30s))
      << "the active preset's colour space read again";
  ASSERT_TRUE(
      Until([&] { return PolledSettings("SELECT Status FROM StatusTable WHERE RegisterId = 0") == "0\n"; }, 30s));
  ASSERT_TRUE(Request(SetRequest(0, {{0, 90}}, 1), &reply));
  EXPECT_EQ(reply.Status(), 0) << "the engine serves again";
}

TEST_F(Firmware, StartWithoutAPackageEndsCancelled) {
  Boot();
  ASSERT_EQ(StartUpdate(kWeb), 0);
  AwaitEnd(kWeb, kNone);
  EXPECT_EQ(Osds(), (std::vector<int>{15, 14}));
  EXPECT_EQ(Row(1), (std::vector<int>{0}));
  // A Cmd 12 that no job sent writes nothing.
  Post(Command(12, 2));
  ASSERT_TRUE(WaitForDaemonLog("no firmware update handed over", 0, 30s));
  EXPECT_TRUE(BankBErased());
  EXPECT_EQ(RecordState(), 0);
}

// ---- Other accounts ----

// The web application's account keeps swapping its own folder of unsigned
// images in where the package would be unpacked, from before the start to the
// hand-over: what reaches the bank and the flasher is the signed package.
TEST_F(Firmware, AWebAccountRacingTheJobCannotSwapWhatIsWritten) {
  Boot();
  OpenRootToOthers();
  const std::string evil = root_.At("/evil");
  fs::create_directories(evil);
  for (const char* f : {"MIVAr_uImage", "MIVArRootfs.jffs2", "TesmarRd3_RC0.bin", "Tavix_FWVersion.xml"})
    ASSERT_TRUE(mivarfixture::WriteAll(evil + "/" + f, std::string("unsigned ") + f));
  ASSERT_EQ(chmod(evil.c_str(), 0755), 0);
  const std::string web = root_.At(kWebDir);
  const std::string target = web + kUpdateFolder;
  ASSERT_EQ(RunAs(kWebUser, "mkdir '" + target + "' && cp '" + evil + "'/* '" + target + "/'"), 0);
  const pid_t racer = StartAs(kWebUser, "while :; do mv -f -T '" + target + "' '" + web + "old' 2>/dev/null; mkdir '" +
                                            target + "' 2>/dev/null; cp '" + evil + "'/* '" + target +
                                            "/' 2>/dev/null; rm -rf '" + web + "old'; done");
  ASSERT_GT(racer, 0);
  Place(kWeb, Pkg{});
  const int reply = StartUpdate(kWeb);
  AwaitEnd(kWeb, kBoth, -1);
  Stop(racer);
  EXPECT_EQ(reply, 0);
  ExpectHandedOver(kBoth, kWeb);
  const std::string folder = root_.At(std::string(kUpdateUsbDir) + kUpdateFolder);
  std::string image;
  for (const Member& m : mivarfixture::PackageMembers(kUpdateFolder, Pkg{}.xml))
    if (m.path.ends_with("/TesmarRd3_RC0.bin")) image = m.data;
  EXPECT_EQ(mivartest::ReadFile(folder + "/TesmarRd3_RC0.bin"), image) << "the flasher's image is the signed one";
  struct stat st;
  ASSERT_EQ(lstat(root_.At(kUpdateUsbDir).c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0700u) << "only the daemon may write where the package is unpacked";
}

// The flasher's FIFO: one another account made first is replaced by the
// daemon's own; one it cannot replace ends the update as failed, with nothing
// stopped and nothing flashed.
TEST_F(Firmware, TheFlasherFifoIsNeverAnotherAccounts) {
  Boot();
  OpenRootToOthers();
  const std::string pipe = root_.At("/tmp/pipe");
  ASSERT_EQ(RunAs(kOtherUser, "mkfifo -m 0666 '" + pipe + "'"), 0);
  Place(kWeb, Pkg{});
  ASSERT_EQ(StartUpdate(kWeb), 0);
  auto daemonsFifo = [&] {
    struct stat st;
    return lstat(pipe.c_str(), &st) == 0 && S_ISFIFO(st.st_mode) && st.st_uid == 0 && (st.st_mode & 0022) == 0;
  };
  ASSERT_TRUE(Until(daemonsFifo, 90s)) << "the daemon's own FIFO in place of the other's";
  ExpectHandedOver(kBoth, kWeb);

  Reboot();
  OpenRootToOthers();
  ASSERT_EQ(RunAs(kOtherUser, "mkdir '" + pipe + "' && echo x > '" + pipe + "/f'"), 0);
  auto lines = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };
  const auto stops = lines(Commands());
  Place(kWeb, Pkg{});
  ASSERT_EQ(StartUpdate(kWeb), 0);
  ASSERT_TRUE(Until([&] { return Osds() == std::vector<int>{15, 22, 18, 7}; }, 90s)) << testing::PrintToString(Osds());
  ASSERT_TRUE(Until([&] { return !Row(1).empty() && Row(1).back() == 8; }, 30s));
  EXPECT_EQ(Row(1), (std::vector<int>{1, 2, 3, 8}));
  // The record is committed after the row is written.
  EXPECT_TRUE(Until([&] { return RecordState() == 0; }, 30s)) << RecordState();
  EXPECT_EQ(BootByte(), 0);
  EXPECT_EQ(lines(Commands()), stops) << "nothing stopped for a flashing that does not come: " << Commands();
  EXPECT_TRUE(fs::is_directory(pipe));
  ExpectIdle();
}

// ---- Oversized stick packages ----

// The size rule and the room for the copy are checked on the stick: nothing
// is copied (a copy would fill the memory file system and fail as a bad
// signature instead).
TEST_F(Firmware, AStickPackageTooLargeIsRefusedBeforeAnythingIsCopied) {
  Boot();
  const std::string package = root_.At(std::string(kStickDir) + kUpdateName);
  for (int64_t size : {int64_t{157286401}, int64_t{100} << 20}) {
    SCOPED_TRACE(size);
    ASSERT_TRUE(Control("appclear"));
    ForgetHistory();
    ASSERT_TRUE(mivarfixture::WriteAll(package, ""));
    fs::resize_file(package, static_cast<uintmax_t>(size));  // sparse
    StartUpdate(kStick);
    AwaitEnd(kStick, kNone);
    EXPECT_EQ(Osds(), (std::vector<int>{1, 11, 13}));
    EXPECT_EQ(Row(1), (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(RecordState(), 0);
    EXPECT_TRUE(fs::is_empty(root_.At(kUpdateUsbDir)));
    EXPECT_EQ(DaemonLogCount("package copy failed"), 0u);
  }
}

// ---- The WS-Management road ----

TEST_F(Firmware, WsManagementInstallsAnOlderPackageWithoutAQuestion) {
  Boot();
  Pkg older;
  older.xml = mivarfixture::VersionXml("Q8V210", "Q8V200", "1.0.R01", "1.0.M01");
  Place(kWsman, older);
  // StartUpdate asks on the WS-Management reply queue.
  ASSERT_EQ(StartUpdate(kWsman), 0) << "on the WS-Management reply queue";
  Record stray;
  EXPECT_FALSE(ReplyOn(1, &stray, 100ms));
  AwaitEnd(kWsman, kBoth, -1);
  ExpectHandedOver(kBoth, kWsman);
  ASSERT_TRUE(Until([&] { return Osds() == std::vector<int>{15, 22, 18}; }, 10s)) << testing::PrintToString(Osds());
  EXPECT_EQ(Row(1), (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(ReplyOn(3, &stray, 100ms)) << "nothing after the start answer";
  // The finish runs once: a repeated Cmd 12 writes nothing.
  Post(Command(12, 13));
  EXPECT_TRUE(WaitForDaemonLog("no firmware update handed over", 0, 30s));
}

TEST_F(Firmware, ACompletedWsManagementUpdateIsReportedOnceAndLeavesStickUpdatesOpen) {
  WriteInstalledFlash(11);  // FWU_COMPLETED_WSMAN
  StartSimulator();
  std::vector<int> startUp;
  Boot(&startUp);
  // What the user would see of an interrupted update: the failure's OSD
  // (1, 7), or (1, 19), shown during the start-up.
  for (int osd : startUp)
    EXPECT_TRUE(osd != 7 && osd != 19) << "OSD (1, " << osd << "): shown as an interrupted update";
  EXPECT_EQ(RecordState(), 0);
  ForgetHistory();
  Pkg p;
  p.xml = mivarfixture::VersionXml("Q8V230", "Q8V220", "2.2.R06", "3.0.M12");
  Place(kStick, p);
  StartUpdate(kStick);
  AwaitEnd(kStick, kMivarOnly);
  ExpectHandedOver(kMivarOnly, kStick);
}

// ---- The stick road ----

TEST_F(Firmware, StickRoadThroughTheJobsEntry) {
  Boot();
  Pkg p;
  p.xml = mivarfixture::VersionXml("Q8V230", "Q8V220", "2.2.R06", "3.0.M12");
  Place(kStick, p);

  // The user declines at the monitor.
  ASSERT_TRUE(Control("osd 1 1 1 0 1"));
  ASSERT_TRUE(Control("appclear"));
  StartUpdate(kStick);
  AwaitEnd(kStick, kNone);
  EXPECT_EQ(Osds(), (std::vector<int>{1, 14}));
  EXPECT_EQ(Row(1), (std::vector<int>{1, 0, 0}));
  EXPECT_EQ(RecordState(), 0);

  // The rights forbid stick updates: OSD (1, 4) and no job.
  ASSERT_TRUE(Control("setreg 5 76 2"));
  ASSERT_TRUE(Until([&] { return PolledRow(76, 5) == "2"; }, 30s));
  ASSERT_TRUE(Control("appclear"));
  ForgetHistory();
  TryStart(kStick);
  ASSERT_TRUE(WaitOsd(4));
  EXPECT_TRUE(Row(0).empty()) << "no job started";
  ASSERT_TRUE(Control("setreg 5 76 1"));
  ASSERT_TRUE(Until([&] { return PolledRow(76, 5) == "1"; }, 30s));

  // Agreed: the management processor's bank is written and booted next.
  ASSERT_TRUE(Control("osd 1 1 0 0 0"));
  ASSERT_TRUE(Control("appclear"));
  ForgetHistory();
  StartUpdate(kStick);
  AwaitEnd(kStick, kMivarOnly);
  ExpectHandedOver(kMivarOnly, kStick);
  ASSERT_TRUE(Until([&] { return Osds() == std::vector<int>{1, 11, 22, 17, 21, 26, 3}; }, 10s))
      << testing::PrintToString(Osds());
  EXPECT_EQ(Row(1), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_TRUE(fs::exists(root_.At(std::string(kStickDir) + kUpdateName))) << "the stick is only read";
}

// ---- A sleeping scaler ----

class SleepingScaler : public Firmware {
 protected:
  // The wake's bounded retries are many sends: let them pass quickly.
  SleepingScaler() : Firmware(20.0) {}
  void Sleep() {
    const size_t asleep = DaemonLogCount("entering standby");
    ASSERT_TRUE(Control("send 11 1"));
    ASSERT_TRUE(WaitForDaemonLog("entering standby", asleep, 30s));
  }
};

TEST_F(SleepingScaler, IsWokenFirstAndAWakeNeverTakenEndsTheJobAsFailed) {
  Boot();
  Place(kStick, Pkg{});
  Sleep();
  ASSERT_TRUE(Control("osd 1 1 1 0 1"));  // declined, so nothing is installed
  ASSERT_TRUE(Control("appclear"));
  StartUpdate(kStick);
  AwaitEnd(kStick, kNone);
  const std::vector<std::string> m = SimMessages();
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m.front(), "05FF0300") << "the wake comes first";
  EXPECT_EQ(Osds(), (std::vector<int>{1, 14}));

  // Every wake refused: the job ends within its bound, as failed.
  Sleep();
  ASSERT_TRUE(Control("appclear"));
  ForgetHistory();
  ASSERT_TRUE(Control("appnack 1500"));  // 30 rounds of 50 tries
  StartUpdate(kStick);
  AwaitEnd(kStick, kNone);
  ASSERT_TRUE(Until([&] { return !Osds().empty(); }, 10s));
  EXPECT_EQ(Osds(), (std::vector<int>{7}));
  EXPECT_EQ(Row(1), (std::vector<int>{1, 8}));
  EXPECT_EQ(RecordState(), 0);
  // A set needs the engine (a get is answered from the stored values even
  // while a job holds it).
  Record reply;
  ASSERT_TRUE(Request(SetRequest(0, {{0, 130}}, 1), &reply));
  EXPECT_EQ(reply.Status(), 0) << "the engine serves again";
  EXPECT_EQ(SimRegister(0, 0), "130");
}

// ---- A PC on the USB device link beside a stick update ----

class StickBesideAPc : public Firmware {
 protected:
  StickBesideAPc() : gadget_(root_.path()), pc_(gadget_) {}
  void TearDown() override {
    Firmware::TearDown();
    gadget_.Stop();
  }
  void BootWithPc() {
    StartSimulator();
    ASSERT_TRUE(gadget_.Start());
    ASSERT_NO_FATAL_FAILURE(Boot());
    ASSERT_TRUE(gadget_.WaitDescriptors(30s));
    usbpc::DeviceInfo info;
    ASSERT_TRUE(pc_.Enumerate(&info));
    ASSERT_EQ(pc_.Configure(1).kind, usbpc::ControlResult::kAck);
    ASSERT_TRUE(gadget_.WaitEndpoints(true, 30s));
  }
  // The PC shows a patch (command 16); the link's reply.
  usbpc::Bytes ShowPatch() {
    usbpc::Bytes patch = {16, 0, 200, 100, 50};
    patch.resize(17, 0);
    usbpc::Bytes reply;
    EXPECT_TRUE(pc_.Command(patch, &reply, 60s)) << "no reply to a patch";
    return reply;
  }
  // Starts the stick job and shows patches until it has ended; `during`
  // runs once, after the given number of patches while the question is open.
  void PatchesThroughTheJob(size_t before, const std::function<void()>& during) {
    // Nobody at the monitor answers by themselves.
    ASSERT_TRUE(Control("noscripts"));
    ASSERT_TRUE(Control("osdsilent 1 1"));
    ASSERT_TRUE(Control("appclear"));
    StartUpdate(kStick);
    ASSERT_TRUE(WaitOsd(1)) << "the stick's question was not shown";
    const auto end = std::chrono::steady_clock::now() + 90s;
    size_t shown = 0;
    while (!JobEnded() && std::chrono::steady_clock::now() < end) {
      const usbpc::Bytes r = ShowPatch();
      ASSERT_EQ(r.size(), 2u) << "patch " << shown;
      EXPECT_EQ(r[0], 16) << "patch " << shown;
      if (++shown == before && during) during();
    }
    ASSERT_TRUE(JobEnded()) << "the job did not end";
    EXPECT_GT(shown, before) << "the question was over before the PC's patches";
  }

  usbpc::Gadget gadget_;
  usbpc::PcTool pc_;
};

// The PC's patches and their answers, while the stick's question is open,
// answer nothing of the question: left unanswered it ends as unanswered
// (its wait runs out, nothing is installed), a person's answer given
// meanwhile is the one the job takes; the PC is served throughout.
TEST_F(StickBesideAPc, ThePcsPatternsNeverAnswerTheStickQuestion) {
  ASSERT_NO_FATAL_FAILURE(BootWithPc());
  Place(kStick, Pkg{});
  const char* const timedOut = "MIVAr Timeout.....WaitForConfirmation";

  // Unanswered.
  size_t timeouts = DaemonLogCount(timedOut);
  ASSERT_NO_FATAL_FAILURE(PatchesThroughTheJob(3, nullptr));
  EXPECT_EQ(DaemonLogCount(timedOut), timeouts + 1) << "the question's wait ran out";
  EXPECT_EQ(Osds(), (std::vector<int>{1, 14}));
  EXPECT_EQ(Row(1), (std::vector<int>{1, 0, 0}));
  EXPECT_EQ(RecordState(), 0);
  EXPECT_TRUE(BankBErased());

  // The person declines at the monitor between the PC's patches: (1, 0),
  // naming question 1, answer 1.
  ForgetHistory();
  timeouts = DaemonLogCount(timedOut);
  ASSERT_NO_FATAL_FAILURE(PatchesThroughTheJob(2, [&] { ASSERT_TRUE(Control("send 1 0 0101")); }));
  EXPECT_EQ(DaemonLogCount(timedOut), timeouts) << "the person's answer ended the wait";
  EXPECT_EQ(Osds(), (std::vector<int>{1, 14}));
  EXPECT_EQ(Row(1), (std::vector<int>{1, 0, 0}));
  EXPECT_EQ(RecordState(), 0);
  EXPECT_TRUE(BankBErased());

  // With the job over the patches are shown again.
  EXPECT_EQ(ShowPatch(), (usbpc::Bytes{16, 0}));
}

// The scaler's calibration answers (OSD ids 1 to 3 and 22 to 27, each
// "yes") while the stick's "install?" question is open answer nothing of it,
// not even the one naming its id: the question ends by its time-out and
// nothing is installed.
TEST_F(Firmware, StrayCalibrationAnswersLeaveTheStickQuestionUnanswered) {
  Boot();
  Place(kStick, Pkg{});
  ASSERT_TRUE(Control("noscripts"));
  ASSERT_TRUE(Control("osdsilent 1 1"));
  ASSERT_TRUE(Control("appclear"));
  const char* const timedOut = "MIVAr Timeout.....WaitForConfirmation";
  const size_t timeouts = DaemonLogCount(timedOut);
  StartUpdate(kStick);
  ASSERT_TRUE(WaitOsd(1)) << "the stick's question was not shown";
  for (const int id : {1, 2, 3, 22, 23, 24, 25, 26, 27}) {
    char data[16];
    std::snprintf(data, sizeof data, id <= 3 ? "%02X000101" : "%02X00", id);
    ASSERT_TRUE(Control(std::string("send 2 0 ") + data)) << id;
  }
  ASSERT_TRUE(Until([&] { return JobEnded(); }, 90s)) << "the job did not end";
  EXPECT_EQ(DaemonLogCount(timedOut), timeouts + 1) << "the question's wait ran out";
  EXPECT_EQ(Osds(), (std::vector<int>{1, 14}));
  EXPECT_EQ(Row(1), (std::vector<int>{1, 0, 0}));
  EXPECT_EQ(RecordState(), 0);
  EXPECT_TRUE(BankBErased());
}

}  // namespace
}  // namespace e2e
