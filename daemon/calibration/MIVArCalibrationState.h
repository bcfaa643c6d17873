// The calibration job's working record, shared by the calibration messages
// and jobs.
#pragma once

#include "MIVArCalibration.h"

extern CalibrationParams sCalibrationParams;
