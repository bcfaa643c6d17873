// Local access end to end: with the daemon running under a fresh root, an
// unrelated account (uid 65534, no groups) can neither send to nor read from
// any queue nor open the databases, while an account in the peers' group does
// what the web application does. Queues left by others before the daemon
// starts are set right or made anew.
#include <grp.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "E2eHarness.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

const char* const kLocalKeyFiles[] = {"/home/divudazorivEdo/Msg_MIVArApp.txt", "/home/divudazorivEdo/Msg_MIVArWeb.txt",
                                      "/home/divudazorivEdo/Msg_MIVArHost.txt",
                                      "/home/divudazorivEdo/Msg_MIVArWsman.txt"};
const char* const kWebDb = "/home/divudazorivEdo/tmpfs/Web/tavixweb.db";
const char* const kSettingsDb = "/home/divudazorivEdo/tmpfs/mivarsettings.db";
// Debian's base group "users" stands in for the installation's peer group.
const char* const kPeerGroup = "users";

struct Account {
  const char* uid;
  const char* gid;
  bool peer;  // a member of the peer group, else of no group at all
};
const Account kUnrelated{"65534", "65534", false};
const Account kPeer{"4242", "4242", true};

class LocalAccess : public Rig {
 protected:
  void SetUp() override {
    Rig::SetUp();
    if (IsSkipped()) return;
    const group* g = getgrnam(kPeerGroup);
    if (!g) GTEST_SKIP() << "no group " << kPeerGroup << " on this machine";
    peerGid_ = g->gr_gid;
    peerGroups_ = std::to_string(peerGid_);
    ASSERT_TRUE(mivartest::WriteFile(root_.At("/etc/mivar/mivar.conf"), std::string("PeerGroup=") + kPeerGroup + "\n"));
    // The fresh root is 0700: the other accounts must reach its files, so
    // that only the files' own modes keep them out.
    ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE(KeepSanitizerFilesReachable());
  }

  // What runs as another account needs nothing from the checkout, which that
  // account may not enter (a clone in a home folder, or in a mktemp -d
  // folder, is 0700): our programs run from copies in the root, and a
  // suppressions file named in a sanitizer's options is read from a copy
  // there too.
  std::string Reachable(const std::string& path) {
    namespace fs = std::filesystem;
    const std::string copy = root_.At("/usr/local/bin/") + fs::path(path).filename().string();
    std::error_code ec;
    if (!fs::exists(copy)) {
      fs::create_directories(fs::path(copy).parent_path(), ec);
      fs::copy_file(path, copy, ec);
      chmod(copy.c_str(), 0755);
    }
    return copy;
  }
  void KeepSanitizerFilesReachable() {
    for (const char* name : {"TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      const char* value = getenv(name);
      if (!value) continue;
      // Options are separated by colons (or spaces).
      std::string options, option;
      std::istringstream in(value);
      while (std::getline(in, option, ':')) {
        const std::string key = "suppressions=";
        if (option.rfind(key, 0) == 0) {
          const std::string copy = root_.At("/usr/local/share/") + name + ".supp";
          ASSERT_TRUE(mivartest::WriteFile(copy, mivartest::ReadFile(option.substr(key.size()))));
          chmod(copy.c_str(), 0644);
          option = key + copy;
        }
        options += (options.empty() ? "" : ":") + option;
      }
      environment_.push_back(std::string(name) + "=" + options);
    }
  }

  void Boot() {
    StartSimulator();
    StartDaemon();
    WaitUntilServing();
  }

  // Runs a program as an account; its exit status and standard output.
  int As(const Account& who, std::vector<std::string> argv, std::string* out = nullptr) {
    if (argv[0] == IPC_PROBE_BINARY || argv[0] == MIVAR_CLIENT_BINARY) argv[0] = Reachable(argv[0]);
    std::vector<std::string> full = {"/usr/bin/env"};
    full.insert(full.end(), environment_.begin(), environment_.end());
    full.insert(full.end(), {"/usr/bin/setpriv", "--reuid", who.uid, "--regid", who.gid, mivartest::kSetprivPdeathsig});
    if (who.peer) {
      full.insert(full.end(), {"--groups", peerGroups_});
    } else {
      full.push_back("--clear-groups");
    }
    full.insert(full.end(), argv.begin(), argv.end());
    std::string ignored;
    return RunCapturing(full, out ? out : &ignored);
  }

  // The queue's permissions as the kernel holds them; false when it is missing.
  bool Perm(int queue, ipc_perm* perm) {
    const key_t key = ftok(root_.At(kLocalKeyFiles[queue]).c_str(), 42);
    const int id = key == -1 ? -1 : msgget(key, 0);
    msqid_ds ds{};
    if (id == -1 || msgctl(id, IPC_STAT, &ds) != 0) return false;
    *perm = ds.msg_perm;
    return true;
  }

  void ExpectQueuesRight() {
    for (int q = 0; q < 4; ++q) {
      ipc_perm p{};
      ASSERT_TRUE(Perm(q, &p)) << "queue " << q;
      EXPECT_EQ(p.uid, 0u) << "queue " << q;
      EXPECT_EQ(p.cuid, 0u) << "queue " << q;
      EXPECT_EQ(p.gid, peerGid_) << "queue " << q;
      EXPECT_EQ(p.mode & 0777, q == 2 ? 0600u : 0660u) << "queue " << q;
    }
  }

  static unsigned Mode(const std::string& path, gid_t* gid) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 0;
    *gid = st.st_gid;
    return st.st_mode & 07777;
  }

