// Temporary placeholders for operations owned by modules not yet in the tree
// (instruments, measurement sequences, the stick remount, the download
// archive, the LUT folder check of the file utilities).
// Each reports failure so nothing built on them can pass as done. Remove each
// one when its module lands.
#include <cstdio>

#include "MIVArCalibPeers.h"

int DisplayAndMeasure(UINT8, UINT8, UINT8, XYZ*, int) {
  printf("DisplayAndMeasure: instruments not available\n");
  return -1;
}

int AverageDisplayPattern(UINT8, int, XYZ*) {
  printf("AverageDisplayPattern: measurement sequences not available\n");
  return -1;
}

int syncUSB(void) {
  printf("syncUSB: USB detection not available\n");
  return -1;
}

int CompressDownloadedFile(const char*) {
  printf("CompressDownloadedFile: download archive not available\n");
  return -1;
}

int CheckLutFolder(const char*, int* PresetNum) {
  printf("CheckLutFolder: LUT folder check not available\n");
  if (PresetNum) *PresetNum = -1;
  return -1;
}
