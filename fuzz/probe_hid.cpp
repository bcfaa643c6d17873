// The colorimeter's HID replies: an instrument behind the library's USB
// operations whose every 64-byte report comes from the input, through the
// full open (identity texts, revision, both EEPROMs read in chunks, the
// matrices computed from them) and the measurements. When the input runs
// out the instrument stops answering (a time-out, at once).
#include <usb.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "FuzzInput.h"
#include "LinuxHIDIO.h"
#include "Xop2i1d3Calibrator.h"
#include "platform/paths.h"

namespace {

constexpr int kReport = 64;
FuzzInput* gReplies = nullptr;
unsigned char gLastRequest = 0;
struct usb_bus gBus;
struct usb_device gDevice;
int gHandle;

void Init() {}
int FindBusses() { return 0; }
int FindDevices() { return 0; }
struct usb_bus* GetBusses() {
  return &gBus;
}
usb_dev_handle* Open(struct usb_device*) { return reinterpret_cast<usb_dev_handle*>(&gHandle); }
int Close(usb_dev_handle*) { return 0; }
int Claim(usb_dev_handle*, int) { return 0; }
int Release(usb_dev_handle*, int) { return 0; }
int Detach(usb_dev_handle*, int) { return 0; }
int Reset(usb_dev_handle*) { return 0; }
int Write(usb_dev_handle*, int, const char* bytes, int size, int) {
  if (size > 0) gLastRequest = static_cast<unsigned char>(bytes[0]);
  return size;
}
// The next report of the input. A zero second byte stands for the echo of
// the request's command, so the fuzzer need not guess it; any other value
// is a wrong echo.
int Read(usb_dev_handle*, int, char* bytes, int size, int) {
  if (!gReplies || gReplies->Left() == 0) return -ETIMEDOUT;
  unsigned char report[kReport];
  gReplies->Bytes(report, sizeof report);
  if (report[1] == 0) report[1] = gLastRequest;
  const int n = size < kReport ? size : kReport;
  std::memcpy(bytes, report, static_cast<size_t>(n));
  return n;
}

const LinuxHIDIOUsbOps kOps = {Init,  FindBusses, FindDevices, GetBusses, Open,  Close,
                               Claim, Release,    Detach,      Reset,     Write, Read};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzUseScaledClock();
  platform::ReloadEnvironment();
  std::memset(&gBus, 0, sizeof gBus);
  std::memset(&gDevice, 0, sizeof gDevice);
  std::snprintf(gBus.dirname, sizeof gBus.dirname, "001");
  gDevice.descriptor.idVendor = 0x0765;
  gDevice.descriptor.idProduct = 0x5020;
  gDevice.bus = &gBus;
  gBus.devices = &gDevice;
  LinuxHIDIOSetUsbOps(&kOps);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  FuzzInput in(data, size);
  gReplies = &in;
  {
    CXop2i1d3Calibrator cal;
    if (cal.Open(0x0765, 0x5020, 0)) {
      char version[I1D3_VERSION_BUFFER];
      if (cal.OpenCalibrator(version) == 0) {
        dYxy yxy;
        dXYZ xyz;
        cal.Measure(&yxy);
        cal.Measure(&xyz);
        cal.MeasureAmbient(&yxy);
        unsigned char caps[60];
        cal.CmdGetCapabilities(0, caps);
        unsigned char position = 0;
        cal.CmdReadDiffuserPosition(&position);
        unsigned short value = 0;
        cal.CmdMeasureAnalogSensorSingle(&value);
        cal.CloseCalibrator();
      }
      cal.Close();
    }
  }
  gReplies = nullptr;
  return 0;
}
