// The engine state: whether a job runs and whom to answer, and the job slot.
#include <atomic>
#include <cstring>

#include "MIVArDBHandler.h"
#include "MIVArDebug.h"
#include "MIVArEngine.h"
#include "MIVArMsgQueueHandler.h"

MivarState sMivarState = {{0}, {0}, {0}, {0}};
MivarJobSlot gmMivarLock;

// The ticket number is dropped here, so a caller of this form has to free the slot with the plain
// Give().
bool MivarJobSlot::TryTake() {
  uint64_t ticket = 0;
  return TryTake(&ticket);
}

bool MivarJobSlot::TryTake(uint64_t* ticket) {
  std::lock_guard<std::mutex> lock(lock_);
  if (taken_) return false;
  taken_ = true;
  *ticket = ++ticket_;
  return true;
}

void MivarJobSlot::Give() {
  std::lock_guard<std::mutex> lock(lock_);
  taken_ = false;
}

// Frees the slot only for its latest holder: once ticket 1 is given back and ticket 2 is taken, a
// late Give(1) changes nothing.
void MivarJobSlot::Give(uint64_t ticket) {
  std::lock_guard<std::mutex> lock(lock_);
  if (ticket == ticket_) taken_ = false;
}

bool MivarJobSlot::IsFree() {
  std::lock_guard<std::mutex> lock(lock_);
  return !taken_;
}

bool ClaimState(uint32_t State) {
  uint32_t idle = 0;
  // The swap happens only from 0, so when two requests race, one gets true and the other leaves
  // the running State as it was.
  return sMivarState.State.compare_exchange_strong(idle, State);
}

void ClearState(void) {
  sMivarState.Type = 0;
  sMivarState.Source = 0;
  sMivarState.State = 0;
  sMivarState.PathName[0] = '\0';
  MivarExpectGroupReport(MIVAR_NO_GROUP_REPORT);
  UpdateStatusDB(MIVAR_STATE, 0);
  MIVAR_ERR("State table cleared");
}

int RebootSystem(void) {
  MivarMessage m;
  std::memset(&m, 0, sizeof(m));
  m.Type = 1;
  m.Data.Cmd = SYSTEM_REBOOT;
  int rc = MivarPostToEngine(m);
  if (rc != 0) MIVAR_ERR("Error in Sending Msg System Reboot......");
  return rc;
}
