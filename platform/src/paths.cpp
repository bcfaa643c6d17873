// Rooted paths: reads MIVAR_ROOT and puts it in front of fixed paths.
//
// Every library that links this layer holds a copy of it. A test that makes
// another root changes MIVAR_ROOT and tells its own copy; the others learn of
// it here, as every call looks at the variable again and follows a change.
#include "platform/paths.h"

#include <cstdlib>
#include <deque>
#include <mutex>

#include "platform/clock.h"

namespace platform {
namespace {

std::mutex gRootLock;
bool gRootLoaded = false;
std::string gRawRoot;  // MIVAR_ROOT as last read
// Each root in use so far, the current one last: a reference handed out for
// an earlier root stays valid.
std::deque<std::string> gRoots;

void LoadRootLocked(bool always) {
  const char* env = std::getenv("MIVAR_ROOT");
  const std::string raw = env ? env : "";
  if (gRootLoaded && !always && raw == gRawRoot) return;
  std::string root = raw;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (gRoots.empty() || gRoots.back() != root) gRoots.push_back(root);
  gRawRoot = raw;
  gRootLoaded = true;
}

}  // namespace

const std::string& Root() {
  std::lock_guard<std::mutex> lock(gRootLock);
  LoadRootLocked(false);
  return gRoots.back();
}

bool IsRooted() { return !Root().empty(); }

std::string RootedPath(std::string_view fixedPath) {
  const std::string& root = Root();
  if (root.empty()) return std::string(fixedPath);
  std::string out = root;
  if (!fixedPath.empty() && fixedPath.front() != '/') out.push_back('/');
  out.append(fixedPath);
  return out;
}

void ReloadClockEnvironment();  // clock.cpp

void ReloadEnvironment() {
  {
    std::lock_guard<std::mutex> lock(gRootLock);
    LoadRootLocked(true);
  }
  ReloadClockEnvironment();
}

}  // namespace platform
