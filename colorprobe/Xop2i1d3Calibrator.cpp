// The i1Display3 calibrator: instrument commands with their request and reply
// layouts, and the two EEPROM images with their chunked transfers.
//
// Replies are trusted only within the 64-byte report: texts are cut to their
// fields and terminated, and an EEPROM byte count that differs from the one
// asked for is a transaction error, so no copy ever runs past a buffer.
#include "Xop2i1d3Calibrator.h"

#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "platform/clock.h"

namespace {

constexpr unsigned kReport = CHaldenHIDCommander::kReportSize;

// --- little-endian field access for the EEPROM images --------------------------

void PutU16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void PutU32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void PutU64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void PutF32(unsigned char* p, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  PutU32(p, v);
}
uint16_t GetU16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t GetU32(const unsigned char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
uint64_t GetU64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
float GetF32(const unsigned char* p) {
  uint32_t v = GetU32(p);
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

// Internal image offsets.
enum {
  kIntDeviceNumber = 0,
  kIntDarkCount = 4,
  kIntSerial = 16,
  kIntSerialSize = 20,
  kIntAuxWords = 36,
  kIntAuxShort = 52,
  kIntAuxByte = 54,
  kIntAuxWordA = 55,
  kIntAuxWordB = 59
};

// External image offsets.
enum {
  kExtHeader = 0,
  kExtChecksum = 2,
  kExtChecksumStart = 4,
  kExtDisplayValues = 4,
  kExtDisplayByte = 28,
  kExtDisplayEnable = 29,
  kExtDisplayValue = 30,
  kExtRed = 38,
  kExtGreen = 1442,
  kExtBlue = 2846,
  kExtAmbientValues = 4250,
  kExtAmbientByte = 4274,
  kExtAmbientEnable = 4275,
  kExtAmbientValue = 4276,
  kExtAmbientResponse = 4284,
  kExtExtraValues = 5688,
  kExtExtraValues2 = 5728,
  kExtExtraByte = 5748,
  kExtCapabilities = 5749,
  kExtFactoryCal = 5750,
  kFactoryBlockSize = 73,
  kFactoryName = 36,
  kFactoryNameSize = 25,
  kFactoryValue = 61,
  kFactoryTime = 65
};
static_assert(kExtFactoryCal + 4 * kFactoryBlockSize == I1D3_EXTERNAL_IMAGE_SIZE);
static_assert(kExtGreen == kExtRed + 4 * I1D3_SPECTRAL_SAMPLES);
static_assert(kExtAmbientValues == kExtBlue + 4 * I1D3_SPECTRAL_SAMPLES);
static_assert(kExtExtraValues == kExtAmbientResponse + 4 * I1D3_SPECTRAL_SAMPLES);

void PutFloats(unsigned char* p, const float* v, int n) {
  for (int i = 0; i < n; ++i) PutF32(p + 4 * i, v[i]);
}
void GetFloats(const unsigned char* p, float* v, int n) {
  for (int i = 0; i < n; ++i) v[i] = GetF32(p + 4 * i);
}

bool IsBusyStatus(int status) {
  return status == i1d3ErrHW_I2CLowClock || status == i1d3ErrHW_NACKReceived;
}

}  // namespace

// --- image codecs ------------------------------------------------------------------

void i1d3EncodeInternalImage(const i1d3INTERNAL_EEPROM& r,
                             unsigned char image[I1D3_INTERNAL_IMAGE_SIZE]) {
  std::memset(image, 0, I1D3_INTERNAL_IMAGE_SIZE);
  PutU32(image + kIntDeviceNumber, r.deviceNumber);
  for (int i = 0; i < 3; ++i) PutU32(image + kIntDarkCount + 4 * i, r.darkCount[i]);
  std::memcpy(image + kIntSerial, r.serialNumber, kIntSerialSize);
  for (int i = 0; i < 4; ++i) PutU32(image + kIntAuxWords + 4 * i, r.auxWords[i]);
  PutU16(image + kIntAuxShort, r.auxShort);
  image[kIntAuxByte] = r.auxByte;
  PutU32(image + kIntAuxWordA, r.auxWordA);
  PutU32(image + kIntAuxWordB, r.auxWordB);
}

void i1d3DecodeInternalImage(const unsigned char image[I1D3_INTERNAL_IMAGE_SIZE],
                             i1d3INTERNAL_EEPROM* r) {
  r->deviceNumber = GetU32(image + kIntDeviceNumber);
  for (int i = 0; i < 3; ++i) r->darkCount[i] = GetU32(image + kIntDarkCount + 4 * i);
  std::memset(r->serialNumber, 0, sizeof r->serialNumber);
  std::memcpy(r->serialNumber, image + kIntSerial, kIntSerialSize);
  for (int i = 0; i < 4; ++i) r->auxWords[i] = GetU32(image + kIntAuxWords + 4 * i);
  r->auxShort = GetU16(image + kIntAuxShort);
  r->auxByte = image[kIntAuxByte];
  r->auxWordA = GetU32(image + kIntAuxWordA);
  r->auxWordB = GetU32(image + kIntAuxWordB);
}

unsigned short i1d3ExternalImageChecksum(const unsigned char image[I1D3_EXTERNAL_IMAGE_SIZE]) {
  unsigned sum = 0;
  for (int i = kExtChecksumStart; i < I1D3_EXTERNAL_IMAGE_SIZE; ++i) sum += image[i];
  return static_cast<unsigned short>(sum & 0xFFFF);
}

void i1d3EncodeExternalImage(const i1d3EXTERNAL_EEPROM& r,
                             unsigned char image[I1D3_EXTERNAL_IMAGE_SIZE]) {
  std::memset(image, 0, I1D3_EXTERNAL_IMAGE_SIZE);
  PutU16(image + kExtHeader, r.header);
  PutU16(image + kExtChecksum, r.ExtChecksum);
  for (int i = 0; i < 3; ++i) PutU64(image + kExtDisplayValues + 8 * i, r.displayValues[i]);
  image[kExtDisplayByte] = r.displayByte;
  image[kExtDisplayEnable] = r.displayEnable;
  PutU64(image + kExtDisplayValue, r.displayValue);
  PutFloats(image + kExtRed, r.redSensitivity, I1D3_SPECTRAL_SAMPLES);
  PutFloats(image + kExtGreen, r.greenSensitivity, I1D3_SPECTRAL_SAMPLES);
  PutFloats(image + kExtBlue, r.blueSensitivity, I1D3_SPECTRAL_SAMPLES);
  for (int i = 0; i < 3; ++i) PutU64(image + kExtAmbientValues + 8 * i, r.ambientValues[i]);
  image[kExtAmbientByte] = r.ambientByte;
  image[kExtAmbientEnable] = r.ambientEnable;
  PutU64(image + kExtAmbientValue, r.ambientValue);
  PutFloats(image + kExtAmbientResponse, r.ambientResponse, I1D3_SPECTRAL_SAMPLES);
  PutFloats(image + kExtExtraValues, r.extraValues, 10);
  PutFloats(image + kExtExtraValues2, r.extraValues2, 5);
  image[kExtExtraByte] = r.extraByte;
  image[kExtCapabilities] = r.capabilities;
  for (int b = 0; b < 4; ++b) {
    unsigned char* p = image + kExtFactoryCal + b * kFactoryBlockSize;
    const i1d3FACTORY_CAL& f = r.factoryCal[b];
    PutFloats(p, f.matrix, 9);
    std::memcpy(p + kFactoryName, f.name, kFactoryNameSize);
    PutU32(p + kFactoryValue, f.value);
    PutU32(p + kFactoryTime, static_cast<uint32_t>(f.creationTime));
    PutU32(p + kFactoryTime + 4, f.creationTimeHigh);
  }
}

void i1d3DecodeExternalImage(const unsigned char image[I1D3_EXTERNAL_IMAGE_SIZE],
                             i1d3EXTERNAL_EEPROM* r) {
  r->header = GetU16(image + kExtHeader);
  r->ExtChecksum = GetU16(image + kExtChecksum);
  for (int i = 0; i < 3; ++i) r->displayValues[i] = GetU64(image + kExtDisplayValues + 8 * i);
  r->displayByte = image[kExtDisplayByte];
  r->displayEnable = image[kExtDisplayEnable];
  r->displayValue = GetU64(image + kExtDisplayValue);
  GetFloats(image + kExtRed, r->redSensitivity, I1D3_SPECTRAL_SAMPLES);
  GetFloats(image + kExtGreen, r->greenSensitivity, I1D3_SPECTRAL_SAMPLES);
  GetFloats(image + kExtBlue, r->blueSensitivity, I1D3_SPECTRAL_SAMPLES);
  for (int i = 0; i < 3; ++i) r->ambientValues[i] = GetU64(image + kExtAmbientValues + 8 * i);
  r->ambientByte = image[kExtAmbientByte];
  r->ambientEnable = image[kExtAmbientEnable];
  r->ambientValue = GetU64(image + kExtAmbientValue);
  GetFloats(image + kExtAmbientResponse, r->ambientResponse, I1D3_SPECTRAL_SAMPLES);
  GetFloats(image + kExtExtraValues, r->extraValues, 10);
  GetFloats(image + kExtExtraValues2, r->extraValues2, 5);
  r->extraByte = image[kExtExtraByte];
  r->capabilities = image[kExtCapabilities];
  for (int b = 0; b < 4; ++b) {
    const unsigned char* p = image + kExtFactoryCal + b * kFactoryBlockSize;
    i1d3FACTORY_CAL& f = r->factoryCal[b];
    GetFloats(p, f.matrix, 9);
    std::memcpy(f.name, p + kFactoryName, kFactoryNameSize);
    f.name[kFactoryNameSize - 1] = '\0';  // terminated within its field
    f.value = GetU32(p + kFactoryValue);
    f.creationTime = static_cast<int32_t>(GetU32(p + kFactoryTime));
    f.creationTimeHigh = GetU32(p + kFactoryTime + 4);
  }
}

bool i1d3FactoryCalIsEmpty(const i1d3FACTORY_CAL& block) { return std::isnan(block.matrix[0]); }

// --- lifecycle ---------------------------------------------------------------------

CXop2i1d3Calibrator::CXop2i1d3Calibrator()
    : m_calData(new CalDataBlock()), m_currentCalibration(nullptr), m_calibrationCount(0) {
  std::memset(&m_externalEE, 0, sizeof m_externalEE);
  std::memset(&m_internalEE, 0, sizeof m_internalEE);
  std::memset(m_resourcePath, 0, sizeof m_resourcePath);
  std::memset(m_userEDRPath, 0, sizeof m_userEDRPath);
  std::memset(&m_calibrationList, 0, sizeof m_calibrationList);
  std::memcpy(m_displayCMF, CMFData, sizeof m_displayCMF);
  std::memcpy(m_ambientCMF, CMFData, sizeof m_ambientCMF);
}

CXop2i1d3Calibrator::~CXop2i1d3Calibrator() {
  Close();
  delete m_calData;
}

// --- transport ---------------------------------------------------------------------

int CXop2i1d3Calibrator::Exchange(unsigned char* request, unsigned char* reply,
                                  unsigned timeout) {
  unsigned long replyLength = kReport;
  int rc = SendGetCommand(request, kReport, reply, replyLength, timeout);
  if (rc == HID_SUCCESS) return 0;
  return rc == HID_COMMANDER_TIMEOUT ? i1d3ErrUSBTimeout : i1d3ErrUSBCommError;
}

int CXop2i1d3Calibrator::DoCommand(unsigned char* request, unsigned long requestLength,
                                   unsigned char* reply, unsigned long replyLength) {
  return SendGetCommand(request, requestLength, reply, replyLength, I1D3_COMMAND_TIMEOUT_MS);
}

int CXop2i1d3Calibrator::EmptyUSBBuffer() {
  // Bounded: an instrument that keeps sending cannot hold the caller forever.
  constexpr int kMaxStaleReports = 64;
  unsigned char scratch[kReport];
  int rc = 0;
  for (int i = 0; i < kMaxStaleReports; ++i) {
    unsigned long length = sizeof scratch;
    rc = GetCommand(scratch, length, 1);
    if (rc != HID_SUCCESS) break;
  }
  return rc;
}

// --- identity ----------------------------------------------------------------------

int CXop2i1d3Calibrator::TextCommand(unsigned char sub, char* text, unsigned capacity) {
  unsigned char request[kReport] = {}, reply[kReport] = {};
  request[0] = I1D3_CMD_GET_INFO;
  request[1] = sub;
  int rc = Exchange(request, reply, I1D3_COMMAND_TIMEOUT_MS);
  if (rc != 0) return rc;
  unsigned n = 0;
  while (n + 1 < capacity && 2 + n < kReport && reply[2 + n] != 0) ++n;
  std::memcpy(text, reply + 2, n);
  text[n] = '\0';
  return 0;
}

int CXop2i1d3Calibrator::CmdGetVersionString(char* text) {
  return TextCommand(I1D3_INFO_VERSION, text, I1D3_VERSION_TEXT_MAX + 1);
}
int CXop2i1d3Calibrator::CmdGetProductName(char* text) {
  return TextCommand(I1D3_INFO_PRODUCT_NAME, text, I1D3_TEXT_FIELD);
}
int CXop2i1d3Calibrator::CmdGetFirmwareVersionString(char* text) {
  return TextCommand(I1D3_INFO_FIRMWARE_VERSION, text, I1D3_TEXT_FIELD);
}
int CXop2i1d3Calibrator::CmdGetFirmwareDateString(char* text) {
  return TextCommand(I1D3_INFO_FIRMWARE_DATE, text, I1D3_TEXT_FIELD);
}

int CXop2i1d3Calibrator::CmdGetProductType(unsigned short* type) {
  unsigned char request[kReport] = {}, reply[kReport] = {};
  request[0] = I1D3_CMD_GET_INFO;
  request[1] = I1D3_INFO_PRODUCT_TYPE;
  int rc = Exchange(request, reply, I1D3_COMMAND_TIMEOUT_MS);
  if (rc != 0) return rc;
  *type = static_cast<unsigned short>(reply[3] + 256 * reply[4]);
  return 0;
}

int CXop2i1d3Calibrator::CmdGetFirmwareRevision(unsigned short* revision) {
  unsigned char request[kReport] = {}, reply[kReport] = {};
  request[0] = I1D3_CMD_GET_INFO;
  request[1] = I1D3_INFO_FIRMWARE_REVISION;
  int rc = Exchange(request, reply, I1D3_COMMAND_TIMEOUT_MS);
  if (rc != 0) return rc;
  *revision = reply[2] != 0 ? 0 : static_cast<unsigned short>(reply[3] + 256 * reply[4]);
  return 0;
}

// --- measurement commands ------------------------------------------------------------

// Firmware that reports a revision takes and gives little-endian values;
// revision 0 (the earliest firmware) is big-endian with wider reply slots.
bool CXop2i1d3Calibrator::MeasureLsbFirst() const { return m_calData->firmwareRevision != 0; }

void CXop2i1d3Calibrator::PutMeasureValue(unsigned char* at, unsigned long value,
                                          int bytes) const {
  for (int i = 0; i < bytes; ++i) {
    int shift = MeasureLsbFirst() ? 8 * i : 8 * (bytes - 1 - i);
    at[i] = static_cast<unsigned char>(value >> shift);
  }
}

unsigned long CXop2i1d3Calibrator::GetMeasureCount(const unsigned char* reply,
                                                   int channel) const {
  unsigned long v = 0;
  if (MeasureLsbFirst()) {
    const unsigned char* p = reply + 2 + 4 * channel;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  } else {
    const unsigned char* p = reply + 4 + 8 * channel;
    for (int i = 0; i < 4; ++i) v = (v << 8) | p[i];
  }
  return v;
}

int CXop2i1d3Calibrator::MeasureResult(const unsigned char* reply, unsigned long counts[3]) const {
  if (reply[0] == i1d3ErrHW_WrongDiffuserPosition) return i1d3ErrWrongDiffuserPosition;
  if (reply[0] != 0) return reply[0];
  for (int c = 0; c < 3; ++c) counts[c] = GetMeasureCount(reply, c);
  return 0;
}

int CXop2i1d3Calibrator::CmdMeasureFreqMode(unsigned long clocks, unsigned char mask,
                                            unsigned long counts[3]) {
  unsigned char request[kReport] = {}, reply[kReport] = {};
  counts[0] = counts[1] = counts[2] = 0;
  request[0] = I1D3_CMD_MEASURE_FREQ;
  PutMeasureValue(request + 1, clocks, 4);
  request[5] = mask;
  int rc = Exchange(request, reply, m_calData->measTimeout);
  if (rc != 0) return rc;
  return MeasureResult(reply, counts);
}

int CXop2i1d3Calibrator::CmdMeasurePeriodMode(unsigned short edges[3], unsigned char mask,
                                              unsigned char option, unsigned long counts[3]) {
  unsigned char request[kReport] = {}, reply[kReport] = {};
  counts[0] = counts[1] = counts[2] = 0;
  request[0] = I1D3_CMD_MEASURE_PERIOD;
  for (int c = 0; c < 3; ++c) PutMeasureValue(request + 1 + 2 * c, edges[c], 2);
  request[7] = mask;
  request[8] = option;
  int rc = Exchange(request, reply, m_calData->measTimeout);
  if (rc != 0) return rc;
  return MeasureResult(reply, counts);
}

// --- EEPROM commands ---------------------------------------------------------------------

namespace {

// Status handling shared by the four EEPROM commands; 0 when the reply may be used.
int EepromReplyStatus(const unsigned char* reply) {
  if (reply[0] == I1D3_STATUS_EEPROM_COMM) return i1d3ErrUSBCommError;
  return reply[0];
}

}  // namespace

int CXop2i1d3Calibrator::CmdReadInternalEEPROMBuffer(unsigned short address,
                                                     unsigned short length,
                                                     unsigned char* data) {
  if (length > I1D3_INTERNAL_EE_MAX) return i1d3ErrInvalidParameter;
  unsigned char request[kReport] = {}, reply[kReport] = {};
  request[0] = I1D3_CMD_READ_INTERNAL_EE;
  request[1] = static_cast<unsigned char>(address & 0xFF);
  request[2] = static_cast<unsigned char>(length);
  int rc = Exchange(request, reply, I1D3_COMMAND_TIMEOUT_MS);
  if (rc != 0) return rc;
  if ((rc = EepromReplyStatus(reply)) != 0) return rc;
  if (std::memcmp(reply + 1, request, 3) != 0) return i1d3ErrTransactionError;
  std::memcpy(data, reply + 4, length);
  return 0;
}

int CXop2i1d3Calibrator::CmdWriteInternalEEPROMBuffer(unsigned short address,
                                                      unsigned short length,
                                                      unsigned char* data) {
  if (length > I1D3_INTERNAL_EE_MAX) return i1d3ErrInvalidParameter;
  unsigned char request[kReport] = {}, reply[kReport] = {};
  request[0] = I1D3_CMD_WRITE_INTERNAL_EE;
  request[1] = static_cast<unsigned char>(address & 0xFF);
  request[2] = static_cast<unsigned char>(length);
  std::memcpy(request + 3, data, length);
  int rc = Exchange(request, reply, I1D3_COMMAND_TIMEOUT_MS);
  if (rc != 0) return rc;
  if ((rc = EepromReplyStatus(reply)) != 0) return rc;
  if (std::memcmp(reply + 1, request, 3) != 0) return i1d3ErrTransactionError;
  return 0;
}

int CXop2i1d3Calibrator::CmdReadExternalEEPROMBuffer(unsigned short address,
                                                     unsigned char length, unsigned char* data,
                                                     unsigned char* count) {
  // A reply carries at most 59 data bytes after its byte count.
  if (length > I1D3_EXTERNAL_EE_READ_MAX) return i1d3ErrInvalidParameter;
  unsigned char request[kReport] = {}, reply[kReport] = {};
  request[0] = I1D3_CMD_READ_EXTERNAL_EE;
  request[1] = static_cast<unsigned char>(address >> 8);
  request[2] = static_cast<unsigned char>(address & 0xFF);
  request[3] = length;
  int rc = Exchange(request, reply, I1D3_COMMAND_TIMEOUT_MS);
  if (rc != 0) return rc;
  if ((rc = EepromReplyStatus(reply)) != 0) return rc;
  if (reply[1] != I1D3_CMD_READ_EXTERNAL_EE) return i1d3ErrTransactionError;
  if (reply[4] != length) return i1d3ErrTransactionError;
  std::memcpy(data, reply + 5, length);
  *count = reply[4];
  return 0;
}

int CXop2i1d3Calibrator::CmdWriteExternalEEPROMBuffer(unsigned short address,
                                                      unsigned char length, unsigned char* data,
                                                      unsigned char* count) {
  // A request carries at most 60 data bytes after its header.
  if (length > I1D3_EXTERNAL_EE_WRITE_MAX) return i1d3ErrInvalidParameter;
  unsigned char request[kReport] = {}, reply[kReport] = {};
  request[0] = I1D3_CMD_WRITE_EXTERNAL_EE;
  request[1] = static_cast<unsigned char>(address >> 8);
  request[2] = static_cast<unsigned char>(address & 0xFF);
  request[3] = length;
  std::memcpy(request + 4, data, length);
  int rc = Exchange(request, reply, I1D3_COMMAND_TIMEOUT_MS);
  if (rc != 0) return rc;
  if ((rc = EepromReplyStatus(reply)) != 0) return rc;
  if (reply[1] != I1D3_CMD_WRITE_EXTERNAL_EE) return i1d3ErrTransactionError;
  if (reply[4] != length) return i1d3ErrTransactionError;
  *count = reply[4];
  return 0;
}

// --- other commands ------------------------------------------------------------------------

int CXop2i1d3Calibrator::CmdGetCapabilities(unsigned short selector, unsigned char out[60]) {
  unsigned char request[kReport] = {}, reply[kReport] = {};
  request[0] = I1D3_CMD_GET_CAPABILITIES;
  request[1] = static_cast<unsigned char>(selector & 0xFF);
  int rc = Exchange(request, reply, I1D3_COMMAND_TIMEOUT_MS);
  if (rc != 0) return rc;
  if (reply[0] != 0) return reply[0];
  if (reply[1] != I1D3_CMD_GET_CAPABILITIES) return i1d3ErrTransactionError;
  std::memcpy(out, reply + 2, I1D3_CAPABILITIES_SIZE);
  return 0;
}

int CXop2i1d3Calibrator::CmdMeasureFlash(unsigned char arg, unsigned short* /*out: not used*/) {
  unsigned char request[kReport] = {}, reply[kReport] = {};
  request[0] = I1D3_CMD_MEASURE_FLASH;
  request[1] = arg;
  int rc = Exchange(request, reply, m_calData->measTimeout);
  if (rc != 0) return rc;
  return reply[0];
}

int CXop2i1d3Calibrator::CmdMeasureAnalogSensorSingle(unsigned short* value) {
  unsigned char request[kReport] = {}, reply[kReport] = {};
  request[0] = I1D3_CMD_ANALOG_SENSOR;
  request[1] = 0x00;
  request[2] = I1D3_ANALOG_SINGLE_P0;
  request[3] = I1D3_ANALOG_SINGLE_P1;
  request[4] = I1D3_ANALOG_SINGLE_P2;
  int rc = Exchange(request, reply, m_calData->measTimeout);
  if (rc != 0) return rc;
  if (reply[0] != 0) return reply[0];
  *value = static_cast<unsigned short>(256 * reply[2] + reply[3]);
  return 0;
}

int CXop2i1d3Calibrator::CmdMeasureAnalogSensorBuffer(unsigned char page, unsigned char rate,
                                                      unsigned short count,
                                                      unsigned short values[31]) {
  unsigned char request[kReport] = {}, reply[kReport] = {};
  request[0] = I1D3_CMD_ANALOG_SENSOR;
  request[1] = page;
  request[2] = rate;
  request[3] = static_cast<unsigned char>(count & 0xFF);
  request[4] = static_cast<unsigned char>(count >> 8);
  int rc = Exchange(request, reply, m_calData->measTimeout);
  if (rc != 0) return rc;
  if (reply[0] != 0) return reply[0];
  if (page == I1D3_ANALOG_PAGE_COUNT) {
    values[0] = reply[2];
  } else {
    for (int i = 0; i < I1D3_ANALOG_PAGE_SAMPLES; ++i)
      values[i] = static_cast<unsigned short>(256 * reply[2 + 2 * i] + reply[3 + 2 * i]);
  }
  return 0;
}

int CXop2i1d3Calibrator::CmdSetLED(unsigned char value) {
  unsigned char request[kReport] = {}, reply[kReport] = {};
  request[0] = I1D3_CMD_SET_LED;
  request[1] = value;
  int rc = Exchange(request, reply, I1D3_COMMAND_TIMEOUT_MS);
  if (rc != 0) return rc;
  return reply[0];
}

int CXop2i1d3Calibrator::CmdSetLEDControl(unsigned char mode, unsigned char on,
                                          unsigned char off, unsigned char repeat) {
  unsigned char request[kReport] = {}, reply[kReport] = {};
  request[0] = I1D3_CMD_SET_LED;
  request[1] = mode;
  request[2] = on;
  request[3] = off;
  request[4] = repeat;
  int rc = Exchange(request, reply, I1D3_COMMAND_TIMEOUT_MS);
  if (rc != 0) return rc;
  return reply[0];
}

int CXop2i1d3Calibrator::CmdReadDiffuserPosition(unsigned char* position) {
  unsigned char request[kReport] = {}, reply[kReport] = {};
  request[0] = I1D3_CMD_DIFFUSER_POSITION;
  int rc = Exchange(request, reply, I1D3_COMMAND_TIMEOUT_MS);
  if (rc != 0) return rc;
  if (reply[0] != 0) return reply[0];
  *position = reply[1];
  return 0;
}

int CXop2i1d3Calibrator::CmdEnterBootLoaderMode() {
  unsigned char request[kReport] = {};
  request[0] = I1D3_CMD_ENTER_BOOTLOADER;
  int rc = SendCommand(request, kReport);
  if (rc == HID_SUCCESS) return 0;
  return rc == HID_COMMANDER_TIMEOUT ? i1d3ErrUSBTimeout : i1d3ErrUSBCommError;
}

// --- EEPROM transfers ------------------------------------------------------------------------

int CXop2i1d3Calibrator::ExternalChunkWithRetry(bool write, unsigned short address,
                                                unsigned char length, unsigned char* data,
                                                unsigned char* count) {
  int rc = 0;
  for (int attempt = 1; attempt <= I1D3_EE_ATTEMPTS; ++attempt) {
    rc = write ? CmdWriteExternalEEPROMBuffer(address, length, data, count)
               : CmdReadExternalEEPROMBuffer(address, length, data, count);
    // 80 and 81 mean the EEPROM bus is busy: wait and try again.
    if (!IsBusyStatus(rc) || attempt == I1D3_EE_ATTEMPTS) break;
    platform::SleepMs(I1D3_EE_PAUSE_MS);
  }
  return rc;
}

int CXop2i1d3Calibrator::ReadInternalEEPROM(unsigned char* buffer) {
  if (m_calData->openState != 1) return i1d3ErrCalibratorNotOpen;
  for (unsigned address = 0; address < I1D3_INTERNAL_EEPROM_SIZE;) {
    unsigned n = I1D3_INTERNAL_EEPROM_SIZE - address;
    if (n > I1D3_EE_READ_CHUNK) n = I1D3_EE_READ_CHUNK;
    int rc = CmdReadInternalEEPROMBuffer(static_cast<unsigned short>(address),
                                         static_cast<unsigned short>(n), buffer + address);
    if (rc != 0) return rc;
    address += n;
  }
  return 0;
}

int CXop2i1d3Calibrator::WriteInternalEEPROM(unsigned char* buffer) {
  if (m_calData->openState != 1) return i1d3ErrCalibratorNotOpen;
  for (unsigned address = 0; address < I1D3_INTERNAL_EEPROM_SIZE; address += I1D3_EE_WRITE_CHUNK) {
    int rc = CmdWriteInternalEEPROMBuffer(static_cast<unsigned short>(address),
                                          I1D3_EE_WRITE_CHUNK, buffer + address);
    if (rc != 0) return rc;
  }
  return 0;
}

int CXop2i1d3Calibrator::ReadInternalEEStruct(i1d3INTERNAL_EEPROM* record) {
  if (m_calData->openState == 0) return i1d3ErrCalibratorNotOpen;
  unsigned char image[I1D3_INTERNAL_EEPROM_SIZE] = {};
  for (unsigned address = 0; address < I1D3_INTERNAL_EEPROM_SIZE;
       address += I1D3_INTERNAL_RECORD_CHUNK) {
    int rc = CmdReadInternalEEPROMBuffer(static_cast<unsigned short>(address),
                                         I1D3_INTERNAL_RECORD_CHUNK, image + address);
    if (rc != 0) return rc;
  }
  i1d3DecodeInternalImage(image, record);
  return 0;
}

int CXop2i1d3Calibrator::WriteInternalEEStruct(i1d3INTERNAL_EEPROM* record) {
  if (m_calData->openState != 1) return i1d3ErrCalibratorNotOpen;
  unsigned char image[I1D3_INTERNAL_IMAGE_SIZE];
  i1d3EncodeInternalImage(*record, image);
  if (record != &m_internalEE) m_internalEE = *record;
  const unsigned chunks[2][2] = {{0, 32}, {32, I1D3_INTERNAL_IMAGE_SIZE - 32}};
  for (const auto& chunk : chunks) {
    int rc = CmdWriteInternalEEPROMBuffer(static_cast<unsigned short>(chunk[0]),
                                          static_cast<unsigned short>(chunk[1]), image + chunk[0]);
    if (rc != 0) return rc;
    platform::SleepMs(I1D3_EE_PAUSE_MS);  // the EEPROM's write cycle
  }
  return 0;
}

int CXop2i1d3Calibrator::ReadExternalEEPROM(unsigned char* buffer) {
  if (m_calData->openState != 1) return i1d3ErrCalibratorNotOpen;
  for (unsigned address = 0; address < I1D3_EXTERNAL_EEPROM_SIZE;) {
    unsigned n = I1D3_EXTERNAL_EEPROM_SIZE - address;
    if (n > I1D3_EE_READ_CHUNK) n = I1D3_EE_READ_CHUNK;
    unsigned char count = 0;
    int rc = ExternalChunkWithRetry(false, static_cast<unsigned short>(address),
                                    static_cast<unsigned char>(n), buffer + address, &count);
    if (rc != 0) return rc;
    address += n;
  }
  return 0;
}

int CXop2i1d3Calibrator::WriteExternalEEPROM(unsigned char* buffer) {
  if (m_calData->openState != 1) return i1d3ErrCalibratorNotOpen;
  for (unsigned address = 0; address < I1D3_EXTERNAL_EEPROM_SIZE; address += I1D3_EE_WRITE_CHUNK) {
    unsigned char count = 0;
    int rc = ExternalChunkWithRetry(true, static_cast<unsigned short>(address),
                                    I1D3_EE_WRITE_CHUNK, buffer + address, &count);
    if (rc != 0) return rc;
    platform::SleepMs(I1D3_EE_PAUSE_MS);
  }
  return 0;
}

int CXop2i1d3Calibrator::ReadExternalEEStruct(i1d3EXTERNAL_EEPROM* record) {
  if (m_calData->openState != 1) return i1d3ErrCalibratorNotOpen;
  std::vector<unsigned char> image(I1D3_EXTERNAL_IMAGE_SIZE);
  unsigned address = 0;
  int remaining = I1D3_EXTERNAL_IMAGE_SIZE;
  while (remaining > 0) {
    unsigned n = remaining > I1D3_EE_READ_CHUNK ? I1D3_EE_READ_CHUNK : remaining;
    unsigned char count = 0;
    int rc = ExternalChunkWithRetry(false, static_cast<unsigned short>(address),
                                    static_cast<unsigned char>(n), image.data() + address, &count);
    if (rc != 0) return rc;
    address += count;  // equals n: a different count is refused by the command
    remaining -= I1D3_EE_READ_CHUNK;
  }
  if (record != &m_externalEE) *record = m_externalEE;
  i1d3DecodeExternalImage(image.data(), record);

  double* sensor = m_matrixGenerator.GetSensorDataBuffer();
  double* ambient = m_matrixGenerator.GetAmbientSensorDataBuffer();
  const float* curves[3] = {record->redSensitivity, record->greenSensitivity,
                            record->blueSensitivity};
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < I1D3_SPECTRAL_SAMPLES; ++i) {
      sensor[c * I1D3_SPECTRAL_SAMPLES + i] = curves[c][i];
      ambient[c * I1D3_SPECTRAL_SAMPLES + i] =
          static_cast<double>(curves[c][i]) * record->ambientResponse[i];
    }
  }
  return 0;
}

