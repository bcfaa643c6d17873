// Jobs the engine starts whose modules are not part of this build yet: the
// firmware update, the calibration, the certificate installation, the USB
// detection and the USB device link. Each refuses with a failure, so nothing
// built on them can pass as done; each goes when its module lands.
#include "MIVArDebug.h"
#include "MIVArEngineLoop.h"

int FirmwareHandler(ProcessData) {
  MIVAR_ERR("firmware update is not available %s\n", "FirmwareHandler");
  return -1;
}

int ValidateWebFWUpgrade(ProcessData, int) {
  MIVAR_ERR("firmware update is not available %s\n", "ValidateWebFWUpgrade");
  return -1;
}

int CalibrationHandler(ProcessData) {
  MIVAR_ERR("calibration is not available %s\n", "CalibrationHandler");
  return -1;
}

int InstallCertificateHandler(ProcessData) {
  MIVAR_ERR("certificate installation is not available %s\n", "InstallCertificateHandler");
  return -1;
}

int MIVArUSBDetect(void) {
  MIVAR_ERR("USB detection is not available %s\n", "MIVArUSBDetect");
  return -1;
}

int InitUsbHost(void) {
  MIVAR_ERR("USB device link is not available %s\n", "InitUsbHost");
  return -1;
}
