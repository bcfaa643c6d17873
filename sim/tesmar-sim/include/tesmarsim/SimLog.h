// What the simulated monitor saw that the link's description forbids (a bad
// frame, a bad checksum, a read at the wrong moment). Tests read it to prove the
// daemon spoke correctly; thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace tesmarsim {

class SimLog {
 public:
  void Violation(std::string text);
  std::vector<std::string> Violations() const;
  size_t Count() const;
  void Clear();

 private:
  mutable std::mutex mu_;
  std::vector<std::string> violations_;
};

}  // namespace tesmarsim
