// The i1Display3 calibrator: instrument commands with their request and reply
// layouts, and the two EEPROM images with their chunked transfers.
//
// Replies are trusted only within the 64-byte report: texts are cut to their
// fields and terminated, and an EEPROM byte count that differs from the one
// asked for is a transaction error, so no copy ever runs past a buffer.
#include "Xop2i1d3Calibrator.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "LittleEndian.h"
#include "colormath/Matrix.h"

#include "platform/clock.h"

using namespace LittleEndian;

namespace {

// Drives the colorimeter from single commands up to finished colour readings. Exchange carries the
// commands that expect an answer; the EEPROM methods send images through them in chunks, and the
// codecs convert between image and record. OpenCalibrator comes after the HID Open and before
// measuring: it reads both EEPROMs, fills the generator's sensor data and fits the matrices. A
// measurement turns counts into frequencies, takes off the dark level and applies displayMatrix
// from m_calData. The calibration list selects that matrix; rebuilding the list deletes its
// entries, so entry pointers kept by callers go stale.
constexpr unsigned kReport = CHaldenHIDCommander::kReportSize;

// Internal image offsets.
enum {
  // The layout is packed, with 32-bit words at odd offsets such as 55 and 59. The image is
  // therefore coded field by field and cannot be copied over the struct. The last word ends at
  // byte 63.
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
  // Each sensitivity curve takes 1404 bytes, which is 351 floats: green starts at 38 + 1404 =
  // 1442. A factory block is 73 bytes: 36 of matrix, 25 of name, 4 of value and 8 of time. Block
  // 2, counted from 0, therefore starts at 5750 + 2 * 73 = 5896.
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
// These tie the hand-written offsets to the sizes they depend on. Changing the sample count or the
// block size without moving the later offsets stops the build, where otherwise fields would be
// read from the wrong place.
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

bool IsBusyStatus(int status) { return status == i1d3ErrHW_I2CLowClock || status == i1d3ErrHW_NACKReceived; }

}  // namespace

// --- image codecs ------------------------------------------------------------------

void i1d3EncodeInternalImage(const i1d3INTERNAL_EEPROM& r, unsigned char image[I1D3_INTERNAL_IMAGE_SIZE]) {
  std::memset(image, 0, I1D3_INTERNAL_IMAGE_SIZE);
  PutU32(image + kIntDeviceNumber, r.deviceNumber);
  for (int i = 0; i < 3; ++i) PutU32(image + kIntDarkCount + 4 * i, r.darkCount[i]);
  // The image field has no terminator: a serial number of 20 characters fills it whole.
  std::memcpy(image + kIntSerial, r.serialNumber, kIntSerialSize);
  for (int i = 0; i < 4; ++i) PutU32(image + kIntAuxWords + 4 * i, r.auxWords[i]);
  PutU16(image + kIntAuxShort, r.auxShort);
  image[kIntAuxByte] = r.auxByte;
  PutU32(image + kIntAuxWordA, r.auxWordA);
  PutU32(image + kIntAuxWordB, r.auxWordB);
}

void i1d3DecodeInternalImage(const unsigned char image[I1D3_INTERNAL_IMAGE_SIZE], i1d3INTERNAL_EEPROM* r) {
  r->deviceNumber = GetU32(image + kIntDeviceNumber);
  for (int i = 0; i < 3; ++i) r->darkCount[i] = GetU32(image + kIntDarkCount + 4 * i);
  // The field is cleared over its whole size first, so whatever it holds beyond the 20 copied
  // bytes is zero.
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
  // The sum starts after the header and the checksum itself, so it can be taken from an encoded
  // image whatever checksum that image holds at the moment. It wraps at 16 bits: a byte sum of
  // 70000 gives 4464.
  for (int i = kExtChecksumStart; i < I1D3_EXTERNAL_IMAGE_SIZE; ++i) sum += image[i];
  return static_cast<unsigned short>(sum & 0xFFFF);
}

void i1d3EncodeExternalImage(const i1d3EXTERNAL_EEPROM& r, unsigned char image[I1D3_EXTERNAL_IMAGE_SIZE]) {
  std::memset(image, 0, I1D3_EXTERNAL_IMAGE_SIZE);
  PutU16(image + kExtHeader, r.header);
  // The record's checksum is written as it stands and is not computed here. WriteExternalEEStruct
  // puts the computed one over it in the image.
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
    // The creation time is stored as two 32-bit halves, low half first. Only the low 32 bits of
    // creationTime go here, and the upper half comes from creationTimeHigh.
    PutU32(p + kFactoryTime, static_cast<uint32_t>(f.creationTime));
    PutU32(p + kFactoryTime + 4, f.creationTimeHigh);
  }
}

void i1d3DecodeExternalImage(const unsigned char image[I1D3_EXTERNAL_IMAGE_SIZE], i1d3EXTERNAL_EEPROM* r) {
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
    // The low half is taken as signed, so 0xFFFFFFFF becomes -1. Encoding casts it back to the
    // same 32 bits, which keeps a decoded block unchanged when it is written again.
    f.creationTime = static_cast<int32_t>(GetU32(p + kFactoryTime));
    f.creationTimeHigh = GetU32(p + kFactoryTime + 4);
  }
}

// Erased EEPROM reads as 0xFF bytes, and four of those make a float NaN. The first matrix value is
// therefore enough to tell an unused block.
bool i1d3FactoryCalIsEmpty(const i1d3FACTORY_CAL& block) { return std::isnan(block.matrix[0]); }

// --- lifecycle ---------------------------------------------------------------------

CXop2i1d3Calibrator::CXop2i1d3Calibrator()
    : m_calData(new CalDataBlock()), m_currentCalibration(nullptr), m_calibrationCount(0) {
  std::memset(&m_externalEE, 0, sizeof m_externalEE);
  std::memset(&m_internalEE, 0, sizeof m_internalEE);
  std::memset(m_resourcePath, 0, sizeof m_resourcePath);
  std::memset(m_userEDRPath, 0, sizeof m_userEDRPath);
  std::memset(&m_calibrationList, 0, sizeof m_calibrationList);
  // Both tables start from the built-in functions, so matrices can be fitted without any table
  // file; LoadCMFDataFile can replace either one later.
  std::memcpy(m_displayCMF, CMFData, sizeof m_displayCMF);
  std::memcpy(m_ambientCMF, CMFData, sizeof m_ambientCMF);
}

CXop2i1d3Calibrator::~CXop2i1d3Calibrator() {
  // The list owns its entries, so they are deleted here. The HID connection is dropped next, and
  // m_calData, which nearly everything else works on, goes last.
  ClearCalibrationList();
  Close();
  delete m_calData;
}

// --- transport ---------------------------------------------------------------------

int CXop2i1d3Calibrator::Exchange(unsigned char* request, unsigned char* reply, unsigned timeout) {
  // Request and reply are full 64-byte reports, so callers must pass buffers of at least that
  // size. The result covers the transport alone: 0 means that a reply arrived, and the
  // instrument's own status in reply[0] is left for the caller to check.
  unsigned long replyLength = kReport;
  int rc = SendGetCommand(request, kReport, reply, replyLength, timeout);
  if (rc == HID_SUCCESS) return 0;
  return rc == HID_COMMANDER_TIMEOUT ? i1d3ErrUSBTimeout : i1d3ErrUSBCommError;
}

int CXop2i1d3Calibrator::DoCommand(unsigned char* request, unsigned long requestLength, unsigned char* reply,
                                   unsigned long replyLength) {
  // Returns the commander's HID codes as they are, not the i1d3Err codes Exchange makes of them.
  // The length is passed by value, so the caller does not learn how many bytes were copied.
  return SendGetCommand(request, requestLength, reply, replyLength, I1D3_COMMAND_TIMEOUT_MS);
}

