// The USB state shared by the detection thread, the jobs and the receiver.
#include "MIVArCalibration.h"
#include "MIVArUSBDetect.h"

UsbStatus sUsbStatus = {0, -1, 0};
std::mutex gmUsbStatusLock;
InstallCertificateInfo sInstallCertificateInfo = {0, {-1, -1}};
int CalibrationDevice = INVALID_DEVICE;
int InActiveBus = -1;
CalibrationInfo sCalibrationInfo = {0, 0, 0, 0, -1};

bool MivarUsbStickInUse(void) {
  std::lock_guard<std::mutex> lock(gmUsbStatusLock);
  return sUsbStatus.InUse == 1;
}

void MivarUsbMarkStickFree(void) {
  std::lock_guard<std::mutex> lock(gmUsbStatusLock);
  sUsbStatus.InUse = 0;
}
