// Shared helpers of the colorimeter library tests.
#pragma once

#include <stdlib.h>

#include <string>

#include "platform/clock.h"
#include "platform/paths.h"

namespace probetest {

// Runs the platform clock scaled (as under a simulated root), so the library's
// EEPROM pauses stay in proportion but short.
class ScaledClock {
 public:
  explicit ScaledClock(double scale) {
    char tmpl[] = "/tmp/probe-root-XXXXXX";
    root_ = mkdtemp(tmpl) ? tmpl : "/tmp";
    setenv("MIVAR_ROOT", root_.c_str(), 1);
    setenv("MIVAR_TIME_SCALE", std::to_string(scale).c_str(), 1);
    platform::ReloadEnvironment();
  }
  ~ScaledClock() {
    unsetenv("MIVAR_ROOT");
    unsetenv("MIVAR_TIME_SCALE");
    platform::ReloadEnvironment();
    rmdir(root_.c_str());
  }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

}  // namespace probetest