int CXop2i1d3Calibrator::WriteExternalEEStruct(i1d3EXTERNAL_EEPROM* record) {
  if (m_calData->openState != 1) return i1d3ErrCalibratorNotOpen;
  std::vector<unsigned char> image(I1D3_EXTERNAL_IMAGE_SIZE);
  i1d3EncodeExternalImage(*record, image.data());
  if (record != &m_externalEE) m_externalEE = *record;
  PutU16(image.data() + kExtChecksum, i1d3ExternalImageChecksum(image.data()));
  for (unsigned address = 0; address < I1D3_EXTERNAL_IMAGE_SIZE; address += I1D3_EE_WRITE_CHUNK) {
    unsigned n = I1D3_EXTERNAL_IMAGE_SIZE - address;
    if (n > I1D3_EE_WRITE_CHUNK) n = I1D3_EE_WRITE_CHUNK;
    unsigned char count = 0;
    int rc = ExternalChunkWithRetry(true, static_cast<unsigned short>(address),
                                    static_cast<unsigned char>(n), image.data() + address, &count);
    if (rc != 0) return rc;
    platform::SleepMs(I1D3_EE_PAUSE_MS);
  }
  return 0;
}

// --- typed internal EEPROM values ----------------------------------------------------------

template <class T>
int CXop2i1d3Calibrator::ReadValue(unsigned short address, T* value, int bytes) {
  unsigned char raw[8] = {};
  int rc = CmdReadInternalEEPROMBuffer(address, static_cast<unsigned short>(bytes), raw);
  if (rc != 0) return rc;
  uint64_t v = GetU64(raw);  // bytes beyond the value's size stay 0
  if constexpr (std::is_same_v<T, double>) {
    std::memcpy(value, &v, 8);
  } else if constexpr (std::is_same_v<T, float>) {
    uint32_t w = static_cast<uint32_t>(v);
    std::memcpy(value, &w, 4);
  } else {
    *value = static_cast<T>(v);
  }
  return 0;
}

