// The toolkit's version text.
#include "i1d3ApiInternal.h"

#include <cstring>

// Keeps the version text and hands it out, copying it with its terminator when asked.
const char i1d3ToolkitVersion[] = "i1d3 Toolkit 1.1.1.2 08Jun12";

extern "C" const char* i1d3GetToolkitVersion(char* buffer) {
  if (buffer) std::memcpy(buffer, i1d3ToolkitVersion, sizeof i1d3ToolkitVersion);
  return i1d3ToolkitVersion;
}
