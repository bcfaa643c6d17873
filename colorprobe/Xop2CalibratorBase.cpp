// Base of the calibrator classes.
#include "Xop2CalibratorBase.h"

CXop2CalibratorBase::CXop2CalibratorBase() = default;
CXop2CalibratorBase::~CXop2CalibratorBase() = default;
