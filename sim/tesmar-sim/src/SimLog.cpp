// The simulator's violation log.
#include "tesmarsim/SimLog.h"

namespace tesmarsim {

// Scaler and TesmarApp call this with their own mutex held, so nothing in here may call back into
// them.
void SimLog::Violation(std::string text) {
  std::lock_guard<std::mutex> lock(mu_);
  violations_.push_back(std::move(text));
}

std::vector<std::string> SimLog::Violations() const {
  std::lock_guard<std::mutex> lock(mu_);
  return violations_;
}

size_t SimLog::Count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return violations_.size();
}

void SimLog::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  violations_.clear();
}

}  // namespace tesmarsim
