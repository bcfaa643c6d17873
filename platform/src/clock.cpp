// The scaled clock: one place for every sleep and deadline of the daemon.
#include "platform/clock.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/paths.h"

namespace platform {
namespace {

// The scale and what it was read from (like the root, every call looks at
// the variables again: another copy of this layer may have been told of a
// change this one was not).
std::mutex gScaleLock;
double gScale = 0.0;  // 0: not yet read
std::string gScaleText, gScaleRoot;

double ParseScale(const std::string& root, const std::string& text) {
  double scale = 1.0;
  if (!root.empty() && !text.empty()) {
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() && v > 0.0) scale = v;
  }
  return scale;
}

double ReadScale(bool always) {
  const std::string root = Root();
  const char* env = std::getenv("MIVAR_TIME_SCALE");
  const std::string text = env ? env : "";
  std::lock_guard<std::mutex> lock(gScaleLock);
  if (always || gScale == 0.0 || text != gScaleText || root != gScaleRoot) {
    gScale = ParseScale(root, text);
    gScaleText = text;
    gScaleRoot = root;
  }
  return gScale;
}

}  // namespace

void ReloadClockEnvironment() { ReadScale(true); }

double TimeScale() { return ReadScale(false); }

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