int CXop2i1d3Calibrator::EmptyUSBBuffer() {
  // Bounded: an instrument that keeps sending cannot hold the caller forever.
  constexpr int kMaxStaleReports = 64;
  unsigned char scratch[kReport];
  int rc = 0;
  for (int i = 0; i < kMaxStaleReports; ++i) {
    unsigned long length = sizeof scratch;
    // Reports left over from an earlier exchange would be taken for the answer to the next
    // request, so they are read and thrown away. The normal end is a read that finds nothing: a
    // drained buffer returns HID_FAILURE, while HID_SUCCESS means that all 64 reads still found a
    // report.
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
  // The text starts at reply[2] and ends at the first zero byte, at the end of the report or one
  // short of the capacity, whichever comes first. With a capacity of 5, "ABCDEFG" becomes "ABCD"
  // and its terminator. The report limit allows 62 characters.
  unsigned n = 0;
  while (n + 1 < capacity && 2 + n < kReport && reply[2 + n] != 0) ++n;
  std::memcpy(text, reply + 2, n);
  text[n] = '\0';
  return 0;
}

int CXop2i1d3Calibrator::CmdGetVersionString(char* text) {
  // The capacity includes the terminator, hence the + 1.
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

// The type is a 16-bit value at reply[3], low byte first: bytes 2 and 1 give 2 + 256 * 1 = 258.
// The output is left alone when the exchange fails.
int CXop2i1d3Calibrator::CmdGetProductType(unsigned short* type) {
  unsigned char request[kReport] = {}, reply[kReport] = {};
  request[0] = I1D3_CMD_GET_INFO;
  request[1] = I1D3_INFO_PRODUCT_TYPE;
  int rc = Exchange(request, reply, I1D3_COMMAND_TIMEOUT_MS);
  if (rc != 0) return rc;
  *type = static_cast<unsigned short>(reply[3] + 256 * reply[4]);
  return 0;
}

// A non-zero reply[2] means that the firmware reports no revision, and the result is then 0 with a
// successful return. That 0 matters later: MeasureLsbFirst uses it to pick the byte order of the
// measurement commands. Otherwise the revision is read from reply[3], low byte first.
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

void CXop2i1d3Calibrator::PutMeasureValue(unsigned char* at, unsigned long value, int bytes) const {
  for (int i = 0; i < bytes; ++i) {
    // For 0x00123456 in 4 bytes, low byte first gives 56 34 12 00 and high byte first gives 00 12
    // 34 56. Bits above the given width are dropped, so the value has to fit its field.
    int shift = MeasureLsbFirst() ? 8 * i : 8 * (bytes - 1 - i);
    at[i] = static_cast<unsigned char>(value >> shift);
  }
}

unsigned long CXop2i1d3Calibrator::GetMeasureCount(const unsigned char* reply, int channel) const {
  unsigned long v = 0;
  // The two layouts differ in place as well as in order. Low byte first, the counts start at
  // reply[2], [6] and [10]. High byte first, they sit in 8-byte slots, with the 4 bytes used
  // starting at reply[4], [12] and [20].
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
  // The diffuser status gets a library error of its own; other non-zero status bytes are returned
  // as they came. In both cases counts is not written, so it keeps the zeros the measuring
  // commands put there first.
  if (reply[0] == i1d3ErrHW_WrongDiffuserPosition) return i1d3ErrWrongDiffuserPosition;
  if (reply[0] != 0) return reply[0];
  for (int c = 0; c < 3; ++c) counts[c] = GetMeasureCount(reply, c);
  return 0;
}

int CXop2i1d3Calibrator::CmdMeasureFreqMode(unsigned long clocks, unsigned char mask, unsigned long counts[3]) {
  unsigned char request[kReport] = {}, reply[kReport] = {};
  // Cleared before anything can fail, so a caller that gets an error finds zeros and not old
  // counts.
  counts[0] = counts[1] = counts[2] = 0;
  request[0] = I1D3_CMD_MEASURE_FREQ;
  PutMeasureValue(request + 1, clocks, 4);
  request[5] = mask;
  // Measuring takes as long as the integration asked for, so this waits for measTimeout and not
  // for the shorter-lived command exchanges' timeout. A longer integration time needs a
  // measTimeout that covers it.
  int rc = Exchange(request, reply, m_calData->measTimeout);
  if (rc != 0) return rc;
  return MeasureResult(reply, counts);
}

int CXop2i1d3Calibrator::CmdMeasurePeriodMode(unsigned short edges[3], unsigned char mask, unsigned char option,
                                              unsigned long counts[3]) {
  unsigned char request[kReport] = {}, reply[kReport] = {};
  counts[0] = counts[1] = counts[2] = 0;
  request[0] = I1D3_CMD_MEASURE_PERIOD;
  // The three edge counts take two bytes each, at request[1], [3] and [5], which is why the mask
  // comes at [7]. Bit c of the mask stands for channel c, so 7 selects the three of them.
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
  // One status is reported as a USB communication error; the others pass through unchanged. The
  // busy codes have to stay visible, because ExternalChunkWithRetry looks for them.
  if (reply[0] == I1D3_STATUS_EEPROM_COMM) return i1d3ErrUSBCommError;
  return reply[0];
}

}  // namespace

int CXop2i1d3Calibrator::CmdReadInternalEEPROMBuffer(unsigned short address, unsigned short length,
                                                     unsigned char* data) {
  // The length is checked before the exchange because it also sets how much is copied out of the
  // fixed reply buffer afterwards.
  if (length > I1D3_INTERNAL_EE_MAX) return i1d3ErrInvalidParameter;
  unsigned char request[kReport] = {}, reply[kReport] = {};
  request[0] = I1D3_CMD_READ_INTERNAL_EE;
  request[1] = static_cast<unsigned char>(address & 0xFF);
  request[2] = static_cast<unsigned char>(length);
  int rc = Exchange(request, reply, I1D3_COMMAND_TIMEOUT_MS);
  if (rc != 0) return rc;
  if ((rc = EepromReplyStatus(reply)) != 0) return rc;
  // The reply repeats the command, the address and the length after its status byte. Comparing the
  // three with the request catches a late answer to an earlier read, whose data would otherwise
  // land at the wrong place in the caller's buffer.
  if (std::memcmp(reply + 1, request, 3) != 0) return i1d3ErrTransactionError;
  std::memcpy(data, reply + 4, length);
  return 0;
}

int CXop2i1d3Calibrator::CmdWriteInternalEEPROMBuffer(unsigned short address, unsigned short length,
                                                      unsigned char* data) {
  if (length > I1D3_INTERNAL_EE_MAX) return i1d3ErrInvalidParameter;
  unsigned char request[kReport] = {}, reply[kReport] = {};
  request[0] = I1D3_CMD_WRITE_INTERNAL_EE;
  request[1] = static_cast<unsigned char>(address & 0xFF);
  request[2] = static_cast<unsigned char>(length);
  // Data follows the three header bytes directly here, while in a read reply it starts one byte
  // later, behind the status.
  std::memcpy(request + 3, data, length);
  int rc = Exchange(request, reply, I1D3_COMMAND_TIMEOUT_MS);
  if (rc != 0) return rc;
  if ((rc = EepromReplyStatus(reply)) != 0) return rc;
  if (std::memcmp(reply + 1, request, 3) != 0) return i1d3ErrTransactionError;
  return 0;
}

int CXop2i1d3Calibrator::CmdReadExternalEEPROMBuffer(unsigned short address, unsigned char length, unsigned char* data,
                                                     unsigned char* count) {
  // A reply carries at most 59 data bytes after its byte count.
  if (length > I1D3_EXTERNAL_EE_READ_MAX) return i1d3ErrInvalidParameter;
  unsigned char request[kReport] = {}, reply[kReport] = {};
  request[0] = I1D3_CMD_READ_EXTERNAL_EE;
  // The external EEPROM is larger than one address byte can reach, so the address takes two, high
  // byte first: 0x0123 is sent as 01 23.
  request[1] = static_cast<unsigned char>(address >> 8);
  request[2] = static_cast<unsigned char>(address & 0xFF);
  request[3] = length;
  int rc = Exchange(request, reply, I1D3_COMMAND_TIMEOUT_MS);
  if (rc != 0) return rc;
  if ((rc = EepromReplyStatus(reply)) != 0) return rc;
  if (reply[1] != I1D3_CMD_READ_EXTERNAL_EE) return i1d3ErrTransactionError;
  // A short count is refused and not returned as a partial read. Callers may therefore move on by
  // the length they asked for; data and count stay untouched on this path.
  if (reply[4] != length) return i1d3ErrTransactionError;
  std::memcpy(data, reply + 5, length);
  *count = reply[4];
  return 0;
}

int CXop2i1d3Calibrator::CmdWriteExternalEEPROMBuffer(unsigned short address, unsigned char length, unsigned char* data,
                                                      unsigned char* count) {
  // A request carries at most 60 data bytes after its header.
  if (length > I1D3_EXTERNAL_EE_WRITE_MAX) return i1d3ErrInvalidParameter;
  unsigned char request[kReport] = {}, reply[kReport] = {};
  request[0] = I1D3_CMD_WRITE_EXTERNAL_EE;
  request[1] = static_cast<unsigned char>(address >> 8);
  request[2] = static_cast<unsigned char>(address & 0xFF);
  request[3] = length;
  // The header is four bytes here, so 60 bytes of data fill the 64-byte report exactly.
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
  // The reply repeats the command code after its status. An answer to another command is refused
  // before out is written.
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
  // The 16-bit result comes high byte first, unlike the product type: reply bytes 1 and 44 give
  // 256 * 1 + 44 = 300.
  int rc = Exchange(request, reply, m_calData->measTimeout);
  if (rc != 0) return rc;
  if (reply[0] != 0) return reply[0];
  *value = static_cast<unsigned short>(256 * reply[2] + reply[3]);
  return 0;
}

int CXop2i1d3Calibrator::CmdMeasureAnalogSensorBuffer(unsigned char page, unsigned char rate, unsigned short count,
                                                      unsigned short values[31]) {
  unsigned char request[kReport] = {}, reply[kReport] = {};
  request[0] = I1D3_CMD_ANALOG_SENSOR;
  request[1] = page;
  request[2] = rate;
  // The sample count goes out low byte first, although the samples in the reply come high byte
  // first.
  request[3] = static_cast<unsigned char>(count & 0xFF);
  request[4] = static_cast<unsigned char>(count >> 8);
  int rc = Exchange(request, reply, m_calData->measTimeout);
  if (rc != 0) return rc;
  if (reply[0] != 0) return reply[0];
  // This page number asks for the number of samples held and not for samples. The answer is a
  // single byte and goes into values[0]; the other elements are not written.
  if (page == I1D3_ANALOG_PAGE_COUNT) {
    values[0] = reply[2];
  } else {
    // 31 samples of two bytes after the two leading bytes fill the report: 2 + 62 = 64. The
    // caller's array needs room for the whole page whatever count was requested.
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

int CXop2i1d3Calibrator::CmdSetLEDControl(unsigned char mode, unsigned char on, unsigned char off,
                                          unsigned char repeat) {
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
  // Only the request is sent. No reply is waited for, so 0 means that the command was written and
  // not that the instrument has acted on it.
  int rc = SendCommand(request, kReport);
  if (rc == HID_SUCCESS) return 0;
  return rc == HID_COMMANDER_TIMEOUT ? i1d3ErrUSBTimeout : i1d3ErrUSBCommError;
}

// --- EEPROM transfers ------------------------------------------------------------------------

int CXop2i1d3Calibrator::ExternalChunkWithRetry(bool write, unsigned short address, unsigned char length,
                                                unsigned char* data, unsigned char* count) {
  int rc = 0;
  // Only the two busy states are worth another try; other errors end the loop at once. The last
  // attempt ends it too, without a pause that nothing would follow, and its status is what the
  // caller gets.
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
    // The last chunk is cut to what is left, so the read ends exactly at the EEPROM size and the
    // caller's buffer needs no extra room.
    if (n > I1D3_EE_READ_CHUNK) n = I1D3_EE_READ_CHUNK;
    int rc = CmdReadInternalEEPROMBuffer(static_cast<unsigned short>(address), static_cast<unsigned short>(n),
                                         buffer + address);
    if (rc != 0) return rc;
    address += n;
  }
  return 0;
}

int CXop2i1d3Calibrator::WriteInternalEEPROM(unsigned char* buffer) {
  if (m_calData->openState != 1) return i1d3ErrCalibratorNotOpen;
  // Each write is a full chunk, with no shorter one at the end. The EEPROM size therefore has to
  // stay a whole multiple of I1D3_EE_WRITE_CHUNK, or the last write would take bytes from beyond
  // the buffer.
  for (unsigned address = 0; address < I1D3_INTERNAL_EEPROM_SIZE; address += I1D3_EE_WRITE_CHUNK) {
    int rc = CmdWriteInternalEEPROMBuffer(static_cast<unsigned short>(address), I1D3_EE_WRITE_CHUNK, buffer + address);
    if (rc != 0) return rc;
  }
  return 0;
}

int CXop2i1d3Calibrator::ReadInternalEEStruct(i1d3INTERNAL_EEPROM* record) {
  // Unlike the raw reads, this also works after the quick open, when openState is 2.
  if (m_calData->openState == 0) return i1d3ErrCalibratorNotOpen;
  unsigned char image[I1D3_INTERNAL_EEPROM_SIZE] = {};
  for (unsigned address = 0; address < I1D3_INTERNAL_EEPROM_SIZE; address += I1D3_INTERNAL_RECORD_CHUNK) {
    int rc =
        CmdReadInternalEEPROMBuffer(static_cast<unsigned short>(address), I1D3_INTERNAL_RECORD_CHUNK, image + address);
    if (rc != 0) return rc;
  }
  // Decoding waits until the whole image has arrived, so a failed read leaves the caller's record
  // untouched. The image buffer covers the whole EEPROM, and the record is taken from its
  // beginning.
  i1d3DecodeInternalImage(image, record);
  return 0;
}

int CXop2i1d3Calibrator::WriteInternalEEStruct(i1d3INTERNAL_EEPROM* record) {
  if (m_calData->openState != 1) return i1d3ErrCalibratorNotOpen;
  unsigned char image[I1D3_INTERNAL_IMAGE_SIZE];
  i1d3EncodeInternalImage(*record, image);
  if (record != &m_internalEE) m_internalEE = *record;
  // The record is longer than one internal write may carry here, so it goes out as bytes 0 to 31
  // and then the rest, starting at byte 32.
  const unsigned chunks[2][2] = {{0, 32}, {32, I1D3_INTERNAL_IMAGE_SIZE - 32}};
  for (const auto& chunk : chunks) {
    int rc = CmdWriteInternalEEPROMBuffer(static_cast<unsigned short>(chunk[0]), static_cast<unsigned short>(chunk[1]),
                                          image + chunk[0]);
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
    int rc = ExternalChunkWithRetry(false, static_cast<unsigned short>(address), static_cast<unsigned char>(n),
                                    buffer + address, &count);
    if (rc != 0) return rc;
    address += n;
  }
  return 0;
}

int CXop2i1d3Calibrator::WriteExternalEEPROM(unsigned char* buffer) {
  if (m_calData->openState != 1) return i1d3ErrCalibratorNotOpen;
  // As with the internal EEPROM, the size must be a whole multiple of the write chunk. The buffer
  // is sent as it is: no checksum is computed on this path, so the caller has to supply an image
  // that already holds the right one.
  for (unsigned address = 0; address < I1D3_EXTERNAL_EEPROM_SIZE; address += I1D3_EE_WRITE_CHUNK) {
    unsigned char count = 0;
    int rc = ExternalChunkWithRetry(true, static_cast<unsigned short>(address), I1D3_EE_WRITE_CHUNK, buffer + address,
                                    &count);
    if (rc != 0) return rc;
    // Gives the EEPROM time to finish storing the chunk before the next one arrives.
    platform::SleepMs(I1D3_EE_PAUSE_MS);
  }
  return 0;
}

int CXop2i1d3Calibrator::ReadExternalEEStruct(i1d3EXTERNAL_EEPROM* record) {
  if (m_calData->openState != 1) return i1d3ErrCalibratorNotOpen;
  std::vector<unsigned char> image(I1D3_EXTERNAL_IMAGE_SIZE);
  unsigned address = 0;
  // Signed on purpose: a full chunk is subtracted even after a shorter last read, which takes this
  // below zero and ends the loop. An unsigned counter would wrap round and keep reading.
  int remaining = I1D3_EXTERNAL_IMAGE_SIZE;
  while (remaining > 0) {
    unsigned n = remaining > I1D3_EE_READ_CHUNK ? I1D3_EE_READ_CHUNK : remaining;
    unsigned char count = 0;
    int rc = ExternalChunkWithRetry(false, static_cast<unsigned short>(address), static_cast<unsigned char>(n),
                                    image.data() + address, &count);
    if (rc != 0) return rc;
    address += count;  // equals n: a different count is refused by the command
    remaining -= I1D3_EE_READ_CHUNK;
  }
  if (record != &m_externalEE) *record = m_externalEE;
  i1d3DecodeExternalImage(image.data(), record);

  // Reading the record has a second effect: it refills the generator's sensor data, which later
  // fits use. A matrix fitted earlier does not change until it is computed again.
  double* sensor = m_matrixGenerator.GetSensorDataBuffer();
  double* ambient = m_matrixGenerator.GetAmbientSensorDataBuffer();
  const float* curves[3] = {record->redSensitivity, record->greenSensitivity, record->blueSensitivity};
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < I1D3_SPECTRAL_SAMPLES; ++i) {
      // The curves are stored one after another, red, green, blue, as a matrix of 3 rows and 351
      // columns. Green at 555 nm has index 555 - 380 = 175 and lands in element 351 + 175 = 526.
      sensor[c * I1D3_SPECTRAL_SAMPLES + i] = curves[c][i];
      // The diffuser changes the light before it reaches the sensors, so each sensitivity is
      // multiplied by its response at the same wavelength. The cast makes the product in double,
      // without rounding it to float first.
      ambient[c * I1D3_SPECTRAL_SAMPLES + i] = static_cast<double>(curves[c][i]) * record->ambientResponse[i];
    }
  }
  return 0;
}