  gid_t peerGid_ = 0;
  std::string peerGroups_;
  std::vector<std::string> environment_;  // NAME=VALUE for the other accounts' programs
};

TEST_F(LocalAccess, AnUnrelatedAccountReachesNoQueueAndNoDatabase) {
  Boot();
  ExpectQueuesRight();
  gid_t gid = 0;
  EXPECT_EQ(Mode(root_.At(kWebDb), &gid), 0660u);
  EXPECT_EQ(gid, peerGid_);
  EXPECT_EQ(Mode(root_.At("/home/divudazorivEdo/tmpfs/Web"), &gid), 02770u);
  EXPECT_EQ(gid, peerGid_);
  EXPECT_EQ(Mode(root_.At(kSettingsDb), &gid), 0640u);
  EXPECT_EQ(gid, peerGid_);

  std::string out;
  ASSERT_EQ(As(kUnrelated, {IPC_PROBE_BINARY, root_.At(kWebDb), root_.At(kSettingsDb)}, &out), 0);
  EXPECT_EQ(out,
            "queue 0 send=EACCES recv=EACCES\n"
            "queue 1 send=EACCES recv=EACCES\n"
            "queue 2 send=EACCES recv=EACCES\n"
            "queue 3 send=EACCES recv=EACCES\n"
            "file " +
                root_.At(kWebDb) +
                " read=EACCES write=EACCES\n"
                "file " +
                root_.At(kSettingsDb) + " read=EACCES write=EACCES\n");
  // The web application's own tools fail the same way: a factory reset is
  // never queued, and neither database opens.
  EXPECT_EQ(As(kUnrelated, {MIVAR_CLIENT_BINARY, "-n", "9"}), 1);
  EXPECT_EQ(As(kUnrelated, {MIVAR_CLIENT_BINARY, "-w", "1", "8", "9"}), 1);
  for (const char* db : {kWebDb, kSettingsDb})
    EXPECT_NE(As(kUnrelated, {"/usr/bin/sqlite3", root_.At(db), "SELECT COUNT(*) FROM sqlite_master"}), 0) << db;

  Record reply;
  ASSERT_TRUE(Request(GetRequest(9), &reply));
  EXPECT_EQ(reply.Status(), 0) << "the daemon still serves";
  EXPECT_EQ(Commands().find("poweroff"), std::string::npos);
}

