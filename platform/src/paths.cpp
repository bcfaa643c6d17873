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
    LoadRootLocked();
  }
  ReloadClockEnvironment();
}

}  // namespace platform
