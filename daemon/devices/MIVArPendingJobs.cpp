// Jobs the engine starts whose modules are not part of this build yet: the
// calibration flows with their scaler mode query. Each refuses with a
// failure, so nothing built on them can pass as done; each goes when its
// module lands.
#include "MIVArCalibration.h"
#include "MIVArDebug.h"
#include "MIVArEngineLoop.h"
#include "MIVArMsgQueueHandler.h"
#include "MIVArRegisterModel.h"
#include "MIVArUSBDetect.h"

int ProcessCalibration(ProcessData data) {
  MIVAR_ERR("calibration is not available %s\n", "ProcessCalibration");
  // The USB device link waits for the job's end: tell it the job failed.
  if (data.Source == USB_HOST) SendStatusMessagetoRequester(USB_HOST, MivarBusyReply());
  return -1;
}

int ReadCalibrationModeFromTesmar(void) {
  MIVAR_ERR("calibration is not available %s\n", "ReadCalibrationModeFromTesmar");
  return -1;
}
