// The calibration job's working record.
#include "MIVArCalibration.h"

CalibrationParams sCalibrationParams = {0, 0xFF, {}};
