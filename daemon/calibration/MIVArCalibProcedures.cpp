// The colorimeter calibration procedures (being built).
#include "MIVArCalibProcedures.h"

int PerformStandardCalibrationAndValidation(void) { return FAILURE; }
int PerformBrevikCalibrationAndValidation(void) { return FAILURE; }
int PerformFactoryCalibrationAndValidation(void) { return FAILURE; }
int PerformThirdPartyCalibrationAndValidation(void) { return FAILURE; }
