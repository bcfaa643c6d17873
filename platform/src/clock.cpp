// The scaled clock: one place for every sleep and deadline of the daemon.
#include "platform/clock.h"

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/paths.h"

namespace platform {
namespace {

std::atomic<double> gScale{0.0};  // 0: not yet read

double ReadScale() {
  double scale = 1.0;
  if (IsRooted()) {
    const char* text = std::getenv("MIVAR_TIME_SCALE");
    if (text && *text) {
      char* end = nullptr;
      double v = std::strtod(text, &end);
      if (end != text && v > 0.0) scale = v;
    }
  }
  return scale;
}

}  // namespace

void ReloadClockEnvironment() { gScale.store(ReadScale()); }

double TimeScale() {
  double s = gScale.load();
  if (s == 0.0) {
    s = ReadScale();
    gScale.store(s);
  }
  return s;
}

std::chrono::microseconds Scaled(std::chrono::microseconds d) {
  if (d.count() <= 0) return std::chrono::microseconds(0);
  double scale = TimeScale();
  if (scale == 1.0) return d;
  auto us = static_cast<long long>(static_cast<double>(d.count()) / scale);
  return std::chrono::microseconds(us < 1 ? 1 : us);
}

void SleepFor(std::chrono::microseconds d) {
  auto s = Scaled(d);
  if (s.count() > 0) std::this_thread::sleep_for(s);
}

void SleepUs(uint64_t us) { SleepFor(std::chrono::microseconds(us)); }
void SleepMs(uint64_t ms) { SleepFor(std::chrono::milliseconds(ms)); }
void SleepS(uint64_t s) { SleepFor(std::chrono::seconds(s)); }

Clock::time_point DeadlineAfter(std::chrono::microseconds d) { return Clock::now() + Scaled(d); }

}  // namespace platform
