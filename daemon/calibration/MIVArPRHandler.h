// The PhotoResearch spectroradiometer driver, over the shared serial port.
#pragma once

#include "MIVArColorimeterHandler.h"

// ---- PhotoResearch spectroradiometer on "/dev/ttyACM%d" (115200 8N1) ----
int InitPRDevice(void);
int MeasureColorPatchsPR(XYZ* pXYZ, int Average);
int ClosePRDevice(void);
// Parses "status,n,X,Y,Z" with values like "1.5e2": 0, or -1 when refused.
int GetXYZfromMeasurementString(const char* Reply, XYZ* pXYZ);
// Mantissa times ten to the exponent after the letter e; no e: the mantissa; "": 0.
double CalculateExpo(const char* Text);