template <class T>
int CXop2i1d3Calibrator::WriteValue(unsigned short address, T value, int bytes) {
  uint64_t v = 0;
  if constexpr (std::is_same_v<T, double>) {
    std::memcpy(&v, &value, 8);
  } else if constexpr (std::is_same_v<T, float>) {
    uint32_t w;
    std::memcpy(&w, &value, 4);
    v = w;
  } else {
    v = static_cast<uint64_t>(value);
  }
  unsigned char raw[8];
  PutU64(raw, v);
  return CmdWriteInternalEEPROMBuffer(address, static_cast<unsigned short>(bytes), raw);
}

// The instrument's unsigned long is 32 bits whatever the host's is.
int CXop2i1d3Calibrator::ReadInternalEEPROMValue(unsigned short a, double* v) { return ReadValue(a, v, 8); }
int CXop2i1d3Calibrator::ReadInternalEEPROMValue(unsigned short a, float* v) { return ReadValue(a, v, 4); }
int CXop2i1d3Calibrator::ReadInternalEEPROMValue(unsigned short a, unsigned long* v) { return ReadValue(a, v, 4); }
int CXop2i1d3Calibrator::ReadInternalEEPROMValue(unsigned short a, unsigned short* v) { return ReadValue(a, v, 2); }
int CXop2i1d3Calibrator::ReadInternalEEPROMValue(unsigned short a, unsigned char* v) { return ReadValue(a, v, 1); }
int CXop2i1d3Calibrator::WriteInternalEEPROMValue(unsigned short a, double v) { return WriteValue(a, v, 8); }
int CXop2i1d3Calibrator::WriteInternalEEPROMValue(unsigned short a, float v) { return WriteValue(a, v, 4); }
int CXop2i1d3Calibrator::WriteInternalEEPROMValue(unsigned short a, unsigned long v) { return WriteValue(a, v, 4); }
int CXop2i1d3Calibrator::WriteInternalEEPROMValue(unsigned short a, unsigned short v) { return WriteValue(a, v, 2); }
int CXop2i1d3Calibrator::WriteInternalEEPROMValue(unsigned short a, unsigned char v) { return WriteValue(a, v, 1); }
