// The engine state is claimed in one step: of threads that find the engine
// idle at the same moment, exactly one takes it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "MIVArEngine.h"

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

}  // namespace
