// A fresh simulated root for one test: a copy of one tools/mkroot.sh laid out
// (once per build and input, see TempRoot.cpp) in a temporary folder,
// MIVAR_ROOT pointed at it, and everything removed again afterwards
// (the folder and the System V queues keyed by its key files).
#pragma once

#include <sys/types.h>

#include <string>

namespace mivartest {

class TempRoot {
 public:
  // timeScale: value of MIVAR_TIME_SCALE (0 leaves it unset).
  explicit TempRoot(double timeScale = 1000.0);
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::string& path() const { return path_; }
  // path() + fixedPath
  std::string At(const std::string& fixedPath) const;
  // Lines of var/log/commands.log.
  std::string CommandLog() const;

 private:
  std::string path_;
};

// The IPC namespace the test process was started in, as an open descriptor;
// -1 when the process has stayed in it (it keeps its queues in a namespace of
// its own where it may, see TempRoot.cpp).
int StartingIpcNamespace();

// Reads a whole file ("" when missing).
std::string ReadFile(const std::string& path);
// Writes a whole file, creating parent folders. true on success.
bool WriteFile(const std::string& path, const std::string& text);

// Called in a child right after fork() from parent: the child is killed when
// the thread that forked it ends (so a killed test leaves no process behind),
// and ends at once when that has happened already. An account change clears
// the setting: a child run through setpriv asks for it again (kSetprivPdeathsig).
void DieWithParent(pid_t parent);
// setpriv's option that sets the same after its change of account.
constexpr const char* kSetprivPdeathsig = "--pdeathsig=KILL";

}  // namespace mivartest
