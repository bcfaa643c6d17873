// The library's object for one i1Display3: the instrument command set (one
// member per command), the EEPROM images and their transfers, and the per-device
// data block. Every command fills a 64-byte request, runs one exchange and turns
// the reply into values and an i1d3Status_t (or a raw instrument status byte).
#pragma once

#include "CMF380to730.h"
#include "MatrixGenerator.h"
#include "Xop2CalibratorBase.h"
#include "i1d3Api.h"

// Instrument command codes (byte 0 of a request) and the identity sub-commands.
enum {
  I1D3_CMD_GET_INFO = 0x00,
  I1D3_INFO_VERSION = 0x00,
  I1D3_INFO_FIRMWARE_REVISION = 0x01,
  I1D3_INFO_PRODUCT_NAME = 0x10,
  I1D3_INFO_PRODUCT_TYPE = 0x11,
  I1D3_INFO_FIRMWARE_VERSION = 0x12,
  I1D3_INFO_FIRMWARE_DATE = 0x13,
  I1D3_CMD_MEASURE_FREQ = 0x01,
  I1D3_CMD_MEASURE_PERIOD = 0x02,
  I1D3_CMD_WRITE_INTERNAL_EE = 0x07,
  I1D3_CMD_READ_INTERNAL_EE = 0x08,
  I1D3_CMD_READ_EXTERNAL_EE = 0x12,
  I1D3_CMD_WRITE_EXTERNAL_EE = 0x13,
  I1D3_CMD_GET_CAPABILITIES = 0x20,
  I1D3_CMD_SET_LED = 0x21,
  I1D3_CMD_MEASURE_FLASH = 0x33,
  I1D3_CMD_ANALOG_SENSOR = 0x93,
  I1D3_CMD_DIFFUSER_POSITION = 0x94,
  I1D3_CMD_ENTER_BOOTLOADER = 0xEE,

  I1D3_STATUS_EEPROM_COMM = 0xCD,  // an EEPROM command's report of a failed transfer
  I1D3_COMMAND_TIMEOUT_MS = 1000,
  I1D3_MEASURE_TIMEOUT_MS = 20000,
  I1D3_TEXT_FIELD = 32,        // product name, firmware version and date fields
  I1D3_VERSION_TEXT_MAX = 62,  // text bytes a reply can carry (caller holds 63)
  I1D3_INTERNAL_EE_MAX = 60,   // bytes per internal EEPROM command
  I1D3_EXTERNAL_EE_READ_MAX = 59,
  I1D3_EXTERNAL_EE_WRITE_MAX = 60,
  I1D3_CAPABILITIES_SIZE = 60,
  I1D3_ANALOG_PAGE_SAMPLES = 31,
  I1D3_ANALOG_PAGE_COUNT = 0xFF,
  // Fixed parameters of the single analog-sensor reading: rate 1, one sample.
  I1D3_ANALOG_SINGLE_P0 = 0x01,
  I1D3_ANALOG_SINGLE_P1 = 0x01,
  I1D3_ANALOG_SINGLE_P2 = 0x00,

  // EEPROM transfers.
  I1D3_EE_ATTEMPTS = 3,
  I1D3_EE_PAUSE_MS = 10,
  I1D3_EE_READ_CHUNK = 59,
  I1D3_EE_WRITE_CHUNK = 32,
  I1D3_INTERNAL_RECORD_CHUNK = 32
};

// Internal measurement modes (stored in CalDataBlock::measMode).
enum measure_mode {
  MEASMODE_PERIOD = 1,        // adaptive period measurement
  MEASMODE_UNSUPPORTED = 2,   // refused by Measure
  MEASMODE_FREQUENCY = 3,     // frequency mode only
  MEASMODE_AUTO = 5,          // frequency, period for the low channels
  MEASMODE_PERIOD_FIXED = 6,  // period with the edges left by the last measurement
  MEASMODE_BURST = 7          // frequency, then edges sized from the counts
};

// Luminance-unit codes (stored in CalDataBlock::lumUnits); nothing converts them.
enum luminance_units { LUMUNITS_0 = 0, LUMUNITS_1 = 1 };

enum {
  I1D3_VERSION_BUFFER = 260,  // the version text buffer the flat API passes to the opens
  I1D3_CALIBRATION_LIST_MAX = 64
};

class CXop2i1d3Calibrator : public CXop2CalibratorBase {
 public:
  enum { kPathSize = 1024, kMaxCalibrations = 64 };

  CXop2i1d3Calibrator();
  ~CXop2i1d3Calibrator() override;

  CalDataBlock* GetCalDataBlock() { return m_calData; }

  // Open and close.
  int OpenCalibratorRaw(char* version);
  int OpenCalibrator(char* version);
  int CloseCalibrator();

