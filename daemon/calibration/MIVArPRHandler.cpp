// The PhotoResearch spectroradiometer over its USB serial port: remote mode by
// the letters of "PHOTO", one "M2" per reading, "Q" at the close.
#include "MIVArPRHandler.h"
#include "MIVArSerialPort.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "MIVArColorimeterHandler.h"
#include "platform/clock.h"

namespace {

constexpr int kPrFields = 5;      // status, an unused integer, X, Y, Z
constexpr size_t kPrAnswer = 12;  // the remote-mode answer, read and discarded
constexpr const char* kRemoteLetters = "PHOTO";

void Say(const char* text) {
  printf("%s\n", text);
  fflush(stdout);
}

}  // namespace

double CalculateExpo(const char* Text) {
  if (Text == nullptr || *Text == '\0') return 0.0;
  const char* e = std::strchr(Text, 'e');
  // The mantissa alone: strtod would take the exponent as well.
  const std::string mantissaText(Text, e != nullptr ? static_cast<size_t>(e - Text) : std::strlen(Text));
  const double mantissa = std::strtod(mantissaText.c_str(), nullptr);
  if (e == nullptr) return mantissa;
  const long exponent = std::strtol(e + 1, nullptr, 10);
  return mantissa * std::pow(10.0, static_cast<double>(exponent));
}

int GetXYZfromMeasurementString(const char* Reply, XYZ* pXYZ) {
  if (Reply == nullptr || pXYZ == nullptr) return -1;
  char fields[kPrFields][PR_VALUE_TEXT];
  const char* at = Reply;
  for (int i = 0; i < kPrFields; ++i) {
    size_t n = std::strcspn(at, ",\r\n");
    // A field that does not fit its text would be read cut short.
    if (n >= PR_VALUE_TEXT) return -1;
    std::memcpy(fields[i], at, n);
    fields[i][n] = '\0';
    at += n;
    if (i + 1 < kPrFields) {
      if (*at != ',') return -1;  // fewer than five fields
      ++at;
    }
  }
  if (std::strcmp(fields[0], "00000") == 0) printf(" Status SUUCESS \n");
  pXYZ->X = CalculateExpo(fields[2]);
  pXYZ->Y = CalculateExpo(fields[3]);
  pXYZ->Z = CalculateExpo(fields[4]);
  printf(" X = %.3f       Y =     %.3f    Z =     %.3f\n", pXYZ->X, pXYZ->Y, pXYZ->Z);
  fflush(stdout);
  return 0;
}

int InitPRDevice(void) {
  SetupDevicePR();
  Say("Setup done ");
  for (size_t i = 0; kRemoteLetters[i] != '\0'; ++i) {
    const char letter[2] = {kRemoteLetters[i], '\0'};
    const int written = WriteToDevice(letter);
    if (i == 0 && written <= 0) {
      Say("Error while writing to Device");
      return -1;
    }
    platform::SleepMs(PR_LETTER_PAUSE_MS);
  }
  ReadArrivedReply(kPrAnswer);  // the answer carries nothing the driver needs
  return 0;
}

int MeasureColorPatchsPR(XYZ* pXYZ, int Average) {
  if (pXYZ == nullptr || Average < 1) return -1;
  std::vector<XYZ> readings(static_cast<size_t>(Average));
  for (XYZ& r : readings) {
    Say("Going to measure.. ");
    // A reply that came after its reading was given up must not pass for this one.
    FlushSerialInput();
    if (WriteToDevice("M2\r") <= 0) {
      Say("Error while writing to Device");
      return -1;
    }
    platform::SleepMs(PR_MEASURE_WAIT_MS);
    if (ReadMessage_MESPR() <= 0) {
      Say("Error while reading from Device");
      return -1;
    }
    if (std::strncmp(SerialReply(), "00000", 5) != 0) {
      Say("Don't Proceed ");
      return -1;
    }
    if (GetXYZfromMeasurementString(SerialReply(), &r) != 0) {
      Say("failure result parsing XYZ");
      return -1;
    }
  }
  return AverageReadings(readings.data(), Average, pXYZ);
}

int ClosePRDevice(void) {
  const int written = WriteToDevice("Q\r");
  CloseSerialPort();
  if (written <= 0) {
    Say("Error while writing to Device");
    return -1;
  }
  return 0;
}
