// The calibration job's working record.
#include "MIVArCalibrationState.h"

#include "MIVArCalibration.h"

CalibrationParams sCalibrationParams = {0, 0xFF, {}};
