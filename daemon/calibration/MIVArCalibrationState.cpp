// The calibration state: what USB detection found (sCalibrationInfo) and the
// calibration job's working record.
#include "MIVArCalibrationState.h"

#include "MIVArCalibration.h"

CalibrationInfo sCalibrationInfo = {{0}, {0}, {0}, {-1}, {-1}};
CalibrationParams sCalibrationParams = {0, 0xFF, {}};
