// The scaler link's acknowledge check: what the scaler answers to a command
// (the 8-byte acknowledge with its re-reads, reopen and resend, the flash id
// answer with its echo and checksum). The bus is a FIFO holding the input:
// the command exchange reads its answers from it, and what it writes lands
// behind them. A reopen finds no bus under the temporary root and fails, as
// a lost bus does.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "FuzzInput.h"
#include "TesmarGprobeCmd.h"
#include "platform/paths.h"

namespace {
std::string gFifo;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzUseScaledClock();
  platform::ReloadEnvironment();
  gFifo = platform::RootedPath("/fuzz-bus");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  FuzzInput in(data, size);
  const uint8_t command = in.Byte() % 6;
  const std::string answers = in.RestBytes();
  unlink(gFifo.c_str());
  if (mkfifo(gFifo.c_str(), 0600) != 0) return 0;
  const int fd = open(gFifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  if (!answers.empty() && write(fd, answers.data(), answers.size()) < 0) {
    close(fd);
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(gmI2CMutex);
    TesmarCommFd = fd;
  }
  UINT16 id = 0;
  static const UINT8 block[GPROBE_FASTFLASH_BLOCK] = {1, 2, 3};
  switch (command) {
    case 0: GprobeRegisterWrite(0x1234, 0x5678); break;
    case 1: GprobeFlashID(&id); break;
    case 2: GprobeReset(1); break;
    case 3: GprobeFastFlashWrite(0x10000, sizeof block, block); break;
    case 4: GprobeFlashErase(3); break;
    default: {
      const UINT8 app[] = {6, GPROBE_CMD_APPLICATION, 1, 2, 3};
      GprobeCmd(app, sizeof app, GPROBE_WAIT_DEFAULT_US);
      break;
    }
  }
  // A failed reopen has closed the descriptor already.
  std::lock_guard<std::mutex> lock(gmI2CMutex);
  if (TesmarCommFd == fd) close(fd);
  TesmarCommFd = -1;
  return 0;
}
