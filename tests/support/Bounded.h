// A bound on a step of a test that would otherwise hang until ctest's time-out
// when the product is at fault (a statement on a planted endless view that is
// never stopped). The step runs on the test's own thread, so its expectations
// report as usual; a watchdog ends the whole test binary, saying which step
// ran past its bound, once the bound has passed without the step returning.
// (A step stuck inside the product cannot be abandoned: its thread still
// holds the fixture.)
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace mivartest {

template <class Step>
void WithinBound(std::chrono::seconds bound, const std::string& what, Step&& step) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mu);
    if (cv.wait_for(lock, bound, [&] { return done; })) return;
    std::fprintf(stderr, "FAILED: %s ran past its bound of %lld s\n", what.c_str(),
                 static_cast<long long>(bound.count()));
    std::fflush(stderr);
    std::fflush(stdout);
    std::_Exit(1);
  });
  std::forward<Step>(step)();
  {
    std::lock_guard<std::mutex> lock(mu);
    done = true;
  }
  cv.notify_one();
  watchdog.join();
}

}  // namespace mivartest
