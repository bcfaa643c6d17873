// The Konica/Minolta CA-310 driver, over the shared serial port.
#pragma once

#include "MIVArColorimeterHandler.h"

// ---- Konica/Minolta CA-310 on "/dev/ttyUSB%d" (38400 7E2) ----
int InitCA310Device(void);
int MeasureColorPatchsCA310(XYZ* pXYZ, int Average);
int CloseCA310Device(void);
// Parses "OK00,P1,X;Y;Z": 0, or -1 when a field is missing or not a number.
int GetXYZfromCA310String(const char* Reply, XYZ* pXYZ);
