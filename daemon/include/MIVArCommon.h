// The daemon's common declarations: requesters and the register model.
#pragma once

#include "MIVArTypes.h"

#include "MIVArRegisterModel.h"

// CALIB_PROCESS_TYPE: the job logged with register CALIBRATION_PROCESS_STATUS
// after it succeeded.
enum {
  FACTORY_CALIB = 0,
  BREVIK_CALIB = 1,
  STANDARD_CALIB = 2,
  LUT_UPLOAD = 3,
  LUT_DOWNLOAD = 4,
  THIRD_PARTY_CALIB = 5,
};
typedef int CALIB_PROCESS_TYPE;
