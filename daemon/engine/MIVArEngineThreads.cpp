// Threads the engine starts and stops: the 15-minute clock thread and the USB
// detection thread.
#include <thread>

#include "MIVArDateTime.h"
#include "MIVArEngine.h"

namespace {
std::mutex gThreadsLock;
std::jthread SetDate15MinId;
}  // namespace

void StartSetDate15MinThread(void) {
  std::lock_guard<std::mutex> lock(gThreadsLock);
  if (SetDate15MinId.joinable()) return;
  SetDate15MinId = std::jthread(SetDate15Min);
}

void CancelUSBDetectThread(void) {
  // The USB detection thread is started by the devices module when it is part
  // of the build; without it there is nothing to stop.
}
