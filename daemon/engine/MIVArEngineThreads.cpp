// The engine's 15-minute clock thread.
#include "MIVArEngineThreads.h"

#include <thread>

#include "MIVArDateTime.h"
#include "MIVArEngineRecords.h"

namespace {
std::mutex gThreadsLock;
std::jthread SetDate15MinId;
}  // namespace

void StartSetDate15MinThread(void) {
  std::lock_guard<std::mutex> lock(gThreadsLock);
  // A started thread stays joinable even after its body returns, and the lock keeps two callers
  // from both passing here.
  if (SetDate15MinId.joinable()) return;
  SetDate15MinId = std::jthread(SetDate15Min);
}
