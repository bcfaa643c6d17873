#include "TempRoot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/paths.h"

namespace mivartest {

namespace {
// Every test process keeps its System V queues in an IPC namespace of its own
// (as root; otherwise, or where the kernel refuses, in the machine's). A
// queue's key is ftok() of its key file, which keeps only 16 bits of the
// inode: two tests running at once can get one key, and a queue left behind
// by a killed run stays in the machine's namespace, with its messages and its
// rights, for the next key file whose inode ends in the same bits. Made before
// main(), while the process has one thread, so that every thread shares it.
struct OwnIpcNamespace {
  OwnIpcNamespace() {
    if (geteuid() != 0) return;
    starting = open("/proc/self/ns/ipc", O_RDONLY | O_CLOEXEC);
    if (unshare(CLONE_NEWIPC) != 0 && starting >= 0) {
      close(starting);
      starting = -1;
    }
  }
  int starting = -1;  // the namespace the process was started in
} gOwnIpcNamespace;

const char* const kQueueKeyFiles[] = {
    "/home/divudazorivEdo/Msg_MIVArApp.txt", "/home/divudazorivEdo/Msg_MIVArWeb.txt",
    "/home/divudazorivEdo/Msg_MIVArHost.txt", "/home/divudazorivEdo/Msg_MIVArWsman.txt"};
}

TempRoot::TempRoot(double timeScale) {
  char tmpl[] = "/tmp/mivar-XXXXXX";
  char* dir = mkdtemp(tmpl);
  if (!dir) {
    ADD_FAILURE() << "mkdtemp failed";
    return;
  }
  path_ = dir;
  std::string cmd = std::string("bash '") + MIVAR_SOURCE_DIR + "/tools/mkroot.sh' '" + path_ + "' >/dev/null";
  int rc = std::system(cmd.c_str());
  if (rc != 0) ADD_FAILURE() << "mkroot.sh failed: " << rc;
  // The variables are overwritten, never removed (empty means unset): threads
  // of an earlier test may still read them, and overwriting a variable swaps
  // one pointer while adding one may move the whole environment.
  setenv("MIVAR_ROOT", path_.c_str(), 1);
  setenv("MIVAR_TIME_SCALE", timeScale > 0 ? std::to_string(timeScale).c_str() : "", 1);
  platform::ReloadEnvironment();
}

TempRoot::~TempRoot() {
  if (path_.empty()) return;
  for (const char* key : kQueueKeyFiles) {
    key_t k = ftok(At(key).c_str(), 42);
    if (k == -1) continue;
    int id = msgget(k, 0);
    if (id != -1) msgctl(id, IPC_RMID, nullptr);
  }
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  setenv("MIVAR_ROOT", "", 1);
  setenv("MIVAR_TIME_SCALE", "", 1);
  platform::ReloadEnvironment();
}

int StartingIpcNamespace() { return gOwnIpcNamespace.starting; }

std::string TempRoot::At(const std::string& fixedPath) const { return path_ + fixedPath; }

std::string TempRoot::CommandLog() const { return ReadFile(At("/var/log/commands.log")); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void DieWithParent(pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << text;
  return static_cast<bool>(out);
}

}  // namespace mivartest
