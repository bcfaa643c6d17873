// What the serial instruments send: the CA-310's and the PhotoResearch's
// replies through their readers and measurement parsers, and the Klein's
// answer lines through its class. The port is a FIFO under the temporary
// root: the input is queued in it before the driver opens it (a FIFO takes
// no flush, so what the driver writes lands behind the input and is read
// back after it, never in its place).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "MIVArCA310Handler.h"
#include "MIVArCalibration.h"
#include "MIVArPRHandler.h"
#include "MIVArSerialPort.h"
#include "platform/KClmtr.h"
#include "platform/paths.h"

namespace {

// A fresh FIFO at the rooted fixed path holding the bytes; the returned
// descriptor keeps them queued until it is closed.
int QueueReply(const char* fixedPath, const std::string& bytes) {
  const std::string path = platform::RootedPath(fixedPath);
  unlink(path.c_str());
  if (mkfifo(path.c_str(), 0600) != 0) return -1;
  const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The clock for each instrument: the CA-310's and the PhotoResearch's polls
// scaled to a microsecond each; the Klein's answer wait counts whole
// milliseconds, so it keeps two of them (it ends at once on a FIFO that
// holds the answer).
void UseScale(const char* scale) {
  setenv("MIVAR_TIME_SCALE", scale, 1);
  platform::ReloadEnvironment();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzUseScaledClock();
  mkdir(platform::RootedPath("/dev").c_str(), 0755);
  sCalibrationInfo.ColorimeterFound = 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;  // a FIFO holds 64 KiB; replies are a few dozen bytes
  FuzzInput in(data, size);
  const uint8_t instrument = in.Byte() % 3;
  const int average = 1 + in.Byte() % 3;
  const std::string reply = in.RestBytes();
  XYZ xyz{};

  UseScale(instrument == 2 ? "400" : "1000000");
  if (instrument == 0) {
    const int fd = QueueReply("/dev/ttyUSB0", reply);
    if (fd < 0) return 0;
    if (InitCA310Device() == 0) MeasureColorPatchsCA310(&xyz, average);
    CloseCA310Device();
    close(fd);
  } else if (instrument == 1) {
    const int fd = QueueReply("/dev/ttyACM0", reply);
    if (fd < 0) return 0;
    if (SetupDevicePR() == 0) MeasureColorPatchsPR(&xyz, average);
    ClosePRDevice();
    close(fd);
  } else {
    const int fd = QueueReply("/dev/ttyUSB0", reply);
    if (fd < 0) return 0;
    KClmtr klein;
    klein.connect(platform::RootedPath("/dev/ttyUSB0"));
    klein.getSerialNumber();
    klein.getModel();
    klein.setCalFileID(13);
    klein.getNextMeasurement(average);
    klein.closePort();
    close(fd);
  }
  // The parsers alone, on the whole input as a text.
  const std::string text(reply.c_str());
  GetXYZfromCA310String(text.c_str(), &xyz);
  GetXYZfromMeasurementString(text.c_str(), &xyz);
  CalculateExpo(text.c_str());
  return 0;
}
