// Jobs the engine starts whose modules are not part of this build yet: the
// firmware update, the calibration, the certificate installation and the USB
// detection; and the calibration flows' scaler mode query. Each refuses with a
// failure, so nothing built on them can pass as done; each goes when its
// module lands.
#include "MIVArCalibration.h"
#include "MIVArDebug.h"
#include "MIVArEngineLoop.h"
#include "MIVArMsgQueueHandler.h"
#include "MIVArRegisterModel.h"

int FirmwareHandler(ProcessData) {
  MIVAR_ERR("firmware update is not available %s\n", "FirmwareHandler");
  return -1;
}

int ValidateWebFWUpgrade(ProcessData, int) {
  MIVAR_ERR("firmware update is not available %s\n", "ValidateWebFWUpgrade");
  return -1;
}

int CalibrationHandler(ProcessData data) {
  MIVAR_ERR("calibration is not available %s\n", "CalibrationHandler");
  // The USB device link waits for the job's end: tell it the job failed.
  if (data.Source == USB_HOST) SendStatusMessagetoRequester(USB_HOST, MivarBusyReply());
  return -1;
}

TesmarCalibrationInfo sTesmarCalibrationInfo = {0, 0};

int ReadCalibrationModeFromTesmar(void) {
  MIVAR_ERR("calibration is not available %s\n", "ReadCalibrationModeFromTesmar");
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

int MIVArUSBDetect(void) {
  MIVAR_ERR("USB detection is not available %s\n", "MIVArUSBDetect");
  return -1;
}
