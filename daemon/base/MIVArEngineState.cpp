// The engine state: whether a job runs and whom to answer, and the job slot.
#include "MIVArEngineState.h"

#include <atomic>
#include <cstring>

#include "MIVArDebug.h"
#include "MIVArMessageRecord.h"
#include "MIVArRegisterModel.h"
#include "daemon/base/MIVArMsgQueueHandler.h"

MivarState sMivarState = {{0}, {0}, {0}, {0}};
MivarJobSlot gmMivarLock;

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

void MivarJobSlot::Give(uint64_t ticket) {
  std::lock_guard<std::mutex> lock(lock_);
  if (ticket == ticket_) taken_ = false;
}

bool MivarJobSlot::IsFree() {
  std::lock_guard<std::mutex> lock(lock_);
  return !taken_;
}

namespace {

// Claims and clears are made under this lock, so a release sees the claim it
// names or knows it is gone; the state itself is read without it.
std::mutex gStateLock;
MivarStateClaim gClaim = 0;  // the claim holding the state; 0 none
MivarStateClaim gLastClaim = 0;
std::atomic<uint32_t> gDeferredReset{0};
// A fake sleep in force, and what it displaced: the state and claim it holds
// the engine back for (0, 0: nothing).
bool gFakeSleep = false;
uint32_t gDisplacedState = 0;
MivarStateClaim gDisplacedClaim = 0;

void EndFakeSleepLocked() {
  gFakeSleep = false;
  gDisplacedState = 0;
  gDisplacedClaim = 0;
}

void ClearStateLocked() {
  EndFakeSleepLocked();
  gClaim = 0;
  sMivarState.Type = 0;
  sMivarState.Source = 0;
  sMivarState.State = 0;
  sMivarState.PathName[0] = '\0';
}

void NoteDeferredReset(uint32_t Register) {
  uint32_t now = gDeferredReset.load();
  // The factory reset re-reads more: it is kept when both come.
  while (now != RESET_FACTORY_CALIBRATION && !gDeferredReset.compare_exchange_weak(now, Register)) {}
}

// After the engine went idle: a calibration reset deferred meanwhile claims
// the state now and is handed to the engine.
void TakeDeferredReset() {
  const uint32_t reg = gDeferredReset.exchange(0);
  if (reg == 0) return;
  if (!ClaimState(reg)) {
    NoteDeferredReset(reg);  // claimed meanwhile: at that claim's end
    return;
  }
  MIVAR_ERR("deferred calibration reset %u taken\n", reg);
  MivarMessage m;
  std::memset(&m, 0, sizeof(m));
  m.Type = 1;
  m.Data.Cmd = RESET_GROUP_CMD;
  m.Data.Source = TESMAR;
  if (MivarPostToEngine(m) != 0) {
    MIVAR_ERR("\"message send failed %s \n", "TakeDeferredReset");
    ClearState();
  }
}

std::atomic<MivarEngineIdleHook> gIdleHook{nullptr};
std::atomic<bool> gIdleHookMissingTold{false};

void Cleared() {
  const MivarEngineIdleHook hook = gIdleHook.load();
  if (hook) {
    hook();
  } else if (!gIdleHookMissingTold.exchange(true)) {
    MIVAR_ALWAYS(
        "MIVArApp: the engine went idle with no store hook installed (CreateStatusDB not run): the "
        "status row is not written\n");
  }
  MIVAR_ERR("State table cleared");
  TakeDeferredReset();
}

}  // namespace

void MivarSetEngineIdleHook(MivarEngineIdleHook Hook) { gIdleHook.store(Hook); }

bool ClaimState(uint32_t State) {
  MivarStateClaim claim = 0;
  return ClaimState(State, &claim);
}

bool ClaimState(uint32_t State, MivarStateClaim* Claim) {
  std::lock_guard<std::mutex> lock(gStateLock);
  uint32_t idle = 0;
  if (!sMivarState.State.compare_exchange_strong(idle, State)) return false;
  gClaim = ++gLastClaim;
  if (Claim) *Claim = gClaim;
  return true;
}

bool TakeJobSlotAndState(uint32_t State, const char* Name, uint64_t* Ticket, MivarStateClaim* Claim) {
  if (!gmMivarLock.TryTake(Ticket)) {
    MIVAR_ERR("mutex busy ....%s\n", Name);
    return false;
  }
  if (!ClaimState(State, Claim)) {
    gmMivarLock.Give(*Ticket);
    MIVAR_ERR("state nor free %d \n", sMivarState.State.load());
    return false;
  }
  return true;
}

bool ReleaseState(MivarStateClaim Claim) {
  {
    std::lock_guard<std::mutex> lock(gStateLock);
    if (Claim == 0) return false;
    if (gFakeSleep && Claim == gDisplacedClaim) {
      // Ended during a fake sleep: the sleep holds the engine on, and its
      // wake finds nothing to give it back to.
      gDisplacedState = 0;
      gDisplacedClaim = 0;
      sMivarState.Source = 0;
      sMivarState.Type = 0;
      sMivarState.PathName[0] = '\0';
      return true;
    }
    if (Claim != gClaim) return false;
    ClearStateLocked();
  }
  Cleared();
  return true;
}

void ForceState(uint32_t State) {
  std::lock_guard<std::mutex> lock(gStateLock);
  EndFakeSleepLocked();
  gClaim = 0;
  sMivarState.State = State;
}

void EnterFakeSleep(void) {
  std::lock_guard<std::mutex> lock(gStateLock);
  if (!gFakeSleep) {
    gFakeSleep = true;
    gDisplacedState = sMivarState.State;
    gDisplacedClaim = gClaim;
  }
  gClaim = 0;
  sMivarState.State = THREAD_BUSY;
}

bool EndFakeSleep(void) {
  {
    std::lock_guard<std::mutex> lock(gStateLock);
    if (!gFakeSleep) return false;
    if (gDisplacedState != 0) {
      sMivarState.State = gDisplacedState;
      gClaim = gDisplacedClaim;
      EndFakeSleepLocked();
      return true;
    }
    ClearStateLocked();
  }
  Cleared();
  return true;
}

bool RequesterHoldsEngine(uint32_t Source) {
  std::lock_guard<std::mutex> lock(gStateLock);
  const bool held = gClaim != 0 || (gFakeSleep && gDisplacedClaim != 0);
  return held && sMivarState.Source == Source;
}

void ClearState(void) {
  {
    std::lock_guard<std::mutex> lock(gStateLock);
    ClearStateLocked();
  }
  Cleared();
}

void DeferCalibrationReset(uint32_t Register) {
  NoteDeferredReset(Register);
  // The engine may have gone idle before the reset was noted.
  if (sMivarState.State == 0) TakeDeferredReset();
}

uint32_t DeferredCalibrationReset(void) { return gDeferredReset.load(); }

int RebootSystem(void) {
  MivarMessage m;
  std::memset(&m, 0, sizeof(m));
  m.Type = 1;
  m.Data.Cmd = SYSTEM_REBOOT;
  int rc = MivarPostToEngine(m);
  if (rc != 0) MIVAR_ERR("Error in Sending Msg System Reboot......");
  return rc;
}
