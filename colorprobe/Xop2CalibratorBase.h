// Base of the calibrator classes: a HID device; adds nothing of its own.
#pragma once

#include "HaldenHIDDevice.h"

class CXop2CalibratorBase : public CHaldenHIDDevice {
 public:
  CXop2CalibratorBase();
  ~CXop2CalibratorBase() override;
};
