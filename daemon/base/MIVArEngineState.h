// The engine state: whether a job runs and whom to answer, the claims on it
// and the job slot (MIVArEngineState.cpp).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

constexpr size_t MIVAR_PATH_NAME_LEN = 256;

// The engine thread, the receiver and the job threads all read and write the
// three numbers, so they are atomics; PathName is written before a job's
// thread starts and read by that job.
typedef struct __MivarState {
  std::atomic<uint32_t> Source;  // requester of the current job (REQUEST_SOURCE)
  std::atomic<uint32_t> State;   // 0 idle
  std::atomic<uint32_t> Type;    // FW_UPDATE_PREFERENCE during a firmware update
  char PathName[MIVAR_PATH_NAME_LEN];
} MivarState;

extern MivarState sMivarState;

// Idle with no requester, leaving the status row alone (ClearState writes it).
inline void ResetMivarStateRecord(void) {
  sMivarState.Source = 0;
  sMivarState.State = 0;
  sMivarState.Type = 0;
  sMivarState.PathName[0] = '\0';
}

// Engine idle: Type, Source and State 0, PathName empty, status row 0 written 0.
void ClearState(void);

// What the store does each time the engine goes idle (its status row written
// 0, no group report awaited). The store sits above this folder, so the state
// cannot call it by name: the store installs its hook where it makes the
// status table (CreateStatusDB, which the engine's start-up runs before any
// message is taken, and which every program or test that keeps a status row
// runs too). An engine that goes idle with no hook installed says so once,
// loudly. One hook, installed once: a second install replaces it.
typedef void (*MivarEngineIdleHook)(void);
void MivarSetEngineIdleHook(MivarEngineIdleHook Hook);

// Moves the engine state from idle (0) to State in one atomic step, so two
// threads that find the engine idle cannot both claim it. False when it was
// not idle (nothing changed).
bool ClaimState(uint32_t State);
// The same, handing out the claim: ReleaseState(claim) clears the state only
// while that claim still holds it, so a job whose state was cleared for it (a
// removal, a forced sleep) cannot clear the state of whoever claimed next.
typedef uint64_t MivarStateClaim;
bool ClaimState(uint32_t State, MivarStateClaim* Claim);
// ClearState when Claim still holds the state; false (nothing changed) else.
bool ReleaseState(MivarStateClaim Claim);
// The scaler's own states (its factory reset) are set whatever holds the
// engine: they end any claim.
void ForceState(uint32_t State);
// The scaler's fake sleep: THREAD_BUSY over whatever holds the engine, which
// it keeps (its state and claim; the requester and job kind stay recorded,
// so a running job's reply still reaches its requester). A second fake sleep
// keeps what the first displaced.
void EnterFakeSleep(void);
// The wake from a fake sleep: clears only the fake sleep's own THREAD_BUSY.
// What it displaced holds the engine again; when that was nothing (or it
// ended meanwhile) the engine is idle. A wake without a fake sleep changes
// nothing. True when a fake sleep ended.
bool EndFakeSleep(void);
// Whether a claim of requester Source holds the engine (also while a fake
// sleep keeps it displaced).
bool RequesterHoldsEngine(uint32_t Source);
// A calibration reset the scaler announced while the engine was busy: taken
// once the engine is idle again (the state then claimed for it and the
// groups re-read). 19 (factory calibration) outweighs 20 (last calibration).
void DeferCalibrationReset(uint32_t Register);
// The deferred reset, if any (0 none); for tests.
uint32_t DeferredCalibrationReset(void);

// The job slot: one job at a time. A binary semaphore with one permit: taking
// succeeds only when it is free, and giving it back when it is already free
// leaves it free; the thread that gives it back need not be the one that took it.
class MivarJobSlot {
 public:
  bool TryTake();
  // The same, handing out the taking's ticket: Give(ticket) frees the slot
  // only while that taking still holds it, so a job whose slot was already
  // given back for it (a forced sleep) cannot free the slot of the next job.
  bool TryTake(uint64_t* ticket);
  void Give();
  void Give(uint64_t ticket);
  bool IsFree();

 private:
  std::mutex lock_;
  bool taken_ = false;
  uint64_t ticket_ = 0;
};

extern MivarJobSlot gmMivarLock;
// A job's start: takes the job slot, then claims the engine state State.
// False, with nothing taken, when either is held (logged with the job's Name).
bool TakeJobSlotAndState(uint32_t State, const char* Name, uint64_t* Ticket, MivarStateClaim* Claim);

// Posts SYSTEM_REBOOT to the inbox. The post result.
int RebootSystem(void);
