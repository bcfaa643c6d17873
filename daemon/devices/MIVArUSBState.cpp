// The USB state shared by the detection thread, the jobs and the receiver.
#include "MIVArCalibration.h"
#include "MIVArUSBDetect.h"

// Holds the USB records the threads share; the functions below read or change sUsbStatus under
// gmUsbStatusLock, one short lock per call, so a test followed by a set is two separate steps.
UsbStatus sUsbStatus = {0, -1, 0};
std::mutex gmUsbStatusLock;
InstallCertificateInfo sInstallCertificateInfo = {{0}, {{-1}, {-1}}};
CalibrationInfo sCalibrationInfo = {{0}, {0}, {0}, {-1}, {-1}};
std::atomic<int> CalibrationDevice{INVALID_DEVICE};
std::atomic<int> InActiveBus{-1};

bool MivarUsbStickInUse(void) {
  std::lock_guard<std::mutex> lock(gmUsbStatusLock);
  // Just the value 1 counts as in use here, while UsbInUse hands back the raw number.
  return sUsbStatus.InUse == 1;
}

void MivarUsbMarkStickFree(void) {
  std::lock_guard<std::mutex> lock(gmUsbStatusLock);
  sUsbStatus.InUse = 0;
}

int UsbInUse(void) {
  std::lock_guard<std::mutex> lock(gmUsbStatusLock);
  return sUsbStatus.InUse;
}

void SetUsbPortInfo(int BusNumber, int DeviceType) {
  std::lock_guard<std::mutex> lock(gmUsbStatusLock);
  sUsbStatus.BusNumber = BusNumber;
  sUsbStatus.DeviceType = DeviceType;
}

void SetUsbStatus(int, int InUse) {
  std::lock_guard<std::mutex> lock(gmUsbStatusLock);
  sUsbStatus.InUse = InUse;
}
