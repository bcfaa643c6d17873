// The engine state is claimed in one step: of threads that find the engine
// idle at the same moment, exactly one takes it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <sys/ipc.h>
#include <sys/msg.h>

#include "MIVArDBHandler.h"
#include "MIVArEngineRecords.h"
#include "MIVArEngine.h"
#include "MIVArRegisterModel.h"
#include "TempRoot.h"
#include "daemon/base/MIVArMsgQueueHandler.h"

namespace {

TEST(EngineState, OneOfManyClaimsWins) {
  for (int round = 0; round < 50; ++round) {
    sMivarState.State = 0;
    std::atomic<bool> go{false};
    std::atomic<int> won{0};
    std::atomic<uint32_t> winner{0};
    std::vector<std::thread> threads;
    for (uint32_t i = 1; i <= 8; ++i)
      threads.emplace_back([&, i] {
        while (!go) std::this_thread::yield();
        if (ClaimState(i)) {
          ++won;
          winner = i;
        }
      });
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(won, 1);
    EXPECT_EQ(sMivarState.State, winner.load());
  }
  EXPECT_FALSE(ClaimState(THREAD_BUSY));  // not idle: nothing changes
  EXPECT_NE(sMivarState.State, static_cast<uint32_t>(THREAD_BUSY));
  sMivarState.State = 0;
}

bool TakeInbox(MivarMessage* out) {
  if (MivarEngineMessageQueueCreate(MSG_QUEUE_MIVAR_APP) != 0) return false;
  MivarQueueMessage qm;
  if (msgrcv(MivarQueueId(MSG_QUEUE_MIVAR_APP), &qm, MIVAR_QUEUE_TEXT_LEN, 0, IPC_NOWAIT | MSG_NOERROR) < 0)
    return false;
  DecodeMivarMessage(qm, out);
  return true;
}

class StateClaims : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateStatusDB(), 0);
    ClearState();
    MivarMessage stale;
    while (TakeInbox(&stale)) {}
  }
  void TearDown() override { ClearState(); }
  mivartest::TempRoot root_;
};

// A job gives back only its own claim: once its state was cleared for it
// (a removal, a forced sleep) and claimed by the next, its release is void.
TEST_F(StateClaims, AReleaseGivesBackOnlyItsOwnClaim) {
  MivarStateClaim job = 0, next = 0;
  ASSERT_TRUE(ClaimState(PROCESS_CALIBRATION, &job));
  EXPECT_FALSE(ClaimState(THREAD_BUSY, &next));
  ClearState();  // the removal of the job's stick
  ASSERT_TRUE(ClaimState(THREAD_BUSY, &next));
  EXPECT_NE(job, next);
  EXPECT_FALSE(ReleaseState(job));
  EXPECT_EQ(sMivarState.State, static_cast<uint32_t>(THREAD_BUSY));
  EXPECT_TRUE(ReleaseState(next));
  EXPECT_EQ(sMivarState.State, 0u);
  EXPECT_FALSE(ReleaseState(next)) << "given back once";
  EXPECT_FALSE(ReleaseState(0));

  // The scaler's own states end whatever claim held the engine.
  ASSERT_TRUE(ClaimState(PROCESS_CALIBRATION, &job));
  ForceState(PROCESS_FACTORY_RESET);
  EXPECT_FALSE(ReleaseState(job));
  EXPECT_EQ(sMivarState.State, static_cast<uint32_t>(PROCESS_FACTORY_RESET));
}

// A calibration reset announced while the engine is busy waits for the
// engine to go idle; then it claims the state for itself and reaches the
// engine, which re-reads the groups and clears it.
TEST_F(StateClaims, ACalibrationResetWaitsForTheEngineToBeIdle) {
  struct Case {
    std::vector<uint32_t> notified;
    uint32_t taken;
  } cases[] = {
      {{RESET_LAST_CALIBRATION}, RESET_LAST_CALIBRATION},
      {{RESET_FACTORY_CALIBRATION}, RESET_FACTORY_CALIBRATION},
      {{RESET_LAST_CALIBRATION, RESET_FACTORY_CALIBRATION}, RESET_FACTORY_CALIBRATION},
      {{RESET_FACTORY_CALIBRATION, RESET_LAST_CALIBRATION}, RESET_FACTORY_CALIBRATION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notified.size() * 100 + c.taken);
    MivarStateClaim job = 0;
    ASSERT_TRUE(ClaimState(FWU_USB, &job));
    for (uint32_t r : c.notified) DeferCalibrationReset(r);
    MivarMessage m;
    EXPECT_FALSE(TakeInbox(&m)) << "nothing reaches the engine while the job runs";
    EXPECT_EQ(sMivarState.State, static_cast<uint32_t>(FWU_USB));
    EXPECT_EQ(DeferredCalibrationReset(), c.taken);

    ASSERT_TRUE(ReleaseState(job));
    EXPECT_EQ(sMivarState.State, c.taken) << "claimed for the reset at once";
    EXPECT_EQ(DeferredCalibrationReset(), 0u);
    ASSERT_TRUE(TakeInbox(&m));
    EXPECT_EQ(m.Data.Cmd, RESET_GROUP_CMD);
    EXPECT_FALSE(TakeInbox(&m)) << "one message";
    ClearState();
  }
  // Noted while idle: taken at once.
  DeferCalibrationReset(RESET_LAST_CALIBRATION);
  EXPECT_EQ(sMivarState.State, static_cast<uint32_t>(RESET_LAST_CALIBRATION));
  MivarMessage m;
  EXPECT_TRUE(TakeInbox(&m));
}

// The engine's reset road runs only with the state the notification claimed
// for it: a late message leaves a job's state alone.
TEST_F(StateClaims, TheResetRoadLeavesAnotherClaimAlone) {
  ASSERT_EQ(CreateWebDB(), 0);
  MivarStateClaim job = 0;
  ASSERT_TRUE(ClaimState(PROCESS_CALIBRATION, &job));
  MivarMessage m;
  std::memset(&m, 0, sizeof m);
  m.Type = 1;
  m.Data.Cmd = RESET_GROUP_CMD;
  m.Data.Source = TESMAR;
  ASSERT_EQ(ProcessMivarEngineMessage(&m), 0);
  EXPECT_EQ(sMivarState.State, static_cast<uint32_t>(PROCESS_CALIBRATION));
  EXPECT_TRUE(ReleaseState(job));
}

}  // namespace
