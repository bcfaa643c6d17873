// Internals of the flat API shared by its modules: the device list, the handle
// look-up and the mappings between API values and the calibrator's values.
#pragma once

#include "Xop2i1d3Calibrator.h"
#include "i1d3Api.h"

measure_mode i1d3MeasMode2Xop2MeasMode(i1d3MeasMode_t mode);
i1d3MeasMode_t Xop2MeasMode2i1d3MeasMode(measure_mode mode);
luminance_units i1d3LumUnits2Xop2LumUnits(i1d3LumUnits_t units);
i1d3LumUnits_t Xop2LumUnits2i1d3LumUnits(luminance_units units);
unsigned char i1d3LEDControl2Xop2LEDControl(i1d3LED_Control mode);
i1d3LED_Control Xop2LEDControl2i1d3LEDControl(unsigned char mode);
i1d3Status_t xop2Err2ApiErr(long status);

// The calibrator behind a handle, or null when the handle is not in the device
// list (never enumerated, or invalidated by i1d3Destroy).
CXop2i1d3Calibrator* i1d3LookUp(i1d3Handle handle);

extern const char i1d3ToolkitVersion[];
extern const unsigned short i1d3_vid;
extern const unsigned short i1d3_pid;
