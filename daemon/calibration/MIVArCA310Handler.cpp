// The Konica/Minolta CA-310 over its USB serial adapter: remote mode, the XYZ
// measurement mode, one "MES" per reading and remote mode off at the close.
#include "MIVArCA310Handler.h"
#include "MIVArSerialPort.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "MIVArColorimeterHandler.h"
#include "platform/clock.h"

namespace {

constexpr size_t kXyzOffset = 8;  // "OK00,P1," comes before the values
constexpr int kXyzFields = 3;

void Say(const char* text) {
  printf("%s\n", text);
  fflush(stdout);
}

// One command whose answer must begin "OK00".
int SetupStep(const char* command, int waitMs) {
  if (WriteToDevice(command) <= 0) {
    Say("Error while writing to Device");
    return -1;
  }
  platform::SleepMs(waitMs);
  if (ReadMessage() <= 0) {
    Say("Error while reading from Device");
    return -1;
  }
  if (std::strncmp(SerialReply(), "OK00", 4) != 0) {
    Say("Don't Proceed ");
    return -1;
  }
  return 0;
}

}  // namespace

int GetXYZfromCA310String(const char* Reply, XYZ* pXYZ) {
  if (Reply == nullptr || pXYZ == nullptr || std::strlen(Reply) < kXyzOffset) return -1;
  double v[kXyzFields];
  const char* at = Reply + kXyzOffset;
  for (int i = 0; i < kXyzFields; ++i) {
    char* end = nullptr;
    v[i] = std::strtod(at, &end);
    if (end == at) return -1;
    if (i + 1 < kXyzFields) {
      if (*end != ';') return -1;
      at = end + 1;
    }
  }
  pXYZ->X = v[0];
  pXYZ->Y = v[1];
  pXYZ->Z = v[2];
  return 0;
}

int InitCA310Device(void) {
  SetupDevice();
  if (SetupStep("COM,1\r", CA310_SETUP_WAIT_MS) != 0) return -1;
  return SetupStep("MDS,7\r", CA310_SETUP_WAIT_MS);
}

int MeasureColorPatchsCA310(XYZ* pXYZ, int Average) {
  if (pXYZ == nullptr || Average < 1) return -1;
  std::vector<XYZ> readings(static_cast<size_t>(Average));
  for (XYZ& r : readings) {
    // A reply that came after its reading was given up must not pass for this one.
    FlushSerialInput();
    if (WriteToDevice("MES\r") <= 0) {
      Say("Error while writing to Device");
      return -1;
    }
    if (ReadMessage_MES() <= 0) {
      Say("Error while reading from Device");
      return -1;
    }
    if (std::strncmp(SerialReply(), "OK", 2) != 0) {
      Say("Don't Proceed ");
      return -1;
    }
    if (GetXYZfromCA310String(SerialReply(), &r) != 0) {
      Say("failure result parsing XYZ");
      return -1;
    }
  }
  return AverageReadings(readings.data(), Average, pXYZ);
}

int CloseCA310Device(void) {
  int result = 0;
  if (WriteToDevice("COM,0\r") <= 0) {
    Say("Error while writing to Device");
    result = -1;
  } else {
    printf("*******   Going to close CA310 device \n");
    fflush(stdout);
    platform::SleepMs(CA310_CLOSE_WAIT_MS);
    if (ReadMessage() <= 0) {
      Say("Error while reading from Device");
      result = -1;
    } else if (std::strncmp(SerialReply(), "OK00", 4) != 0) {
      Say("Don't Proceed ");
      result = -1;
    }
  }
  CloseSerialPort();
  return result;
}