  // Measurement.
  int Measure(luminance_units units, measure_mode mode, dYxy* out);
  int Measure(dYxy* out);
  int Measure(dXYZ* out);
  int Measure(dRGB* out);
  int MeasureAmbient(dYxy* out);
  void ReturnLastMeasurementData(dYxy* out);
  void ReturnLastMeasurementData(dXYZ* out);
  void ReturnLastMeasurementData(dRGB* out);
  int RGBToXYZ(dRGB* in, dXYZ* out);
  int RGBToYxy(dRGB* in, dYxy* out);
  int GetEquivalentRGBValues(dXYZ* in, dRGB* out);
  int GetEquivalentRGBValues(dYxy* in, dRGB* out);
  int CalculateCalibrationMatrix(dYxy* reference, luminance_units units, dRGB* sensor, double* weight, short count,
                                 double* matrix);

  // Settings.
  int SetIntegrationTimeSeconds(double t);
  int GetIntegrationTimeSeconds(double* t);
  int SetTargetLCDTime(double t);
  int GetTargetLCDTime(double* t);
  int SetMeasurementMode(measure_mode mode);
  int GetMeasurementMode(measure_mode* mode);
  int SetLuminanceUnits(luminance_units units);
  int GetLuminanceUnits(luminance_units* units);
  int GetDeviceNumber(unsigned long* number);
  int SetDeviceNumber(unsigned long number);
  int SetLEDControl(unsigned char mode, double onSeconds, double offSeconds, unsigned char repeat);
  int GetLEDControlSettings(unsigned char* mode, double* onSeconds, double* offSeconds, unsigned char* repeat);
  int MeasureAnalogSensor(unsigned char rate, unsigned short count, unsigned short* values);
  int GetAnalogSensorBufferSize(unsigned short* size);
  int EnterBootLoaderMode();

  // Calibration inventory and matrix choice.
  int InventoryCalibrations();
  void ClearCalibrationList();
  int SetCalibration(i1d3CALIBRATION_ENTRY* entry);
  int ComputeMatrixFromEDRFile(char* path, i1d3CALIBRATION_ENTRY* entry);
  int LoadCMFDataFile(const char* path, short target);
  int SetResourcePath(const char* folder);
  void SetIdentityMatrix();
  void CopyComputedMatrix();
  void CopyAmbientMatrix();
  i1d3CALIBRATION_LIST* GetCalibrationList() { return &m_calibrationList; }
  int GetCalibrationCount() const { return m_calibrationCount; }
  i1d3CALIBRATION_ENTRY* GetCurrentCalibration() { return m_currentCalibration; }

  // Instrument commands.
  int CmdGetVersionString(char* text);  // text holds I1D3_VERSION_TEXT_MAX + 1
  int CmdGetProductName(char* text);    // text fields hold I1D3_TEXT_FIELD
  int CmdGetProductType(unsigned short* type);
  int CmdGetFirmwareVersionString(char* text);
  int CmdGetFirmwareDateString(char* text);
  int CmdGetFirmwareRevision(unsigned short* revision);
  int CmdMeasureFreqMode(unsigned long clocks, unsigned char mask, unsigned long counts[3]);
  int CmdMeasurePeriodMode(unsigned short edges[3], unsigned char mask, unsigned char option, unsigned long counts[3]);
  int CmdReadInternalEEPROMBuffer(unsigned short address, unsigned short length, unsigned char* data);
  int CmdWriteInternalEEPROMBuffer(unsigned short address, unsigned short length, unsigned char* data);
  int CmdReadExternalEEPROMBuffer(unsigned short address, unsigned char length, unsigned char* data,
                                  unsigned char* count);
  int CmdWriteExternalEEPROMBuffer(unsigned short address, unsigned char length, unsigned char* data,
                                   unsigned char* count);
  int CmdGetCapabilities(unsigned short selector, unsigned char out[60]);
  int CmdMeasureFlash(unsigned char arg, unsigned short* out);
  int CmdMeasureAnalogSensorSingle(unsigned short* value);
  int CmdMeasureAnalogSensorBuffer(unsigned char page, unsigned char rate, unsigned short count,
                                   unsigned short values[31]);
  int CmdSetLED(unsigned char value);
  int CmdSetLEDControl(unsigned char mode, unsigned char on, unsigned char off, unsigned char repeat);
  int CmdReadDiffuserPosition(unsigned char* position);
  int CmdEnterBootLoaderMode();

  int DoCommand(unsigned char* request, unsigned long requestLength, unsigned char* reply, unsigned long replyLength);
  int EmptyUSBBuffer();

