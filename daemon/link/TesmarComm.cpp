// The scaler bus: opening "/dev/i2c-1" with the scaler selected, closing it,
// and the single read and write transfers. Owns TesmarCommFd and the link lock.
#include "TesmarComm.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include "MIVArDebug.h"
#include "TesmarGprobeCmd.h"
#include "TesmarLinkInternal.h"
#include "platform/clock.h"
#include "platform/i2c.h"

int TesmarCommFd = -1;
// Static storage: never created or destroyed at run time, so a thread blocked on
// it while the link is closed and reopened is always waiting on a live lock.
std::mutex gmI2CMutex;

namespace {

bool gLinkWanted = false;  // under gmI2CMutex

void CloseUnlocked() {
  if (TesmarCommFd >= 0) platform::I2cClose(TesmarCommFd);
  TesmarCommFd = -1;
}

int OpenUnlocked(const char* caller) {
  CloseUnlocked();
  int fd = platform::I2cOpen(TESMAR_I2C_DEVICE);
  if (fd < 0) {
    MIVAR_ERR("Error :%x.....: %s\n", static_cast<unsigned>(ERROR_I2C_OPEN), caller);
    return ERROR_I2C_OPEN;
  }
  if (platform::I2cSetSlave(fd, MIVAR_I2C_ADDR_SCALER) != 0) {
    MIVAR_ERR("Error :%x.....: %s\n", static_cast<unsigned>(ERROR_I2C_IOCTL), caller);
    platform::I2cClose(fd);
    return ERROR_I2C_IOCTL;
  }
  TesmarCommFd = fd;
  return SUCCESS;
}

}  // namespace

int TesmarCommInit(void) {
  std::lock_guard<std::mutex> lock(gmI2CMutex);
  gLinkWanted = true;
  return OpenUnlocked(__func__);
}

int TesmarCommExit(void) {
  std::lock_guard<std::mutex> lock(gmI2CMutex);
  gLinkWanted = false;
  CloseUnlocked();
  return SUCCESS;
}

int TesmarCommReopenUnlocked(void) {
  CloseUnlocked();
  platform::SleepUs(GPROBE_REOPEN_PAUSE_US);
  return OpenUnlocked(__func__);
}

bool TesmarCommWantedUnlocked(void) { return gLinkWanted; }

bool TesmarBusReadUnlocked(UINT8* buffer, int len) {
  if (!buffer || len < 0) return false;
  return platform::I2cRead(TesmarCommFd, buffer, static_cast<size_t>(len)) == len;
}

bool TesmarBusWriteUnlocked(const UINT8* buffer, int len) {
  if (!buffer || len < 0) return false;
  return platform::I2cWrite(TesmarCommFd, buffer, static_cast<size_t>(len)) == len;
}

int TesmarI2CReadUnlocked(UINT8* buffer, int len) {
  if (!TesmarBusReadUnlocked(buffer, len)) {
    MIVAR_ERR("Read Error ....%s\n", "TesmarI2CRead");
    return FAILURE;
  }
  return SUCCESS;
}

int TesmarI2CWriteUnlocked(const UINT8* buffer, int len) {
  if (!TesmarBusWriteUnlocked(buffer, len)) {
    MIVAR_ERR("Write Error %s\n", "TesmarI2CWrite");
    return FAILURE;
  }
  return SUCCESS;
}

int TesmarI2CRead(UINT8* buffer, int len) {
  std::lock_guard<std::mutex> lock(gmI2CMutex);
  return TesmarI2CReadUnlocked(buffer, len);
}

int TesmarI2CWrite(const UINT8* buffer, int len) {
  std::lock_guard<std::mutex> lock(gmI2CMutex);
  return TesmarI2CWriteUnlocked(buffer, len);
}
