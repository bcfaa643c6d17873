// Jobs the engine starts whose modules are not part of this build yet: the
// firmware update (its validation), the calibration dispatcher, the certificate
// installation and the USB device link. Each refuses with a failure, so nothing
// built on them can pass as done; each goes when its module lands.
#include "MIVArDebug.h"
#include "MIVArEngineLoop.h"
#include "MIVArUSBDetect.h"

int ValidateWebFWUpgrade(ProcessData, int) {
  MIVAR_ERR("firmware update is not available %s\n", "ValidateWebFWUpgrade");
  return -1;
}

int InstallCertificateHandler(ProcessData) {
  MIVAR_ERR("certificate installation is not available %s\n", "InstallCertificateHandler");
  return -1;
}

int UpdateOstrelFW(void) {
  MIVAR_ERR("firmware update is not available %s\n", "UpdateOstrelFW");
  return -1;
}

int InitUsbHost(void) {
  MIVAR_ERR("USB device link is not available %s\n", "InitUsbHost");
  return -1;
}

int FlashFirmware(ProcessData*, UINT8* ErrCode) {
  if (ErrCode) *ErrCode = 0;
  MIVAR_ERR("firmware update is not available %s\n", "FlashFirmware");
  return -1;
}

int ProcessCalibration(ProcessData) {
  MIVAR_ERR("calibration is not available %s\n", "ProcessCalibration");
  return -1;
}
