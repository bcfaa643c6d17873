// LUT and matrix text files, as they come from a stick, the web application
// or the USB device link: the readers must refuse what is not a LUT set
// without reading past their tables.
#include <cstdint>
#include <cstdio>
#include <string>

#include "FuzzInput.h"
#include "MIVArLUTFiles.h"
#include "MIVArLUTHandler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256 * 1024) return 0;  // a LUT set is about 40 KiB of text
  MemFile file(data, size);
  if (!file.Ok()) return 0;

  static uint16_t luts[LUT_COLORS][LUT_TABLE_SIZE];
  ReadLutsFromFile(file.Path(), luts);

  int16_t matrix[9] = {0};
  int16_t count = 0;
  ReadMatrix(file.Path(), matrix, &count);
  return 0;
}
