// BrevikCal files ("brevikcal.xml" from a stick or the USB device link): the
// reader fills its record from any XML, and the validator checks what the
// reader accepted and names the job, without reading or writing past the
// record's tables.
#include <cstdint>

#include "FuzzInput.h"
#include "MIVArBrevikCal.h"
#include "MIVArCalibPeers.h"
#include "platform/paths.h"

namespace {

int StickOnBusOne() { return 1; }

// A stick folder holding a LUT set of the preset its name's length gives:
// the validator's later checks run without files on a stick.
int AcceptLutFolder(const char* Folder, int* PresetNum) {
  *PresetNum = static_cast<int>(std::strlen(Folder) % 8);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzUseScaledClock();
  platform::ReloadEnvironment();
  gStickBusNumber = StickOnBusOne;
  gCheckLutFolder = AcceptLutFolder;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;  // a BrevikCal file is a few KiB
  MemFile file(data, size);
  if (!file.Ok()) return 0;
  if (ParseBrevikCalXMLFile(file.Path()) == 0) ValidateBrevikCalXML();
  return 0;
}
