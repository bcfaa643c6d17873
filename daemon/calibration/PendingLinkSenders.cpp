// Temporary placeholders for operations owned by modules not yet in the tree
// (instruments, measurement sequences).
// Each reports failure so nothing built on them can pass as done. Remove each
// one when its module lands.
#include <cstdio>

#include "MIVArCalibPeers.h"

int DisplayAndMeasure(UINT8, UINT8, UINT8, XYZ*, int) {
  printf("DisplayAndMeasure: instruments not available\n");
  return -1;
}
