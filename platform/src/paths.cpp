// Rooted paths: reads MIVAR_ROOT once and puts it in front of fixed paths.
#include "platform/paths.h"

#include <cstdlib>
#include <mutex>

#include "platform/clock.h"

namespace platform {
namespace {

std::mutex gRootLock;
bool gRootLoaded = false;
std::string gRoot;

void LoadRootLocked() {
  const char* root = std::getenv("MIVAR_ROOT");
  gRoot = root ? root : "";
  while (gRoot.size() > 1 && gRoot.back() == '/') gRoot.pop_back();
  gRootLoaded = true;
}

}  // namespace

const std::string& Root() {
  std::lock_guard<std::mutex> lock(gRootLock);
  if (!gRootLoaded) LoadRootLocked();
  return gRoot;
}

bool IsRooted() { return !Root().empty(); }

std::string RootedPath(std::string_view fixedPath) {
  std::string out;
  {
    // Copied under the lock: a test that reloads the environment may change
    // the root while a detached thread of the daemon still names its paths.
    std::lock_guard<std::mutex> lock(gRootLock);
    if (!gRootLoaded) LoadRootLocked();
    out = gRoot;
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
    LoadRootLocked();
  }
  ReloadClockEnvironment();
}

}  // namespace platform