TEST_F(LocalAccess, APeerDoesWhatTheWebApplicationDoes) {
  Boot();
  std::string out;
  // Set and get requests on the web application's queues, a get on the
  // providers' reply queue.
  ASSERT_EQ(As(kPeer, {MIVAR_CLIENT_BINARY, "-w", "30", "-q", "7", "3", "0", "0=140"}, &out), 0) << out;
  EXPECT_NE(out.find("seq=7 count=1 group=0 status=0"), std::string::npos) << out;
  EXPECT_EQ(SimRegister(0, 0), "140");
  out.clear();
  ASSERT_EQ(As(kPeer, {MIVAR_CLIENT_BINARY, "-w", "30", "8", "9"}, &out), 0) << out;
  EXPECT_NE(out.find("status=0"), std::string::npos) << out;
  out.clear();
  ASSERT_EQ(As(kPeer, {MIVAR_CLIENT_BINARY, "-w", "30", "-s", "7", "8", "1"}, &out), 0) << out;
  EXPECT_NE(out.find("status=0"), std::string::npos) << out;

  // The web database: the activity the daemon wrote, the accounts, and a
  // write of the web application's own (its journal goes beside the file).
  const std::string web = root_.At(kWebDb);
  out.clear();
  ASSERT_EQ(As(kPeer, {"/usr/bin/sqlite3", web, "SELECT RecentUpdates FROM RecentActivity"}, &out), 0);
  EXPECT_NE(out.find("Luminance has been changed to 140 cd/m2."), std::string::npos) << out;
  out.clear();
  ASSERT_EQ(As(kPeer, {"/usr/bin/sqlite3", web, "SELECT COUNT(*) FROM tbl_users WHERE username = 'Admin'"}, &out), 0);
  EXPECT_EQ(out, "1\n");
  ASSERT_EQ(As(kPeer, {"/usr/bin/sqlite3", web, "UPDATE tbl_websetup SET webSetupCompleted = 1"}), 0);
  EXPECT_EQ(Web("SELECT webSetupCompleted FROM tbl_websetup"), "1\n");

  // The settings database is the daemon's to write; peers read it.
  const std::string settings = root_.At(kSettingsDb);
  out.clear();
  ASSERT_EQ(As(kPeer, {"/usr/bin/sqlite3", settings, "SELECT COUNT(*) FROM colorspacedetails"}, &out), 0);
  EXPECT_EQ(out, "7\n");
  EXPECT_NE(As(kPeer, {"/usr/bin/sqlite3", settings, "DELETE FROM monitorsettings"}), 0);
  EXPECT_NE(Settings("SELECT COUNT(*) FROM monitorsettings"), "0\n");

  // Last, as it leaves a message of its own on each queue it may use: the
  // USB device link's reply queue is the daemon's alone.
  out.clear();
  ASSERT_EQ(As(kPeer, {IPC_PROBE_BINARY}, &out), 0);
  for (const char* q : {"queue 0 send=ok", "queue 1 send=ok", "queue 3 send=ok", "queue 2 send=EACCES recv=EACCES"})
    EXPECT_NE(out.find(q), std::string::npos) << q << " in\n" << out;
}

TEST_F(LocalAccess, QueuesLeftByOthersBeforeTheStartAreSetRight) {
  // An unrelated account made the inbox (mode 0666) and queued a factory
  // reset in it; root made the web reply queue with mode 0666 and gave the
  // providers' reply queue to that account.
  ASSERT_EQ(As(kUnrelated, {MIVAR_CLIENT_BINARY, "-n", "9"}), 0);
  ipc_perm p{};
  ASSERT_TRUE(Perm(0, &p));
  ASSERT_EQ(p.cuid, 65534u);
  for (int q : {1, 3}) {
    const int id = msgget(ftok(root_.At(kLocalKeyFiles[q]).c_str(), 42), IPC_CREAT | 0666);
    ASSERT_NE(id, -1);
    if (q == 3) {
      msqid_ds ds{};
      ASSERT_EQ(msgctl(id, IPC_STAT, &ds), 0);
      ds.msg_perm.uid = 65534;
      ASSERT_EQ(msgctl(id, IPC_SET, &ds), 0);
    }
  }
  StartSimulator();
  StartDaemon();
  // The daemon sets the queues right before it serves anything; a request
  // posted into the old inbox would be dropped with it.
  const auto end = std::chrono::steady_clock::now() + 60s;
  for (;;) {  // the last look after the deadline
    const bool last = std::chrono::steady_clock::now() >= end;
    if ((Perm(0, &p) && p.cuid == 0) || last) break;
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(p.cuid, 0u) << "the inbox was not made anew";
  WaitUntilServing();
  ExpectQueuesRight();
  EXPECT_NE(DaemonLog().find("queue 0 was made by uid 65534: removed and made anew"), std::string::npos);
  EXPECT_EQ(Commands().find("poweroff"), std::string::npos) << "the queued factory reset was taken";
  EXPECT_EQ(As(kUnrelated, {MIVAR_CLIENT_BINARY, "-n", "9"}), 1);
}

}  // namespace
}  // namespace e2e
