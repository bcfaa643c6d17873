// Rooted paths: reads MIVAR_ROOT and puts it in front of fixed paths.
//
// Every library that links this layer statically (the daemon, libMivarCommon,
// libcolorprobe, each provider plug-in) holds a copy of it, and a reload
// reaches only the caller's copy. So every call compares the variable with the
// text the current root was made from, and a copy that sees it changed follows
// it. On the monitor the variable is never set: the look costs one getenv().
#include "platform/paths.h"

#include <cstdlib>
#include <deque>
#include <mutex>

#include "platform/clock.h"

namespace platform {
namespace {

std::mutex gRootLock;
bool gRootLoaded = false;
std::string gRawRoot;  // MIVAR_ROOT as last read ("" when unset)
// Each root in use so far, the current one last: a reference Root() handed
// out for an earlier root stays valid.
std::deque<std::string> gRoots;

void FollowRootLocked(bool always) {
  const char* env = std::getenv("MIVAR_ROOT");
  if (!env) env = "";
  if (gRootLoaded && !always && gRawRoot == env) return;
  gRawRoot = env;
  std::string root = gRawRoot;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (gRoots.empty() || gRoots.back() != root) gRoots.push_back(std::move(root));
  gRootLoaded = true;
}

}  // namespace

const std::string& Root() {
  std::lock_guard<std::mutex> lock(gRootLock);
  FollowRootLocked(false);
  return gRoots.back();
}

bool IsRooted() {
  std::lock_guard<std::mutex> lock(gRootLock);
  FollowRootLocked(false);
  return !gRoots.back().empty();
}

std::string RootedPath(std::string_view fixedPath) {
  std::string out;
  {
    // Copied under the lock: a test may change the root while a detached
    // thread of the daemon still names its paths.
    std::lock_guard<std::mutex> lock(gRootLock);
    FollowRootLocked(false);
    out = gRoots.back();
  }
  if (out.empty()) return std::string(fixedPath);
  if (!fixedPath.empty() && fixedPath.front() != '/') out.push_back('/');
  out.append(fixedPath);
  return out;
}

void ReloadClockEnvironment();  // clock.cpp

void ReloadEnvironment() {
  {
    std::lock_guard<std::mutex> lock(gRootLock);
    FollowRootLocked(true);
  }
  ReloadClockEnvironment();
}

}  // namespace platform
