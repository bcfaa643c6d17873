// The LUT download job: a preset's tables asked of the scaler, taken packet by
// packet and written out as text files.
#pragma once

#include <cstdint>

#include "MIVArLUTJobs.h"

// ---- Download ----

// UserResponse := 1. Stick job: asks with OSD 5 (answer other than 0:
// IGNORE). Web and USB device link: one entry, the active preset with its
// stored name, slot 1. 0, IGNORE or -1.
int InitiateLUTDownloadProcess(void);
// Downloads every entry and writes its files. 0, or -1 when a send failed, the
// scaler stopped answering within the bounds above, or a file could not be
// written.
int ProcessLUTDownload(void);

// Counts of the preset downloaded last (for tests and the log).
struct LutDownloadCounters {
  int stored;    // packets stored
  int repeated;  // packets dropped as a repeat of one already stored
  int stray;     // packets that came while no download was open
  int acks;      // acknowledges 1
  int nacks;     // acknowledges 0
};
LutDownloadCounters GetLutDownloadCounters(void);
