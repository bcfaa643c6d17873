// The firmware update's validation and the job's body, whose module is not
// part of this build yet: each refuses with a failure, so nothing built on them
// can pass as done; they go when the module lands.
#include "MIVArDebug.h"
#include "MIVArEngineLoop.h"
#include "MIVArUSBDetect.h"

int ValidateWebFWUpgrade(ProcessData, int) {
  MIVAR_ERR("firmware update is not available %s\n", "ValidateWebFWUpgrade");
  return -1;
}

int FlashFirmware(ProcessData*, UINT8* ErrCode) {
  if (ErrCode) *ErrCode = 0;
  MIVAR_ERR("firmware update is not available %s\n", "FlashFirmware");
  return -1;
}
