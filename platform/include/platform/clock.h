// The daemon's clock. Every sleep, time-out and deadline goes through here.
// Under MIVAR_ROOT, durations are divided by MIVAR_TIME_SCALE so that tests keep
// the system's timing in proportion and run fast; on the monitor the scale is 1.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

using Clock = std::chrono::steady_clock;

// The factor durations are divided by (1.0 unless rooted and MIVAR_TIME_SCALE > 0).
double TimeScale();

// A system duration shrunk by the time scale (never below 1 µs unless zero).
std::chrono::microseconds Scaled(std::chrono::microseconds d);

void SleepFor(std::chrono::microseconds d);
void SleepUs(uint64_t us);
void SleepMs(uint64_t ms);
void SleepS(uint64_t s);

// Now plus the scaled duration, for deadline-based waits.
Clock::time_point DeadlineAfter(std::chrono::microseconds d);

// Condition wait bounded by a scaled duration. Returns pred() at the end.
template <class Pred>
bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::chrono::microseconds d, Pred pred) {
  return cv.wait_until(lock, DeadlineAfter(d), pred);
}

}  // namespace platform
