// The Klein K-10-A driver, through KClmtr.
#pragma once

#include "MIVArColorimeterHandler.h"

// ---- Klein K-10-A through KClmtr ----
int MeasureColorPatchsKlein(XYZ* pXYZ, int Average);

// The Klein probe on the serial adapter: 0 when a K-10-A answers.
int InitKleinDevice(void);
int CloseKleinDevice(void);
