// A whole simulated root (tools/mkroot.sh: folders, databases, queue key
// files) for targets that reach the daemon's stores and queues, with the
// clock scaled down. Made once per process, in memory where the machine has
// /dev/shm (the stores' syncs would otherwise set the pace), and removed at
// its exit, queues included.
#pragma once

#include <sched.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "FuzzInput.h"
#include "platform/command.h"
#include "platform/paths.h"

class FuzzRootDir {
 public:
  FuzzRootDir() {
    // Its queues in an IPC namespace of its own where it may (as root): ftok()
    // keys keep 16 bits of the key file's inode, so another run's queue, or
    // one a killed run left behind, could otherwise share a key with ours.
    if (geteuid() == 0) (void)unshare(CLONE_NEWIPC);
    FuzzShortSleeps();
    char inMemory[] = "/dev/shm/mivar-fuzz-XXXXXX";
    char onDisk[] = "/tmp/mivar-fuzz-XXXXXX";
    const char* dir = mkdtemp(inMemory);
    if (!dir) dir = mkdtemp(onDisk);
    if (!dir) abort();
    path_ = dir;
    // The layout is made before the root is named, so the script really runs.
    unsetenv("MIVAR_ROOT");
    platform::ReloadEnvironment();
    std::string output;
    if (platform::RunProgramOutput({"bash", MIVAR_FUZZ_SOURCE_DIR "/tools/mkroot.sh", path_}, &output) != 0) abort();
    setenv("MIVAR_ROOT", path_.c_str(), 1);
    setenv("MIVAR_TIME_SCALE", "100000", 1);
    platform::ReloadEnvironment();
  }
  ~FuzzRootDir() {
    for (const char* key : {"/home/divudazorivEdo/Msg_MIVArApp.txt", "/home/divudazorivEdo/Msg_MIVArWeb.txt",
                            "/home/divudazorivEdo/Msg_MIVArHost.txt", "/home/divudazorivEdo/Msg_MIVArWsman.txt"}) {
      const key_t k = ftok(At(key).c_str(), 42);
      const int id = k == -1 ? -1 : msgget(k, 0);
      if (id != -1) msgctl(id, IPC_RMID, nullptr);
    }
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  FuzzRootDir(const FuzzRootDir&) = delete;
  FuzzRootDir& operator=(const FuzzRootDir&) = delete;
  std::string At(const std::string& fixedPath) const { return path_ + fixedPath; }

 private:
  std::string path_;
};

inline FuzzRootDir& FuzzRoot() {
  static FuzzRootDir root;
  return root;
}

// Empties a System V queue (replies nobody reads would fill it and make the
// next sender wait).
inline void FuzzDrainQueue(int id) {
  if (id < 0) return;
  struct {
    long mtype;
    unsigned char text[8192];
  } m;
  while (msgrcv(id, &m, sizeof m.text, 0, IPC_NOWAIT | MSG_NOERROR) >= 0) {}
}
