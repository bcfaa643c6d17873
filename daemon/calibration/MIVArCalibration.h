// The calibration state the jobs, USB detection and the USB device link share
// (the records: MIVArCalibrationRecords.h).
#pragma once

#include "MIVArCalibrationRecords.h"

extern CalibrationInfo sCalibrationInfo;

// Nothing found: no BrevikCal file, no instrument.
inline void ResetCalibrationInfo(void) {
  sCalibrationInfo.BrevikCalFound = 0;
  sCalibrationInfo.ColorimeterFound = 0;
  sCalibrationInfo.ValidatedXML = 0;
  sCalibrationInfo.BrevikCalPort = -1;
  sCalibrationInfo.ColorimeterPort = -1;
}

// The calibration job and the USB device link both ask for the mode: the
// record is written and read under gmTesmarResponseCondLock (the answer's
// lock), through ReadCalibrationModeFromTesmar and TesmarCalibrationMode.
extern TesmarCalibrationInfo sTesmarCalibrationInfo;
// Asks the scaler for its calibration mode into
// sTesmarCalibrationInfo.CalibrationMode (and *Mode when given, the mode this
// request got). 0, or -1 when the request failed.
int ReadCalibrationModeFromTesmar(uint8_t* Mode = nullptr);
// The mode last read.
uint8_t TesmarCalibrationMode(void);
