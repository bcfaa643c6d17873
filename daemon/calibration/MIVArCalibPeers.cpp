// Hooks to the neighbouring modules the calibration calculation and the LUT
// delivery call; each defaults to the named function.
#include "MIVArCalibPeers.h"
#include "MIVArRegisterModel.h"

#include <mutex>

#include "MIVArDBHandler.h"
#include "MIVArUSBState.h"
#include "TesmarConfig.h"

namespace {
constexpr int kMonitorInfoGroup = 9;
}

int ReadMonitorSerialNumber(char* Out, size_t Size) {
  if (Out == nullptr || Size == 0) return -1;
  // Ends the string before the lookup, so a lookup that fails without writing leaves an empty
  // string in Out rather than stale bytes.
  Out[0] = '\0';
  return RetrieveMivarSettingsDB(INFO_SERIAL_NUMBER, kMonitorInfoGroup, Out, Size) == 0 ? 0 : -1;
}

int StickBusNumber(void) {
  // The lock covers only the read. The number is a snapshot, and the stick may be gone by the time
  // the caller uses it.
  std::lock_guard<std::mutex> lock(gmUsbStatusLock);
  return sUsbStatus.BusNumber;
}

// The hooks are plain pointers without a lock, so replace them only while no calibration is
// running.
InitCalibrationDeviceFn gInitCalibrationDevice = InitCalibrationDevice;
DisplayAndMeasureFn gDisplayAndMeasure = DisplayAndMeasure;
AverageDisplayPatternFn gAverageDisplayPattern = AverageDisplayPattern;
SyncUsbFn gSyncUSB = syncUSB;
CompressDownloadedFileFn gCompressDownloadedFile = CompressDownloadedFile;
StickBusNumberFn gStickBusNumber = StickBusNumber;
ReadMonitorSerialNumberFn gReadMonitorSerialNumber = ReadMonitorSerialNumber;
CheckLutFolderFn gCheckLutFolder = CheckLutFolder;

// Repeats the initial values above; a new hook must be added in both places.
void ResetCalibPeerHooks(void) {
  gInitCalibrationDevice = InitCalibrationDevice;
  gDisplayAndMeasure = DisplayAndMeasure;
  gAverageDisplayPattern = AverageDisplayPattern;
  gSyncUSB = syncUSB;
  gCompressDownloadedFile = CompressDownloadedFile;
  gStickBusNumber = StickBusNumber;
  gReadMonitorSerialNumber = ReadMonitorSerialNumber;
  gCheckLutFolder = CheckLutFolder;
}
