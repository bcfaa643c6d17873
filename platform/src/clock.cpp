// The scaled clock: one place for every sleep and deadline of the daemon.
#include "platform/clock.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/paths.h"

namespace platform {
namespace {

// The scale and what it was made from. Like the root, every call compares
// the variables with what it was made from and follows a change: another copy
// of this layer may have been told of a change this one was not.
std::mutex gScaleLock;
bool gScaleLoaded = false;
bool gScaleRooted = false;
std::string gScaleText;  // MIVAR_TIME_SCALE as last read ("" when unset)
double gScale = 1.0;

double ParseScale(bool rooted, const std::string& text) {
  double scale = 1.0;
  if (rooted && !text.empty()) {
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() && v > 0.0) scale = v;
  }
  return scale;
}

double FollowScale(bool always) {
  const bool rooted = IsRooted();
  std::lock_guard<std::mutex> lock(gScaleLock);
  const char* env = std::getenv("MIVAR_TIME_SCALE");
  if (!env) env = "";
  if (always || !gScaleLoaded || rooted != gScaleRooted || gScaleText != env) {
    gScaleText = env;
    gScaleRooted = rooted;
    gScale = ParseScale(rooted, gScaleText);
    gScaleLoaded = true;
  }
  return gScale;
}

}  // namespace

void ReloadClockEnvironment() { FollowScale(true); }

double TimeScale() { return FollowScale(false); }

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
