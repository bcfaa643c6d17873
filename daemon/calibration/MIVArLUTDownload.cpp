// The receive side of a LUT download: stores one LUT packet the scaler sent.
// The download job that consumes the packets is not part of this build: until
// it is, a packet is refused so nothing pretends a download took place.
#include "MIVArDebug.h"
#include "TesmarRxHandler.h"

int LUTDownload(const UINT8* Packet) {
  (void)Packet;
  MIVAR_ERR("LUT download is not available %s\n", "LUTDownload");
  return -1;
}
