// tesmar-flasher: the stand-in scaler-flashing program. It reads one hand-off
// record from ROOT/tmp/pipe (ROOT from MIVAR_ROOT), prints its fields as
// "field=value" lines and every broken rule as a "violation:" line.
//   tesmar-flasher [TIMEOUT_MS]
// Exit status: 0 a valid record, 1 a record with violations, 2 no record in time.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/paths.h"
#include "tesmarflasher/PipeRecord.h"

int main(int argc, char** argv) {
  int timeoutMs = argc > 1 ? std::atoi(argv[1]) : 10000;
  std::vector<uint8_t> bytes;
  if (!tesmarflasher::ReadRecord(platform::RootedPath(tesmarflasher::kFifo), timeoutMs, &bytes)) {
    std::printf("violation: no record\n");
    return 2;
  }
  tesmarflasher::PipeRecord rec;
  std::vector<std::string> violations;
  if (tesmarflasher::Decode(bytes, &rec, &violations)) {
    tesmarflasher::CheckImage(rec, platform::Root(), &violations);
    std::fputs(tesmarflasher::Describe(rec).c_str(), stdout);
  }
  for (const std::string& v : violations) std::printf("violation: %s\n", v.c_str());
  return violations.empty() ? 0 : 1;
}