int CXop2i1d3Calibrator::WriteExternalEEStruct(i1d3EXTERNAL_EEPROM* record) {
  if (m_calData->openState != 1) return i1d3ErrCalibratorNotOpen;
  std::vector<unsigned char> image(I1D3_EXTERNAL_IMAGE_SIZE);
  i1d3EncodeExternalImage(*record, image.data());
  if (record != &m_externalEE) m_externalEE = *record;
  // The checksum is computed after encoding because it covers the encoded bytes. It goes into the
  // image alone; ExtChecksum in the caller's record and in m_externalEE keeps the value it had.
  PutU16(image.data() + kExtChecksum, i1d3ExternalImageChecksum(image.data()));
  for (unsigned address = 0; address < I1D3_EXTERNAL_IMAGE_SIZE; address += I1D3_EE_WRITE_CHUNK) {
    unsigned n = I1D3_EXTERNAL_IMAGE_SIZE - address;
    if (n > I1D3_EE_WRITE_CHUNK) n = I1D3_EE_WRITE_CHUNK;
    unsigned char count = 0;
    int rc = ExternalChunkWithRetry(true, static_cast<unsigned short>(address), static_cast<unsigned char>(n),
                                    image.data() + address, &count);
    if (rc != 0) return rc;
    // The pause follows a successful chunk too. Together with the busy retries in
    // ExternalChunkWithRetry it keeps the writes from overrunning the EEPROM.
    platform::SleepMs(I1D3_EE_PAUSE_MS);
  }
  return 0;
}

// --- typed internal EEPROM values ----------------------------------------------------------