  // EEPROM images.
  int ReadInternalEEStruct(i1d3INTERNAL_EEPROM* record);
  int WriteInternalEEStruct(i1d3INTERNAL_EEPROM* record);
  int ReadExternalEEStruct(i1d3EXTERNAL_EEPROM* record);
  int WriteExternalEEStruct(i1d3EXTERNAL_EEPROM* record);
  int ReadInternalEEPROM(unsigned char* buffer);   // 256 bytes
  int WriteInternalEEPROM(unsigned char* buffer);  // 256 bytes
  int ReadExternalEEPROM(unsigned char* buffer);   // 8,192 bytes
  int WriteExternalEEPROM(unsigned char* buffer);  // 8,192 bytes
  int ReadInternalEEPROMValue(unsigned short address, double* value);
  int ReadInternalEEPROMValue(unsigned short address, float* value);
  int ReadInternalEEPROMValue(unsigned short address, unsigned long* value);
  int ReadInternalEEPROMValue(unsigned short address, unsigned short* value);
  int ReadInternalEEPROMValue(unsigned short address, unsigned char* value);
  int WriteInternalEEPROMValue(unsigned short address, double value);
  int WriteInternalEEPROMValue(unsigned short address, float value);
  int WriteInternalEEPROMValue(unsigned short address, unsigned long value);
  int WriteInternalEEPROMValue(unsigned short address, unsigned short value);
  int WriteInternalEEPROMValue(unsigned short address, unsigned char value);

  const i1d3EXTERNAL_EEPROM& CachedExternalEE() const { return m_externalEE; }
  const i1d3INTERNAL_EEPROM& CachedInternalEE() const { return m_internalEE; }
  CMatrixGenerator& MatrixGenerator() { return m_matrixGenerator; }

 protected:
  // One exchange with the transport result mapped to -522 / -523; 0 on success.
  int Exchange(unsigned char* request, unsigned char* reply, unsigned timeout);
  int TextCommand(unsigned char sub, char* text, unsigned capacity);
  bool MeasureLsbFirst() const;
  void PutMeasureValue(unsigned char* at, unsigned long value, int bytes) const;
  unsigned long GetMeasureCount(const unsigned char* reply, int channel) const;
  int MeasureResult(const unsigned char* reply, unsigned long counts[3]) const;
  int ExternalChunkWithRetry(bool write, unsigned short address, unsigned char length, unsigned char* data,
                             unsigned char* count);
  void ResetCalHeaderMeasData();
  int FrequencyMeasurement();
  unsigned char LowChannels();
  void PeriodFrequencies();
  int EdgeAdaptation();
  int FinishMeasurement(const double sensor[3], dYxy* out);
  i1d3CALIBRATION_ENTRY* AddCalibration();
  bool ListHolds(const i1d3CALIBRATION_ENTRY* entry) const;

  template <class T>
  int ReadValue(unsigned short address, T* value, int bytes);
  template <class T>
  int WriteValue(unsigned short address, T value, int bytes);

  i1d3EXTERNAL_EEPROM m_externalEE;
  i1d3INTERNAL_EEPROM m_internalEE;
  char m_resourcePath[kPathSize];
  CalDataBlock* m_calData;
  CMatrixGenerator m_matrixGenerator;
  char m_userEDRPath[kPathSize];
  i1d3CALIBRATION_ENTRY* m_currentCalibration;
  i1d3CALIBRATION_LIST m_calibrationList;
  int m_calibrationCount;
  double m_displayCMF[CMF_VALUES];
  double m_ambientCMF[CMF_VALUES];
};

// Edge count of a period measurement for a wanted count n: even, 2 to 65,534.
unsigned short i1d3EdgeCount(double n);

// Image codecs of the two EEPROMs (little-endian, at the offsets of the images).
void i1d3EncodeInternalImage(const i1d3INTERNAL_EEPROM& record, unsigned char image[I1D3_INTERNAL_IMAGE_SIZE]);
void i1d3DecodeInternalImage(const unsigned char image[I1D3_INTERNAL_IMAGE_SIZE], i1d3INTERNAL_EEPROM* record);
void i1d3EncodeExternalImage(const i1d3EXTERNAL_EEPROM& record, unsigned char image[I1D3_EXTERNAL_IMAGE_SIZE]);
void i1d3DecodeExternalImage(const unsigned char image[I1D3_EXTERNAL_IMAGE_SIZE], i1d3EXTERNAL_EEPROM* record);
// Sum of image bytes 4..6,041 modulo 65,536.
unsigned short i1d3ExternalImageChecksum(const unsigned char image[I1D3_EXTERNAL_IMAGE_SIZE]);
// A factory block whose first matrix value is not a number (erased) is empty.
bool i1d3FactoryCalIsEmpty(const i1d3FACTORY_CAL& block);
