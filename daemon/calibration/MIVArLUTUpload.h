// The LUT upload job: a pre-LUT, a post-LUT and a matrix per preset, compressed
// and sent to the scaler with the preset's record.
#pragma once

#include <cstdint>

#include "MIVArLUTJobs.h"

// ---- Upload ----

// Stick job: asks with OSD 4 (answer other than 0: IGNORE). Web and USB device
// link: one entry, the active preset, slot 1. 0, IGNORE, or -1 when the active
// preset cannot be read.
int InitiateLUTUploadProcess(void);
// Uploads every entry. -1 when there is nothing to upload; IGNORE after a file
// failure (OSD 28 or 29 shown); otherwise the first failing upload's result.
int GetRawLutAndProcessLutUpload(void);
// Compresses and sends one raw set (RAW_LUT_TABLES x 1024) and its nine-value
// matrix for the working preset. 0 (also when the scaler's report did not
// come), -1 for a refused OSD or send, or the codec's status.
int ProcessLUTUpload(uint16_t* RawLut, uint16_t* Matrix);
// Fills the working preset of entry Index (the stick file's entry, or the
// active preset's row of the colour-space table).
void UpdateColorSpacePresetDetails(int Index);
// Reads entry Index's pre-LUT, post-LUT and matrix files, stopping at the
// first failure: 0 or the reader's status.
int UpdateRawLutFromFile(uint16_t* RawLut, uint16_t* Matrix, int Index);
// Copies the USB device link's tables and matrix. 0.
int UpdateRawLutFromUsbHost(uint16_t* RawLut, uint16_t* Matrix);