template <class T>
int CXop2i1d3Calibrator::ReadValue(unsigned short address, T* value, int bytes) {
  // Eight zeroed bytes let one piece of code serve the value sizes from 1 to 8. Reading the two
  // bytes 34 12 gives 0x1234, since the six behind them stay 0.
  unsigned char raw[8] = {};
  int rc = CmdReadInternalEEPROMBuffer(address, static_cast<unsigned short>(bytes), raw);
  if (rc != 0) return rc;
  uint64_t v = GetU64(raw);  // bytes beyond the value's size stay 0
  if constexpr (std::is_same_v<T, double>) {
    // Floating-point values are stored as bit patterns, so they are copied and not converted; a
    // cast would turn the pattern into a number of quite another size.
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
    // Widening is harmless because only the first bytes are sent: for an unsigned long the low 32
    // bits are stored and anything above them is dropped.
    v = static_cast<uint64_t>(value);
  }
  unsigned char raw[8];
  // The low byte comes first, so the first bytes of the array hold the complete value for a
  // shorter type as well.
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

// --- open and close --------------------------------------------------------------------------

namespace {

constexpr double kClockSeconds = 8.333333333333334e-08;  // one 12 MHz clock
constexpr double kClockHz = 12000000.0;
constexpr double kLedOnUnit = 0.043690667;    // seconds per LED on/off count (mode 1)
constexpr double kLedSlowUnit = 0.699050667;  // seconds per LED off count (mode 3)
constexpr int kMinFirmwareRevision = 5;
constexpr unsigned kBootLoaderFirstPauseMs = 5000;
constexpr unsigned kBootLoaderSecondPauseMs = 15000;
constexpr int kAnalogPages = 3;
// Three pages of 31 samples make 93, the most that MeasureAnalogSensor can hand out.
constexpr int kAnalogAreaSamples = kAnalogPages * I1D3_ANALOG_PAGE_SAMPLES;

void SetIdentity(double m[9]) {
  // In a 3 by 3 matrix stored in a row, the diagonal is at indexes 0, 4 and 8.
  for (int i = 0; i < 9; ++i) m[i] = (i % 4 == 0) ? 1.0 : 0.0;
}

// Clocks of a time in seconds, to the nearest clock; negative or huge times are clamped.
uint32_t ClocksOf(double seconds) {
  // Adding one half before the cast rounds to the nearest clock: 0.2 s gives 2,400,000. The test
  // below is written as a negation so that NaN is caught as well and gives 0. Times from about 358
  // s on no longer fit 32 bits and are held at the largest value.
  double clocks = seconds / kClockSeconds + 0.5;
  if (!(clocks > 0)) return 0;
  if (clocks >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(clocks);
}

void MatrixTimes(const double m[9], const double v[3], double out[3]) {
  // The matrix is stored by rows. The input and output must be different arrays, because the later
  // rows still read v after out[0] has been written.
  for (int r = 0; r < 3; ++r) out[r] = m[3 * r] * v[0] + m[3 * r + 1] * v[1] + m[3 * r + 2] * v[2];
}

}  // namespace

unsigned short i1d3EdgeCount(double n) {
  // The result is even and lies between 2 and 65534. Two edges make one full cycle, so an even
  // count spans whole cycles. 2.4 gives 2, 3.2 rounds to 3 and goes up to 4, and NaN ends here as
  // 2. The upper limit keeps the step up to an even number within 16 bits.
  if (!(n > 2)) return 2;
  if (n >= 65534) return 65534;
  unsigned v = static_cast<unsigned>(n + 0.5);
  if (v & 1u) ++v;
  return static_cast<unsigned short>(v);
}

int CXop2i1d3Calibrator::OpenCalibratorRaw(char* /*version: not read by the quick open*/) {
  CalDataBlock* d = m_calData;
  if (d->openState != 0) return i1d3ErrCalibratorAlreadyOpen;
  // State 2 marks the quick open: settings and identity texts are there, but no EEPROM data.
  // Methods that insist on state 1, the measurements among them, still refuse to run.
  d->openState = 2;
  d->measTimeout = I1D3_MEASURE_TIMEOUT_MS;
  for (auto& e : d->periodEdges) e = 0;
  SetIdentity(d->displayMatrix);
  // With the integration time of 0.2 s set next, LowChannels gets a threshold of 50 / 0.2 = 250
  // Hz.
  d->lowFreqLimit = 50.0;
  SetIntegrationTimeSeconds(0.2);
  SetTargetLCDTime(0.2);
  d->lumUnits = LUMUNITS_1;
  d->measMode = MEASMODE_AUTO;
  // Everything counts as available until the full open reads the real bytes.
  m_externalEE.capabilities = 0xFF;
  m_externalEE.displayEnable = 0xFF;
  m_externalEE.ambientEnable = 0xFF;
  // The commands run in turn until one fails, and that error is returned; the texts after it are
  // not fetched. The revision comes first because it also decides the byte order of the
  // measurement commands.
  int rc = CmdGetFirmwareRevision(&d->firmwareRevision);
  if (rc == 0) rc = CmdGetProductName(d->productName);
  if (rc == 0) rc = CmdGetProductType(&d->productType);
  if (rc == 0) rc = CmdGetFirmwareVersionString(d->firmwareVersion);
  if (rc == 0) rc = CmdGetFirmwareDateString(d->firmwareDate);
  return rc;
}

int CXop2i1d3Calibrator::OpenCalibrator(char* version) {
  CalDataBlock* d = m_calData;
  // Skipped when the calibrator is already open in either state, so a second full open keeps the
  // current settings. The result is not used, because the version and the revision are asked for
  // and checked again below.
  if (d->openState == 0) OpenCalibratorRaw(version);
  // Set before the EEPROM reads and not after them, since ReadExternalEEStruct refuses to run in
  // any other state. Failures from here on have to go through fail, or the calibrator would stay
  // marked as open.
  d->openState = 1;
  // A full open that fails anywhere leaves the calibrator closed, so nothing
  // measures with half-read parameters.
  auto fail = [d](int rc) {
    d->openState = 0;
    return rc;
  };
  char scratch[I1D3_VERSION_TEXT_MAX + 1];
  int rc = CmdGetVersionString(scratch);
  if (rc != 0) return fail(rc);
  // Copied before the revision check, so the caller learns the version even of an instrument
  // refused for its old firmware. A null version is allowed.
  if (version) std::snprintf(version, I1D3_VERSION_BUFFER, "%s", scratch);
  rc = CmdGetFirmwareRevision(&d->firmwareRevision);
  if (rc != 0) return fail(rc);
  if (d->firmwareRevision < kMinFirmwareRevision) return fail(i1d3ErrObsoleteFirmware);

  ReadInternalEEStruct(&m_internalEE);  // on failure the record keeps what it had
  for (int c = 0; c < 3; ++c) {
    uint32_t count = m_internalEE.darkCount[c];
    // A stored count is turned into Hz like a period count over one edge: 12 MHz / (2 * count). A
    // count of 12,000,000 gives 0.5 Hz. Zero and the all-ones value of erased EEPROM mean that no
    // dark level is stored, and nothing is subtracted then.
    d->darkHz[c] = (count == 0 || count == 0xFFFFFFFFu) ? 0.0 : 6000000.0 / count;
  }
  // This has to come before the fits, which work on the sensor data it fills in. Without it there
  // is nothing to calibrate with, so a failure ends the open, unlike one of the internal record.
  rc = ReadExternalEEStruct(&m_externalEE);
  if (rc != 0) return fail(rc);

  std::memcpy(m_displayCMF, CMFData, sizeof m_displayCMF);
  // The fitted matrix takes effect only through the copy. When the fit is refused, displayMatrix
  // keeps its contents, which after a quick open is the identity.
  if (m_matrixGenerator.ComputeCMFMatrix(m_displayCMF) == 0) CopyComputedMatrix();
  // The list is rebuilt even when the generic matrix was refused: the identity
  // and factory entries stay usable (an instrument without sensor data).
  InventoryCalibrations();
  // The ambient fit is independent of the display one. When it is refused, the open still succeeds
  // and ambientMatrix stays as it was.
  if (m_matrixGenerator.ComputeAmbientMatrix(m_ambientCMF) == 0) CopyAmbientMatrix();
  return 0;
}

int CXop2i1d3Calibrator::CloseCalibrator() {
  // Changes the state and nothing else: the HID connection stays up until Close, and the
  // calibration list and settings remain in memory. Closing twice is harmless.
  if (m_calData->openState != 0) m_calData->openState = 0;
  return 0;
}

// --- measurement ---------------------------------------------------------------------------

void CXop2i1d3Calibrator::ResetCalHeaderMeasData() {
  CalDataBlock* d = m_calData;
  // The period edges are left out on purpose, because MEASMODE_PERIOD_FIXED measures with the ones
  // an earlier measurement left behind.
  for (int c = 0; c < 3; ++c) {
    d->freqCounts[c] = 0;
    d->freqHz[c] = 0;
    d->periodCounts[c] = 0;
    d->periodHz[c] = 0;
    d->lastRGB[c] = 0;
    d->lastXYZ[c] = 0;
  }
  for (auto& v : d->lastYxy) v = 0;
}

int CXop2i1d3Calibrator::FrequencyMeasurement() {
  CalDataBlock* d = m_calData;
  d->integrationClocks = ClocksOf(d->integrationTime);
  unsigned long counts[3];
  int rc = CmdMeasureFreqMode(d->integrationClocks, 0, counts);
  if (rc != 0) return rc;
  for (int c = 0; c < 3; ++c) {
    d->freqCounts[c] = static_cast<uint32_t>(counts[c]);
    // The count is of edges, two for each cycle, hence the 0.5. With 1000 edges in 0.2 s this
    // gives 2500 Hz.
    d->freqHz[c] = d->freqCounts[c] * 0.5 / d->integrationTime;
    // Adds the worth of half an edge, the middle of the range a whole count stands for. At 0.2 s
    // that is 1.25 Hz, so a count of 0 reads as 1.25 Hz and not as 0.
    d->freqHz[c] += 0.25 / d->integrationTime;
  }
  return 0;
}

unsigned char CXop2i1d3Calibrator::LowChannels() {
  CalDataBlock* d = m_calData;
  // Few edges within the integration time make a coarse frequency, and such channels are better
  // timed by period. At 0.2 s the limit is 250 Hz: 99 edges give 248.75 Hz and set the channel's
  // bit, 100 edges give 251.25 Hz and do not.
  d->lowFreqThreshold = d->lowFreqLimit / d->integrationTime;
  unsigned char mask = 0;
  for (int c = 0; c < 3; ++c)
    if (d->freqHz[c] <= d->lowFreqThreshold) mask |= static_cast<unsigned char>(1u << c);
  return mask;
}

void CXop2i1d3Calibrator::PeriodFrequencies() {
  CalDataBlock* d = m_calData;
  for (int c = 0; c < 3; ++c) {
    // A channel that was not timed or gave no count becomes 0 Hz, which also avoids a division by
    // zero.
    if (d->periodCounts[c] == 0 || d->periodEdges[c] == 0) {
      d->periodHz[c] = 0;
    } else {
      // The count is in 12 MHz clocks over the given number of edges, and two edges make a cycle.
      // 48,000 clocks for 2 edges are 24,000 per edge, so the frequency is 12,000,000 / 48,000 =
      // 250 Hz.
      double clocksPerEdge = static_cast<double>(d->periodCounts[c]) / d->periodEdges[c];
      d->periodHz[c] = kClockHz / (2.0 * clocksPerEdge);
    }
  }
}

int CXop2i1d3Calibrator::EdgeAdaptation() {
  CalDataBlock* d = m_calData;
  unsigned char mask = 0;
  for (int c = 0; c < 3; ++c) {
    if (d->periodCounts[c] == 0 || d->periodEdges[c] == 0) continue;
    double t = static_cast<double>(d->periodCounts[c]) / d->periodEdges[c];
    // The first pass has timed just a few edges. When they took less than the target time, the
    // count is raised until the edges fill it: at 24,000 clocks per edge and a target of
    // 2,400,000, 100 edges are timed. Slower channels are left as they are, since they have
    // already taken long enough.
    if (t < d->targetLCDClocks) {
      d->periodEdges[c] = i1d3EdgeCount(d->targetLCDClocks / t);
      // A result of 2 is what the first pass used, so that channel's count is still good and is
      // not measured again.
      if (d->periodEdges[c] != 2) mask |= static_cast<unsigned char>(1u << c);
    }
  }
  if (mask == 0) return 0;
  unsigned long scratch[3];
  // The results go into a scratch array, so that the channels outside the mask keep their counts
  // from the first pass.
  int rc = CmdMeasurePeriodMode(d->periodEdges, mask, 0, scratch);
  if (rc != 0) return rc;
  for (int c = 0; c < 3; ++c)
    if (mask & (1u << c)) d->periodCounts[c] = static_cast<uint32_t>(scratch[c]);
  return 0;
}

int CXop2i1d3Calibrator::FinishMeasurement(const double sensor[3], dYxy* out) {
  CalDataBlock* d = m_calData;
  for (int c = 0; c < 3; ++c) {
    // The dark level is what the sensor gives without light. Noise can push a very dark reading
    // below it, and a negative frequency would spoil the matrix product, so the result is held at
    // 0.
    double v = sensor[c] - d->darkHz[c];
    d->lastRGB[c] = v < 0 ? 0.0 : v;
  }
  // The three stages are kept in m_calData for the ReturnLastMeasurementData overloads. For XYZ of
  // 95, 100 and 105 the sum is 300, which gives Y = 100, x = 0.3167, y = 0.3333 and z = 0.35.
  MatrixTimes(d->displayMatrix, d->lastRGB, d->lastXYZ);
  double s = d->lastXYZ[0] + d->lastXYZ[1] + d->lastXYZ[2];
  d->lastYxy[0] = d->lastXYZ[1];
  d->lastYxy[1] = d->lastXYZ[0] / s;
  d->lastYxy[2] = d->lastXYZ[1] / s;
  d->lastYxy[3] = d->lastXYZ[2] / s;
  if (out) {
    out->Y = d->lastYxy[0];
    out->x = d->lastYxy[1];
    out->y = d->lastYxy[2];
    out->z = d->lastYxy[3];
  }
  return 0;
}

int CXop2i1d3Calibrator::Measure(luminance_units /*units: Y is in the matrix's units*/, measure_mode mode, dYxy* out) {
  CalDataBlock* d = m_calData;
  if (d->openState != 1) return i1d3ErrCalibratorNotOpen;
  // The old results go before the mode is checked, so after a refused mode or a failed command the
  // last values read as zeros and cannot be mistaken for a new measurement.
  ResetCalHeaderMeasData();
  if (mode != MEASMODE_PERIOD && mode != MEASMODE_FREQUENCY && mode != MEASMODE_AUTO && mode != MEASMODE_PERIOD_FIXED &&
      mode != MEASMODE_BURST)
    return i1d3ErrInvalidParameter;

  double sensor[3] = {0, 0, 0};
  int rc = 0;
  unsigned long counts[3];
  switch (mode) {
    case MEASMODE_PERIOD:
      // Two edges, one full cycle, are enough for a first estimate of each channel. EdgeAdaptation
      // then measures the fast ones again over more edges.
      for (auto& e : d->periodEdges) e = 2;
      rc = CmdMeasurePeriodMode(d->periodEdges, 7, 0, counts);
      if (rc != 0) return rc;
      for (int c = 0; c < 3; ++c) d->periodCounts[c] = static_cast<uint32_t>(counts[c]);
      rc = EdgeAdaptation();
      if (rc != 0) return rc;
      PeriodFrequencies();
      for (int c = 0; c < 3; ++c) sensor[c] = d->periodHz[c];
      break;
    case MEASMODE_FREQUENCY:
      for (auto& e : d->periodEdges) e = 0;
      d->measMode = MEASMODE_FREQUENCY;
      rc = FrequencyMeasurement();
      if (rc != 0) return rc;
      for (int c = 0; c < 3; ++c) sensor[c] = d->freqHz[c];
      break;
    case MEASMODE_PERIOD_FIXED:
      // The edge counts come from an earlier measurement and are not adapted, which keeps repeated
      // readings alike. A channel whose edge count is 0 comes out as 0 Hz.
      rc = CmdMeasurePeriodMode(d->periodEdges, 7, 0, counts);
      if (rc != 0) return rc;
      for (int c = 0; c < 3; ++c) d->periodCounts[c] = static_cast<uint32_t>(counts[c]);
      PeriodFrequencies();
      for (int c = 0; c < 3; ++c) sensor[c] = d->periodHz[c];
      break;
    default: {  // MEASMODE_AUTO, MEASMODE_BURST
      d->measMode = mode;
      rc = FrequencyMeasurement();
      if (rc != 0) return rc;
      // The frequency pass covers the three channels and shows which ones are too slow for it.
      // Those are timed by period below; when there are none, the frequencies are used as they are
      // and no second command is sent.
      unsigned char low = LowChannels();
      for (auto& e : d->periodEdges) e = 0;
      if (low != 0) {
        if (mode == MEASMODE_AUTO) {
          for (int c = 0; c < 3; ++c)
            if (low & (1u << c)) d->periodEdges[c] = 2;
          rc = CmdMeasurePeriodMode(d->periodEdges, low, 0, counts);
          if (rc != 0) return rc;
          for (int c = 0; c < 3; ++c) d->periodCounts[c] = static_cast<uint32_t>(counts[c]);
          // The channels outside low have an edge count of 0 and are skipped there, so only the
          // slow ones can be measured again.
          rc = EdgeAdaptation();
          if (rc != 0) return rc;
        } else {
          unsigned char mask = 0;
          for (int c = 0; c < 3; ++c) {
            if (d->freqCounts[c] == 0) continue;
            // Here the frequency pass already serves as the estimate: the edges seen are scaled
            // from the integration time to the target time. 40 edges in 0.2 s with a target of 0.2
            // s ask for 40 edges. A channel without edges gives no estimate and is passed over.
            d->periodEdges[c] = i1d3EdgeCount(d->freqCounts[c] * d->targetLCDTime / d->integrationTime);
            mask |= static_cast<unsigned char>(1u << c);
          }
          if (mask != 0) {
            rc = CmdMeasurePeriodMode(d->periodEdges, mask, 0, counts);
            if (rc != 0) return rc;
            for (int c = 0; c < 3; ++c)
              if (mask & (1u << c)) d->periodCounts[c] = static_cast<uint32_t>(counts[c]);
          }
        }
        PeriodFrequencies();
      }
      // The reading may mix both methods: slow channels take the period result and the others the
      // frequency result. Both are in Hz, so the matrix needs no distinction.
      for (int c = 0; c < 3; ++c) sensor[c] = (low & (1u << c)) ? d->periodHz[c] : d->freqHz[c];
      break;
    }
  }
  return FinishMeasurement(sensor, out);
}

int CXop2i1d3Calibrator::Measure(dYxy* out) {
  CalDataBlock* d = m_calData;
  if (d->openState != 1) return i1d3ErrCalibratorNotOpen;
  // Uses the stored units and mode. The call above may itself store its mode in measMode, so a
  // mode passed there explicitly can become the one used here.
  return Measure(static_cast<luminance_units>(d->lumUnits), static_cast<measure_mode>(d->measMode), out);
}

int CXop2i1d3Calibrator::Measure(dXYZ* out) {
  dYxy scratch;
  int rc = Measure(&scratch);
  if (rc != 0) return rc;
  // The measurement leaves its XYZ in m_calData, so the output is taken from there and need not be
  // worked back from Yxy. On an error out is not written.
  ReturnLastMeasurementData(out);
  return 0;
}

int CXop2i1d3Calibrator::Measure(dRGB* out) {
  dYxy scratch;
  int rc = Measure(&scratch);
  if (rc != 0) return rc;
  ReturnLastMeasurementData(out);
  return 0;
}

int CXop2i1d3Calibrator::MeasureAmbient(dYxy* out) {
  CalDataBlock* d = m_calData;
  if (d->openState != 1) return i1d3ErrCalibratorNotOpen;
  d->integrationClocks = ClocksOf(d->integrationTime);
  unsigned long counts[3];
  // The ambient path works by frequency alone and keeps its results local: a later
  // ReturnLastMeasurementData still gives the last display measurement.
  int rc = CmdMeasureFreqMode(d->integrationClocks, 0, counts);
  if (rc != 0) return rc;
  double rgb[3], xyz[3];
  for (int c = 0; c < 3; ++c) rgb[c] = counts[c] * 0.5 / d->integrationTime;
  // Uses the matrix fitted with the diffuser's response included; displayMatrix would be wrong for
  // light that has passed through the diffuser.
  MatrixTimes(d->ambientMatrix, rgb, xyz);
  double s = xyz[0] + xyz[1] + xyz[2];
  out->Y = xyz[1];
  out->x = xyz[0] / s;
  out->y = xyz[1] / s;
  out->z = xyz[2] / s;
  return 0;
}

void CXop2i1d3Calibrator::ReturnLastMeasurementData(dYxy* out) {
  // Nothing is measured here. The values are those of the last Measure, or zeros if it failed
  // after its reset.
  const CalDataBlock* d = m_calData;
  out->Y = d->lastYxy[0];
  out->x = d->lastYxy[1];
  out->y = d->lastYxy[2];
  out->z = d->lastYxy[3];
}

void CXop2i1d3Calibrator::ReturnLastMeasurementData(dXYZ* out) {
  out->X = m_calData->lastXYZ[0];
  out->Y = m_calData->lastXYZ[1];
  out->Z = m_calData->lastXYZ[2];
}

void CXop2i1d3Calibrator::ReturnLastMeasurementData(dRGB* out) {
  out->R = m_calData->lastRGB[0];
  out->G = m_calData->lastRGB[1];
  out->B = m_calData->lastRGB[2];
}

int CXop2i1d3Calibrator::RGBToXYZ(dRGB* in, dXYZ* out) {
  double v[3] = {in->R, in->G, in->B}, xyz[3];
  // Applies the matrix now in force, so the same RGB gives another XYZ after SetCalibration. The
  // input is taken as sensor frequencies already freed of the dark level, as lastRGB is.
  MatrixTimes(m_calData->displayMatrix, v, xyz);
  out->X = xyz[0];
  out->Y = xyz[1];
  out->Z = xyz[2];
  return 0;
}

int CXop2i1d3Calibrator::RGBToYxy(dRGB* in, dYxy* out) {
  dXYZ xyz;
  RGBToXYZ(in, &xyz);
  double s = xyz.X + xyz.Y + xyz.Z;
  out->Y = xyz.Y;
  out->x = xyz.X / s;
  out->y = xyz.Y / s;
  return 0;
}

int CXop2i1d3Calibrator::GetEquivalentRGBValues(dXYZ* /*in*/, dRGB* /*out: left untouched*/) { return 0; }

int CXop2i1d3Calibrator::GetEquivalentRGBValues(dYxy* in, dRGB* out) {
  dXYZ xyz;
  xyz.X = in->Y * in->x / in->y;
  xyz.Y = in->Y;
  xyz.Z = in->Y * (1 - in->x - in->y) / in->y;
  return GetEquivalentRGBValues(&xyz, out);
}

int CXop2i1d3Calibrator::CalculateCalibrationMatrix(dYxy* reference, luminance_units /*units*/, dRGB* sensor,
                                                    double* weight, short count, double* matrix) {
  enum { kMinSamples = 3, kMaxSamples = 32 };
  // Nine matrix elements with three equations per sample need at least three samples; the upper
  // limit is the size of the arrays below.
  if (count < kMinSamples || count > kMaxSamples) return i1d3ErrInvalidParameter;
  if (!reference || !sensor || !weight || !matrix) return i1d3ErrInvalidParameter;
  const int n = count;
  for (int k = 0; k < n; ++k) {
    if (reference[k].Y == 0 || reference[k].x == 0 || reference[k].y == 0 || sensor[k].R == 0 || sensor[k].G == 0 ||
        sensor[k].B == 0)
      return i1d3ErrInvalidParameter;
  }
  double target[3 * kMaxSamples], source[3 * kMaxSamples];
  for (int k = 0; k < n; ++k) {
    const dYxy& r = reference[k];
    // Turns Yxy into XYZ, which needs the non-zero y checked above. Y = 100, x = 0.3 and y = 0.4
    // give X = 75 and Z = 100 * 0.3 / 0.4 = 75.
    double X = r.Y * r.x / r.y, Y = r.Y, Z = r.Y * (1 - r.x - r.y) / r.y;
    // Target and source are scaled by the same weight, so the matrix sought stays the same and
    // just the influence of the sample on the fit changes. The arrays hold one row per component,
    // n values each.
    target[k] = weight[k] * X;
    target[n + k] = weight[k] * Y;
    target[2 * n + k] = weight[k] * Z;
    source[k] = weight[k] * sensor[k].R;
    source[n + k] = weight[k] * sensor[k].G;
    source[2 * n + k] = weight[k] * sensor[k].B;
  }
  double result[9];
  if (A_solve(target, 3, n, source, 3, n, result) != 0) return -1;
  // The caller's matrix is written only after a successful fit. It is handed back and not put into
  // force: displayMatrix is not changed.
  std::memcpy(matrix, result, sizeof result);
  return 0;
}

// --- settings ------------------------------------------------------------------------------

int CXop2i1d3Calibrator::SetIntegrationTimeSeconds(double t) {
  // Every frequency divides by this time: zero, negative or not finite is refused.
  if (!(t > 0) || !std::isfinite(t)) return i1d3ErrInvalidParameter;
  m_calData->integrationTime = t;
  // Time and clocks are kept in step here. No open state is required, because OpenCalibratorRaw
  // itself calls this for its default; an opening from the closed state therefore overwrites a
  // time set before it.
  m_calData->integrationClocks = ClocksOf(t);
  return 0;
}

int CXop2i1d3Calibrator::GetIntegrationTimeSeconds(double* t) {
  *t = m_calData->integrationTime;
  return 0;
}

int CXop2i1d3Calibrator::SetTargetLCDTime(double t) {
  m_calData->targetLCDTime = t;
  // The target is kept in clocks as well, for comparison with the period counts: 0.2 s is
  // 2,400,000 clocks.
  m_calData->targetLCDClocks = t * kClockHz;
  return 0;
}

int CXop2i1d3Calibrator::GetTargetLCDTime(double* t) {
  *t = m_calData->targetLCDTime;
  return 0;
}

int CXop2i1d3Calibrator::SetMeasurementMode(measure_mode mode) {
  // Refused while closed, since the next open would overwrite the setting anyway. The value itself
  // is not checked here: an unknown mode is stored and then refused by Measure.
  if (m_calData->openState == 0) return i1d3ErrCalibratorNotOpen;
  m_calData->measMode = mode;
  return 0;
}

int CXop2i1d3Calibrator::GetMeasurementMode(measure_mode* mode) {
  if (m_calData->openState == 0) return i1d3ErrCalibratorNotOpen;
  *mode = static_cast<measure_mode>(m_calData->measMode);
  return 0;
}

int CXop2i1d3Calibrator::SetLuminanceUnits(luminance_units units) {
  if (m_calData->openState == 0) return i1d3ErrCalibratorNotOpen;
  // Stored and handed to Measure, but Y is not converted: its unit comes from the matrix in force.
  m_calData->lumUnits = units;
  return 0;
}

int CXop2i1d3Calibrator::GetLuminanceUnits(luminance_units* units) {
  if (m_calData->openState == 0) return i1d3ErrCalibratorNotOpen;
  *units = static_cast<luminance_units>(m_calData->lumUnits);
  return 0;
}

int CXop2i1d3Calibrator::GetDeviceNumber(unsigned long* number) {
  if (m_calData->openState != 1) return i1d3ErrCalibratorNotOpen;
  // Asks the instrument itself and not the record read at the open. Address 0 is the device
  // number's place in the internal image.
  return ReadInternalEEPROMValue(0, number);
}

int CXop2i1d3Calibrator::SetDeviceNumber(unsigned long number) {
  if (m_calData->openState != 1) return i1d3ErrCalibratorNotOpen;
  return WriteInternalEEPROMValue(0, number);
}

int CXop2i1d3Calibrator::SetLEDControl(unsigned char mode, double onSeconds, double offSeconds, unsigned char repeat) {
  CalDataBlock* d = m_calData;
  if (d->openState == 0) return i1d3ErrCalibratorNotOpen;
  d->ledMode = mode;
  // Times are rounded to whole units: 1 s / 0.043690667 + 0.5 = 23.39, so 23. The count must fit
  // one byte, which refuses times from about 11.2 s on. The negated test below also catches NaN.
  double on = onSeconds / kLedOnUnit + 0.5;
  if (!(on >= 0) || on >= 256) return i1d3ErrInvalidParameter;  // negative times too
  d->ledOn = static_cast<unsigned char>(on);
  unsigned char offCount = 0;
  // Only these two modes have an off time, and mode 3 counts it in units 16 times as long, which
  // allows up to about 178 s: 5 s gives 7. For other modes 0 is sent and offSeconds is not looked
  // at.
  if (mode == 1 || mode == 3) {
    double off = offSeconds / (mode == 1 ? kLedOnUnit : kLedSlowUnit) + 0.5;
    if (!(off >= 0) || off >= 256) return i1d3ErrInvalidParameter;
    offCount = static_cast<unsigned char>(off);
    d->ledOff = offCount;
  }
  d->ledRepeat = repeat;
  int rc = CmdSetLEDControl(mode, d->ledOn, offCount, repeat);
  // Negative results become a plain -1, while a positive status from the instrument is passed on.
  return rc < 0 ? -1 : rc;
}

int CXop2i1d3Calibrator::GetLEDControlSettings(unsigned char* mode, double* onSeconds, double* offSeconds,
                                               unsigned char* repeat) {
  // The times are worked back from the stored counts, so they are the rounded ones: 1 s set
  // earlier comes back as 23 * 0.043690667 = 1.00489 s. The instrument is not asked.
  const CalDataBlock* d = m_calData;
  if (d->openState != 1) return i1d3ErrCalibratorNotOpen;
  *mode = d->ledMode;
  *onSeconds = d->ledOn * kLedOnUnit;
  if (d->ledMode == 1) *offSeconds = d->ledOff * kLedOnUnit;
  else if (d->ledMode == 3) *offSeconds = d->ledOff * kLedSlowUnit;
  else *offSeconds = 0.0;
  *repeat = d->ledRepeat;
  return 0;
}

int CXop2i1d3Calibrator::GetAnalogSensorBufferSize(unsigned short* size) {
  if (m_calData->openState != 1) return i1d3ErrCalibratorNotOpen;
  // The answer is a single value, but the command is declared to take a whole page of 31, so a
  // whole page is supplied.
  unsigned short page[I1D3_ANALOG_PAGE_SAMPLES] = {};
  int rc = CmdMeasureAnalogSensorBuffer(I1D3_ANALOG_PAGE_COUNT, 0, 0, page);
  if (rc != 0) return rc;
  *size = page[0];
  return 0;
}

int CXop2i1d3Calibrator::MeasureAnalogSensor(unsigned char rate, unsigned short count, unsigned short* values) {
  if (m_calData->openState != 1) return i1d3ErrCalibratorNotOpen;
  unsigned short held = 0;
  int rc = GetAnalogSensorBufferSize(&held);
  if (rc != 0) return rc;
  unsigned short area[kAnalogAreaSamples] = {};
  for (int p = 0; p < kAnalogPages; ++p) {
    // Page p goes to samples 31 * p onwards, so the three pages join up without a gap at 0, 31 and
    // 62.
    rc = CmdMeasureAnalogSensorBuffer(static_cast<unsigned char>(p), rate, count, area + p * I1D3_ANALOG_PAGE_SAMPLES);
    if (rc != 0) return rc;
  }
  // The three pages hold 93 samples; a larger count from the instrument is cut.
  int n = held > kAnalogAreaSamples ? kAnalogAreaSamples : held;
  // The number copied follows from what the instrument holds and not from count. The caller's
  // array therefore needs room for that number, 93 at most, even when fewer were asked for.
  std::memcpy(values, area, n * sizeof area[0]);
  return 0;
}

int CXop2i1d3Calibrator::EnterBootLoaderMode() {
  if (m_calData->openState != 1) return i1d3ErrCalibratorNotOpen;
  int rc = CmdEnterBootLoaderMode();
  if (rc != 0) return rc;
  // Marked closed as soon as the command is out, because the device behind the connection goes
  // away. The two pauses that follow block the caller for 20 s in total.
  m_calData->openState = 0;
  // The instrument leaves the bus and comes back as its boot loader.
  platform::SleepMs(kBootLoaderFirstPauseMs);
  platform::SleepMs(kBootLoaderSecondPauseMs);
  return 0;
}

// --- calibration inventory ----------------------------------------------------------------

void CXop2i1d3Calibrator::SetIdentityMatrix() { SetIdentity(m_calData->displayMatrix); }

void CXop2i1d3Calibrator::CopyComputedMatrix() {
  // The generator's matrix and the one in force are separate. A fit changes nothing in the
  // measurements until this copy is made, which lets callers try a fit and drop it.
  std::memcpy(m_calData->displayMatrix, m_matrixGenerator.GetComputedMatrix(), sizeof m_calData->displayMatrix);
}

void CXop2i1d3Calibrator::CopyAmbientMatrix() {
  std::memcpy(m_calData->ambientMatrix, m_matrixGenerator.GetAmbientMatrix(), sizeof m_calData->ambientMatrix);
}

void CXop2i1d3Calibrator::ClearCalibrationList() {
  for (int i = 0; i < m_calibrationCount; ++i) {
    // Pointers to entries handed out earlier are invalid from here on. The current entry is one of
    // them, so it is reset below, and whoever rebuilds the list has to choose it again.
    delete m_calibrationList.cals[i];
    m_calibrationList.cals[i] = nullptr;
  }
  m_calibrationCount = 0;
  m_currentCalibration = nullptr;
}

i1d3CALIBRATION_ENTRY* CXop2i1d3Calibrator::AddCalibration() {
  // A full list takes no more entries; the rest of a long mapping file is skipped.
  if (m_calibrationCount >= kMaxCalibrations) return nullptr;
  auto* entry = new i1d3CALIBRATION_ENTRY();
  // Cleared to zero, so text fields that are not filled in later read as empty strings. The list
  // owns the entry, and the caller just fills it in.
  std::memset(entry, 0, sizeof *entry);
  m_calibrationList.cals[m_calibrationCount++] = entry;
  return entry;
}

bool CXop2i1d3Calibrator::ListHolds(const i1d3CALIBRATION_ENTRY* entry) const {
  // Compares addresses without looking into the entry, so a pointer to an entry that has been
  // deleted can be refused without being read.
  for (int i = 0; i < m_calibrationCount; ++i)
    if (m_calibrationList.cals[i] == entry) return true;
  return false;
}

namespace {

// Bounded, terminated copy into a fixed text field; a longer text is cut.
template <size_t N>
void CopyText(char (&field)[N], const char* text) {
  // Null is treated as an empty text. At most N - 1 characters are taken, which leaves room for
  // the terminator, and strnlen keeps a text without one from being read further than that.
  size_t n = text ? strnlen(text, N - 1) : 0;
  if (n) std::memcpy(field, text, n);
  field[n] = '\0';
}

// Header texts of a display data file are bounded within their 64-byte fields.
std::string Field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

void FillFromEDR(i1d3CALIBRATION_ENTRY* e, i1d3CALIBRATION_SOURCE source, const EDR_DESCRIPTOR& h, const char* path) {
  e->calSource = source;
  e->calTime = h.creationTime;
  CopyText(e->fileName, path);
  e->edrDisplayType = static_cast<short>(h.displayType & 0xFFFF);
  // A generic entry is named and keyed by its display type, such as "Generic Type 3". Entries from
  // other sources take the names in the file's header, with maker and model joined as the key.
  if (source == CS_GENERIC_DISPLAY) {
    std::snprintf(e->displayName, sizeof e->displayName, "Generic Type %d", e->edrDisplayType);
    CopyText(e->key, e->displayName);
  } else {
    std::string mfg = Field(h.displayMfg, sizeof h.displayMfg);
    std::string model = Field(h.displayModel, sizeof h.displayModel);
    CopyText(e->displayName, Field(h.displayName, sizeof h.displayName).c_str());
    CopyText(e->displayMfg, mfg.c_str());
    CopyText(e->displayModel, model.c_str());
    CopyText(e->key, (mfg + model).c_str());  // cut to the key's 31 characters
  }
}

}  // namespace

int CXop2i1d3Calibrator::InventoryCalibrations() {
  ClearCalibrationList();
  // The list has just been emptied, and the identity, up to four factory blocks and the generic
  // entry make six at most. Their pointers are used unchecked, so kMaxCalibrations must not go
  // below 6.
  i1d3CALIBRATION_ENTRY* identity = AddCalibration();
  identity->calSource = CS_FACTORY;
  identity->calTime = 0;
  CopyText(identity->displayName, "__IDENTITY__");
  CopyText(identity->key, "__IDENTITY__");
  // SetCalibration knows the identity by this -1; the factory entries share its source and carry
  // their block number, 0 to 3, in the same field.
  identity->edrDisplayType = -1;
  m_currentCalibration = identity;

  for (int b = 0; b < 4; ++b) {
    const i1d3FACTORY_CAL& block = m_externalEE.factoryCal[b];
    if (i1d3FactoryCalIsEmpty(block)) continue;
    i1d3CALIBRATION_ENTRY* e = AddCalibration();
    e->calSource = CS_FACTORY;
    e->calTime = block.creationTime;
    CopyText(e->displayName, block.name);
    CopyText(e->key, block.name);
    e->edrDisplayType = static_cast<short>(b);
  }

  // NaN in the first red sample means erased sensor data. Nothing can be fitted from it, so the
  // identity matrix is put in force and the display files, which need the sensor curves too, are
  // not listed.
  if (std::isnan(m_externalEE.redSensitivity[0])) {
    SetIdentityMatrix();
    m_currentCalibration = m_calibrationList.cals[0];
    return 0;
  }
  i1d3CALIBRATION_ENTRY* generic = AddCalibration();
  generic->calSource = CS_GENERIC_CMF;
  CopyText(generic->displayName, "__Generic CMF__");
  CopyText(generic->key, "__Generic CMF__");
  generic->edrDisplayType = 0;
  m_currentCalibration = generic;

  int result = 0;
  // The folder and the name are joined as they are, so the resource path has to end with its
  // separator: "/res/" gives "/res/I1D3Mapping.txt". A missing file is no error and just adds no
  // entries.
  std::string mapping = std::string(m_resourcePath) + "I1D3Mapping.txt";
  printf("%s\n", mapping.c_str());
  if (FILE* f = fopen(mapping.c_str(), "r")) {
    int number = 0;
    char name[512];
    // The name is bounded to its buffer; the rest of an over-long line is skipped.
    while (fscanf(f, "%d,%511[^\r\n]%*[^\r\n]", &number, name) == 2) {
      // Takes the line end that the scan above stops at. A line such as "3,Panel.edr" yields the
      // name; the number is only read past, as the display type comes from the file's header.
      fscanf(f, "%*[\r\n]");
      std::string path = std::string(m_resourcePath) + name;
      CEDRSupport reader;
      EDR_DESCRIPTOR* header = nullptr;
      if (reader.Open(const_cast<char*>(path.c_str()), &header, true) != EDR_OK || !header) {
        // The rest of the mapping file is skipped, but a user file applied
        // earlier is still listed below: its matrix is the one in use.
        result = i1d3ErrEDRFileNotFound;
        break;
      }
      // The last slot is kept for the user file when one is applied.
      bool room = m_calibrationCount < kMaxCalibrations - (m_userEDRPath[0] != '\0' ? 1 : 0);
      if (i1d3CALIBRATION_ENTRY* e = room ? AddCalibration() : nullptr)
        FillFromEDR(e, CS_GENERIC_DISPLAY, *header, path.c_str());
      reader.Close();
    }
    fclose(f);
  }

  // Listed after the mapping entries, so the user file is the last one. ComputeMatrixFromEDRFile
  // relies on that position to find it again.
  if (m_userEDRPath[0] != '\0') {
    CEDRSupport reader;
    EDR_DESCRIPTOR* header = nullptr;
    if (reader.Open(m_userEDRPath, &header, true) != EDR_OK || !header) return i1d3ErrEDRFileNotFound;
    if (i1d3CALIBRATION_ENTRY* e = AddCalibration()) FillFromEDR(e, CS_USER_SUPPLIED, *header, m_userEDRPath);
    reader.Close();
  }
  return result;
}

int CXop2i1d3Calibrator::ComputeMatrixFromEDRFile(char* path, i1d3CALIBRATION_ENTRY* entry) {
  if (!path) return i1d3ErrInvalidParameter;
  // Loading and fitting come first and change neither the matrix in force nor the list, so an
  // error in either leaves the calibration as it was.
  int rc = m_matrixGenerator.LoadEDRData(path);
  if (rc != 0) return rc;
  rc = m_matrixGenerator.ComputeEDRMatrix(m_displayCMF);
  if (rc != 0) return rc;  // the unusable fit is refused; the old matrix stays
  CopyComputedMatrix();
  // An entry means a file already in the list, which becomes the current one. Null means a user
  // file, whose path is remembered and which the rebuilt list then includes.
  if (entry) {
    m_currentCalibration = entry;
    return 0;
  }
  // The path may point into an entry that the rebuild below deletes.
  char userPath[kPathSize];
  std::snprintf(userPath, sizeof userPath, "%s", path);
  std::memcpy(m_userEDRPath, userPath, sizeof m_userEDRPath);
  // The rebuild makes the generic entry current, although the matrix in force is now that of the
  // user file. The lines below put that right by choosing the last entry, if it is the user's.
  InventoryCalibrations();
  if (m_calibrationCount > 0) {
    i1d3CALIBRATION_ENTRY* last = m_calibrationList.cals[m_calibrationCount - 1];
    if (last->calSource == CS_USER_SUPPLIED) m_currentCalibration = last;
  }
  return 0;
}

int CXop2i1d3Calibrator::SetCalibration(i1d3CALIBRATION_ENTRY* entry) {
  if (m_calData->openState != 1) return i1d3ErrCalibratorNotOpen;
  // The list check comes before the first use of the entry, so a pointer kept from before a
  // rebuild is refused.
  if (!entry || !ListHolds(entry)) return i1d3ErrInvalidParameter;
  int rc = 0;
  switch (entry->calSource) {
    case CS_FACTORY:
      if (entry->edrDisplayType == -1) {
        SetIdentityMatrix();
      } else if (entry->edrDisplayType >= 0 && entry->edrDisplayType < 4) {
        const float* m = m_externalEE.factoryCal[entry->edrDisplayType].matrix;
        // The values are converted one by one, as the EEPROM holds floats and the matrix in force
        // is double.
        for (int i = 0; i < 9; ++i) m_calData->displayMatrix[i] = m[i];
      } else {
        return i1d3ErrInvalidParameter;
      }
      break;
    case CS_GENERIC_CMF:
    case CS_CUSTOM_CMF:
      // Fitted again and not just copied, because the generator may still hold a matrix from a
      // display file.
      rc = m_matrixGenerator.ComputeCMFMatrix(m_displayCMF);
      if (rc != 0) return rc;
      CopyComputedMatrix();
      break;
    case CS_GENERIC_DISPLAY:
      // A file that fails to load is reported; matrix and entry stay as they were.
      return ComputeMatrixFromEDRFile(entry->fileName, entry);
    case CS_USER_SUPPLIED: {
      // The remembered path is the whole one; the entry's field may hold it cut.
      char path[kPathSize];
      std::memcpy(path, m_userEDRPath, sizeof path);
      // This rebuilds the list and so deletes the entry passed in. Returning directly matters: the
      // assignment after the switch would make the deleted entry the current one. Callers must
      // fetch their entry pointers again.
      return ComputeMatrixFromEDRFile(path, nullptr);
    }
    default: return 0;
  }
  m_currentCalibration = entry;
  return 0;
}

int CXop2i1d3Calibrator::LoadCMFDataFile(const char* path, short target) {
  // Bit 0 selects the display table and bit 1 the ambient one, so 3 loads the same data into both.
  if (target < 1 || target > 3) return i1d3ErrInvalidParameter;
  if (!path) return i1d3ErrNoCMFFile;
  FILE* f = fopen(path, "r");
  if (!f) return i1d3ErrNoCMFFile;
  std::unique_ptr<double[]> values(new (std::nothrow) double[CMF_VALUES]);
  if (!values) {
    fclose(f);
    return -1;
  }
  char word[10] = {};
  // The marker has nine characters, which with the terminator fills word exactly. The same word
  // opens and closes the data.
  bool ok = fscanf(f, "%9s", word) == 1 && std::strcmp(word, "<CMFDATA>") == 0;
  for (int i = 0; ok && i < CMF_VALUES; ++i) {
    ok = fscanf(f, "%lf", &values[i]) == 1;
    // Takes a comma if there is one, so the numbers may be separated by commas, by white space or
    // by both. Too few numbers or further ones before the closing marker make the file a format
    // error.
    if (ok) fscanf(f, " ,");
  }
  ok = ok && fscanf(f, "%9s", word) == 1 && std::strcmp(word, "<CMFDATA>") == 0;
  fclose(f);
  if (!ok) return i1d3ErrCMFFormatError;

  // Keep the old tables and matrices until the new tables give usable matrices.
  std::unique_ptr<double[]> oldDisplay(new double[CMF_VALUES]), oldAmbient(new double[CMF_VALUES]);
  std::memcpy(oldDisplay.get(), m_displayCMF, sizeof m_displayCMF);
  std::memcpy(oldAmbient.get(), m_ambientCMF, sizeof m_ambientCMF);
  double savedComputed[9], savedAmbient[9];
  std::memcpy(savedComputed, m_matrixGenerator.GetComputedMatrix(), sizeof savedComputed);
  std::memcpy(savedAmbient, m_matrixGenerator.GetAmbientMatrix(), sizeof savedAmbient);
  if (target & 1) std::memcpy(m_displayCMF, values.get(), sizeof m_displayCMF);
  if (target & 2) std::memcpy(m_ambientCMF, values.get(), sizeof m_ambientCMF);
  // Both matrices are fitted whichever table was loaded, and either fit can fail. By the time the
  // ambient one does, the display matrix in the generator has already been replaced, so the branch
  // below restores tables and matrices together.
  int rc = m_matrixGenerator.ComputeCMFMatrix(m_displayCMF);
  if (rc == 0) rc = m_matrixGenerator.ComputeAmbientMatrix(m_ambientCMF);
  if (rc != 0) {
    std::memcpy(m_displayCMF, oldDisplay.get(), sizeof m_displayCMF);
    std::memcpy(m_ambientCMF, oldAmbient.get(), sizeof m_ambientCMF);
    m_matrixGenerator.RestoreMatrices(savedComputed, savedAmbient);
    return rc;
  }
  // The copy comes before the rebuild, because the inventory may put the identity in force
  // instead, and a later copy would undo that.
  CopyComputedMatrix();
  InventoryCalibrations();
  CopyAmbientMatrix();
  return 0;
}

int CXop2i1d3Calibrator::SetResourcePath(const char* folder) {
  std::snprintf(m_resourcePath, sizeof m_resourcePath, "%s", folder ? folder : "");
  // While not fully open, the path is just stored; OpenCalibrator builds the list with it later.
  if (m_calData->openState != 1) return 0;
  // The rebuild makes the generic entry current, so its matrix is fitted and put in force first; a
  // display file chosen earlier has to be selected again. The result tells whether a listed file
  // could not be opened.
  if (m_matrixGenerator.ComputeCMFMatrix(m_displayCMF) == 0) CopyComputedMatrix();
  return InventoryCalibrations();
}
