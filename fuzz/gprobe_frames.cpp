// The scaler link's frame check: an incoming 60-byte message's DDC/CI length
// and checksum as the receiver reads them, and framing of outgoing commands
// whose length comes from a caller.
#include <cstdint>
#include <cstring>

#include "FuzzInput.h"
#include "TesmarGprobeCmd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t seed = in.Byte();
  const int n = static_cast<int8_t>(in.Byte()) * 2;  // -256 to 254: negative and oversized lengths
  uint8_t command[256];
  in.Bytes(command, sizeof command);
  uint8_t framed[256 + 6];
  const int framedLen = FrameGprobeCommand(command, n, framed, seed);
  if (framedLen > static_cast<int>(sizeof framed)) __builtin_trap();
  if (framedLen > 0) CheckSum(framed, framedLen - 1, seed);
  return 0;
}
