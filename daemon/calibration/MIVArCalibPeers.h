// Operations of neighbouring modules (instruments, measurement sequences, USB
// detection, the download archive, the settings store) that the calibration
// calculation and the LUT delivery call. Each is reached through a hook that
// defaults to the named function, so tests can drive these modules against a
// simulated panel and a temporary root.
#pragma once

#include <cstddef>

#include "MIVArCalibration.h"
#include "MIVArStickRemount.h"
#include "MIVArTypes.h"

// Shows patch (R, G, B) and measures it, averaging Average readings. 0 or failure.
int DisplayAndMeasure(UINT8 R, UINT8 G, UINT8 B, XYZ* pXYZ, int Average);
// Shows grey level Level and measures it; the result goes to BasicColors[3].
int AverageDisplayPattern(UINT8 Level, int AveragingRange, XYZ* BasicColors);
// Packs the web download folder under the given base name.
int CompressDownloadedFile(const char* Name);
// The monitor's serial number (register INFO_SERIAL_NUMBER of group 9) from the
// settings database, NUL-terminated into Out. 0 or -1.
// The bus number of the stick in use (BusNumber of sUsbStatus); -1 when none.
int StickBusNumber(void);
int ReadMonitorSerialNumber(char* Out, size_t Size);
// 0 when Folder holds one valid LUT set (pre-LUT, post-LUT and matrix files);
// *PresetNum the preset number their names give (-1 when they disagree). -1 otherwise.
int CheckLutFolder(const char* Folder, int* PresetNum);

// Opens the instrument USB detection found (MIVArColorimeterHandler.h). 0 or -1.
int InitCalibrationDevice(void);

typedef int (*InitCalibrationDeviceFn)(void);
typedef int (*DisplayAndMeasureFn)(UINT8 R, UINT8 G, UINT8 B, XYZ* pXYZ, int Average);
typedef int (*AverageDisplayPatternFn)(UINT8 Level, int AveragingRange, XYZ* BasicColors);
typedef int (*SyncUsbFn)(void);
typedef int (*CompressDownloadedFileFn)(const char* Name);
typedef int (*StickBusNumberFn)(void);
typedef int (*ReadMonitorSerialNumberFn)(char* Out, size_t Size);
typedef int (*CheckLutFolderFn)(const char* Folder, int* PresetNum);

extern InitCalibrationDeviceFn gInitCalibrationDevice;
extern DisplayAndMeasureFn gDisplayAndMeasure;
extern AverageDisplayPatternFn gAverageDisplayPattern;
extern SyncUsbFn gSyncUSB;
extern CompressDownloadedFileFn gCompressDownloadedFile;
extern StickBusNumberFn gStickBusNumber;
extern ReadMonitorSerialNumberFn gReadMonitorSerialNumber;
extern CheckLutFolderFn gCheckLutFolder;

// Puts every hook back to its named function.
void ResetCalibPeerHooks(void);
