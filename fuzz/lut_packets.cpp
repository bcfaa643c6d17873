// LUT packets and the codec's decoder: what the scaler sends during a LUT
// download, and compressed tables with their steep windows.
#include <cstdint>
#include <cstring>

#include "FuzzInput.h"
#include "MIVArLUTCodec.h"
#include "MIVArLUTHandler.h"
#include "MIVArLUTReceive.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzUseScaledClock();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t mode = in.Byte();

  if (mode & 1) {
    // One compressed table with its steep table and window.
    static uint8_t main[LUT_TABLE_SIZE];
    static uint16_t steep[STEEP_TABLE_SIZE];
    static uint16_t raw[LUT_TABLE_SIZE];
    SteepParams params;
    in.Bytes(&params, sizeof params);
    in.Bytes(main, sizeof main);
    in.Bytes(steep, sizeof steep);
    DecompressRawLut(main, raw, (mode & 2) ? steep : nullptr, &params);
    return 0;
  }

  // A download: packets of a length byte and that many bytes.
  ResetLutReceiveState();
  uint8_t packet[256];
  while (in.Left() > 0) {
    const size_t n = in.Byte();
    in.Bytes(packet, n);
    if (ReceiveLutPacket(packet, n) == 1) break;
  }
  return 0;
}
