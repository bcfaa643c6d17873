// Public types of libcolorprobe, the i1Display3 colorimeter library: status
// codes, measurement records, calibration entries, the EEPROM records and the
// per-device data block, and the flat i1d3 functions.
#pragma once

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

// Gives C and C++ callers a handle-based interface to a calibrator. A session runs in order:
// i1d3Initialize, a device count, a handle fetched by index, an open, then settings and
// measurements. i1d3Destroy invalidates the handles, so none may be kept past it. The high-level
// functions return i1d3Status_t, while the i1d3Func family returns plain ints and exposes raw
// commands, EEPROM contents and the device's live data block. The EEPROM records are decoded forms
// of the stored images, not byte copies of them.
typedef void* i1d3Handle;

// Compare results with i1d3Success, not with the sign: the library's own errors are negative, but
// the i1d3ErrHW codes are positive.
typedef enum {
  i1d3Success = 0,
  i1d3Err = -100,
  i1d3ErrInvalidDevicePtr = -101,
  i1d3ErrNoDeviceFound = -102,
  i1d3ErrFunctionNotAvailable = -504,
  i1d3ErrCalibratorAlreadyOpen = -508,
  i1d3ErrCalibratorNotOpen = -509,
  i1d3ErrTransactionError = -510,
  i1d3ErrWrongDiffuserPosition = -512,
  i1d3ErrIncorrectChecksum = -513,
  i1d3ErrInvalidParameter = -517,
  i1d3ErrCalibratorError = -519,
  i1d3ErrObsoleteFirmware = -520,
  i1d3ErrCouldNotEnterBLMode = -521,
  i1d3ErrUSBTimeout = -522,
  i1d3ErrUSBCommError = -523,
  i1d3ErrMGBadFile = -600,
  i1d3ErrMGTooFewColors = -601,
  i1d3ErrMGBadWavelengthIncrement = -602,
  i1d3ErrMGBadWavelengthEnd = -603,
  i1d3ErrMGBadWavelengthStart = -604,
  i1d3ErrNoCMFFile = -605,
  i1d3ErrCMFFormatError = -606,
  i1d3ErrEDRFileNotOpen = -700,
  i1d3ErrEDRFileAlreadyOpen = -701,
  i1d3ErrEDRFileNotFound = -702,
  i1d3ErrEDRSizeError = -703,
  i1d3ErrEDRHeaderError = -704,
  i1d3ErrEDRDataError = -705,
  i1d3ErrEDRDataSignatureError = -706,
  i1d3ErrEDRSpectralDataSignatureError = -707,
  i1d3ErrEDRIndexTooHigh = -708,
  i1d3ErrEDRNoYxyData = -709,
  i1d3ErrEDRNoSpectralData = -710,
  i1d3ErrEDRNoWavelengthData = -711,
  i1d3ErrEDRFixedWavelengths = -712,
  i1d3ErrEDRWavelengthTable = -713,
  i1d3ErrEDRParameterError = -714,
  // From here on the codes are positive and fit in one byte (80 to 129), so a check such as status
  // < 0 would let them pass as success.
  i1d3ErrHW_I2CLowClock = 80,
  i1d3ErrHW_NACKReceived = 81,
  i1d3ErrHW_EEAddressInvalid = 96,
  i1d3ErrHW_InvalidCommand = 128,
  i1d3ErrHW_WrongDiffuserPosition = 129
} i1d3Status_t;

// Luminance comes first, then the chromaticities, so positional initialisers must start with Y. By
// the CIE definition x, y and z are X, Y and Z divided by their sum and add up to 1: XYZ 95, 100,
// 109 sums to 304 and gives x 0.3125, y 0.3289, z 0.3586.
typedef struct {
  double Y, x, y, z;
} i1d3Yxy_t;
// Has the same members as dXYZ but is a distinct type: i1d3MeasureXYZ fills this one,
// i1d3FuncRGBToXYZ fills a dXYZ, and a pointer to one does not convert to the other without a
// cast.
typedef struct {
  double X, Y, Z;
} i1d3XYZ_t;

// Also declared by colormath/cieColor.h; one definition whichever comes first.
#ifndef COLORPROBE_DYXY_DEFINED
#define COLORPROBE_DYXY_DEFINED
// Whichever header is included first supplies this type, so both definitions must agree member for
// member; otherwise modules that include them in a different order would disagree on the layout.
typedef struct {
  double Y, x, y, z;
} dYxy;
#endif
typedef struct {
  double X, Y, Z;
} dXYZ;
// Sensor channel readings, not display colours: i1d3FuncRGBToXYZ takes them as input, and
// i1d3FuncCalculateCalibrationMatrix pairs them with reference colours.
typedef struct {
  double R, G, B;
} dRGB;

// These numbers belong to the API. The calibrator has its own measure_mode, and
// i1d3MeasMode2Xop2MeasMode and its inverse translate between the two, so a new mode needs an
// entry in both mappings and must not be passed on by a cast.
typedef enum {
  i1d3MeasModeCRT = 0,
  i1d3MeasModeLCD = 1,
  i1d3MeasModeLCDsim = 2,
  i1d3MeasModeLCDseq = 3,
  i1d3MeasModeCRTFixed = 4,
  i1d3MeasModeCRTAutoDark = 5,
  i1d3MeasModeLCDsimFixed = 6,
  i1d3MeasModeBurst = 7
} i1d3MeasMode_t;

// One foot-lambert is about 3.426 cd/m2, so 100 cd/m2 reads as about 29.19 foot-lamberts. A zeroed
// variable means foot-lamberts. Like the modes, the values are translated before they reach the
// calibrator.
typedef enum { i1d3LumUnitsFootLamberts = 0, i1d3LumUnitsCandelas = 1 } i1d3LumUnits_t;

// Numbering starts at 1, so a zeroed variable names no LED mode.
typedef enum { i1d3LED_Blink = 1, i1d3LED_Off = 2, i1d3LED_Pulse = 3 } i1d3LED_Control;

// CS_FACTORY is zero, so a zero-filled calibration entry reads as a factory calibration.
typedef enum {
  CS_FACTORY = 0,
  CS_GENERIC_CMF = 1,
  CS_CUSTOM_CMF = 2,
  CS_GENERIC_DISPLAY = 3,
  CS_USER_SUPPLIED = 4
} i1d3CALIBRATION_SOURCE;

// The text fields are arrays inside the entry, so copying the struct copies the texts too. With
// the two unions at 8 bytes each, fileName starts at offset 16, displayName at 528 and
// edrDisplayType at 752.
typedef struct {
  // The padding array makes the union 8 bytes wide although the enum usually takes 4, which keeps
  // the offsets of the later fields fixed.
  union {
    i1d3CALIBRATION_SOURCE calSource;
    char padding1[8];
  };
  // time_t is 4 bytes on some platforms and 8 on others; the padding gives both the same 8-byte
  // slot.
  union {
    time_t calTime;
    char padding2[8];
  };
  char fileName[512];
  char displayName[64];
  char displayMfg[64];
  char displayModel[64];
  char key[32];
  short edrDisplayType;
} i1d3CALIBRATION_ENTRY;

// Holds pointers, not entries. The list has no length of its own: i1d3GetCalibrationList reports
// the count separately, and that count, not 64, should bound a loop.
typedef struct {
  i1d3CALIBRATION_ENTRY* cals[64];
} i1d3CALIBRATION_LIST;

typedef struct {
  char strProductName[32];
  uint16_t usProductType;
  char strFirmwareVersion[32];
  char strFirmwareDate[32];
} i1d3DeviceInfo;

// Internal EEPROM (256 bytes; the image fills bytes 0..62, little-endian).
enum { I1D3_INTERNAL_EEPROM_SIZE = 256, I1D3_INTERNAL_IMAGE_SIZE = 63 };
// Not a byte image. The stored fields take 4 + 12 + 20 + 16 + 2 + 1 + 4 + 4 = 63 bytes, but
// serialNumber is longer here and the compiler aligns auxWordA, so the record must be converted
// field by field and never copied whole to or from the EEPROM.
typedef struct {
  uint32_t deviceNumber;
  // A count is a period, so the dark frequency is the clock rate divided by it: a larger count
  // means a lower dark signal, and a zero count has no frequency.
  uint32_t darkCount[3];  // clock counts of one sensor period in darkness
  // The bytes beyond the stored 20 leave room for a terminator, which a full-length serial number
  // does not bring along.
  char serialNumber[24];  // image fills 20; first byte 0xFF: no serial number
  uint32_t auxWords[4];
  uint16_t auxShort;
  uint8_t auxByte;
  uint32_t auxWordA;
  uint32_t auxWordB;
} i1d3INTERNAL_EEPROM;

// One factory calibration of the external image (73 bytes there).
typedef struct {
  // Row-major means X = m[0]R + m[1]G + m[2]B, with Y from m[3] to m[5] and Z from m[6] to m[8].
  // Four erased 0xFF bytes form a NaN, so an unwritten block marks itself as empty. Test with
  // isnan, since a NaN compares unequal even to itself.
  float matrix[9];  // sensor to XYZ, row-major; NaN first value: empty block
  char name[25];
  uint32_t value;
  // Signed and 32 bits wide, so the latest time it can hold is 2,147,483,647 seconds. Keep it
  // together with creationTimeHigh when writing back, or the 8-byte field, and with it the
  // checksum, changes.
  int32_t creationTime;       // 32-bit time_t, first four bytes of the 8-byte field
  uint32_t creationTimeHigh;  // the field's other four bytes, carried unchanged
} i1d3FACTORY_CAL;

// External EEPROM (8,192 bytes; the calibration image is bytes 0..6,041).
enum { I1D3_EXTERNAL_EEPROM_SIZE = 8192, I1D3_EXTERNAL_IMAGE_SIZE = 6042, I1D3_SPECTRAL_SAMPLES = 351 };
// The packed sizes add up to the 6,042 image bytes: 4,250 up to the end of the three sensitivity
// curves, 1,438 for the ambient fields, 62 for the extras and capabilities, and 4 times 73 for the
// calibrations. In memory the compiler adds padding, so sizeof does not give the image size.
typedef struct {
  uint16_t header;
  // The sum starts at byte 4 and so leaves out the header and the checksum itself. It wraps: a
  // byte sum of 70,000 is stored as 4,464. Changing a later field generally changes the sum.
  uint16_t ExtChecksum;  // sum of image bytes 4..6,041 modulo 65,536
  uint64_t displayValues[3];
  uint8_t displayByte;
  // The enabling value is 0xFF, not 1, so compare for equality instead of testing for nonzero.
  uint8_t displayEnable;  // 0xFF: display measurement enabled
  uint64_t displayValue;
  // The sample for a wavelength is at index nm - 380: 555 nm is at 175 and 730 nm at 350. Both
  // ends are included, hence 351 samples and not 350.
  float redSensitivity[I1D3_SPECTRAL_SAMPLES];  // 380..730 nm, 1 nm steps
  float greenSensitivity[I1D3_SPECTRAL_SAMPLES];
  float blueSensitivity[I1D3_SPECTRAL_SAMPLES];
  uint64_t ambientValues[3];
  uint8_t ambientByte;
  uint8_t ambientEnable;  // 0xFF: ambient measurement enabled
  uint64_t ambientValue;
  float ambientResponse[I1D3_SPECTRAL_SAMPLES];
  float extraValues[10];
  float extraValues2[5];
  uint8_t extraByte;
  // The bits combine: 0x05 means a display sensor and an analog sensor but no ambient measurement.
  uint8_t capabilities;  // bit 0 display, bit 1 ambient, bit 2 analog sensor
  i1d3FACTORY_CAL factoryCal[4];
} i1d3EXTERNAL_EEPROM;

// The per-device state of a calibrator.
typedef struct {
  // A nonzero test is not enough to tell that the device is fully open, because 2 is also nonzero.
  int openState;  // 0 closed, 1 open, 2 identity read only
  uint32_t measTimeout;
  uint16_t firmwareRevision;
  char productName[32];
  uint16_t productType;
  char firmwareVersion[32];
  char firmwareDate[32];
  int measMode;
  int lumUnits;
  double darkHz[3];
  double integrationTime;
  uint32_t integrationClocks;
  uint32_t freqCounts[3];
  // i1d3FCTTestRGBSensors zeroes these, measures, and takes a value still at 0 as a channel
  // without signal, so a CRT fixed-mode measurement has to store its frequencies here.
  double freqHz[3];
  uint16_t periodEdges[3];
  uint32_t periodCounts[3];
  double periodHz[3];
  double targetLCDTime;
  double targetLCDClocks;
  double lowFreqLimit;
  double lowFreqThreshold;
  double lastYxy[4];
  double lastXYZ[3];
  double lastRGB[3];
  double displayMatrix[9];
  double ambientMatrix[9];
  uint8_t ledMode, ledOn, ledOff, ledRepeat;
} CalDataBlock;

// --- the flat API -------------------------------------------------------------------------
// Every function that takes a handle returns i1d3ErrInvalidDevicePtr for a null
// handle or one that is not in the device list (the i1d3Func family: -1).

#define I1D3_API __attribute__((visibility("default")))

// The buffer may be null. Otherwise it must hold the whole text and its terminator, 29 bytes, as
// no size is passed. The returned pointer refers to static storage and must not be freed.
I1D3_API const char* i1d3GetToolkitVersion(char* buffer);
I1D3_API i1d3Status_t i1d3Initialize(void);
I1D3_API unsigned int i1d3GetNumberOfDevices(void);
// Indexes start at 0 and run below i1d3GetNumberOfDevices.
I1D3_API i1d3Status_t i1d3GetDeviceHandle(unsigned int index, i1d3Handle* handle);
// Close open devices first: afterwards their handles are no longer in the device list and calls
// with them fail.
I1D3_API i1d3Status_t i1d3Destroy(void);

I1D3_API i1d3Status_t i1d3DeviceOpen(i1d3Handle handle);
I1D3_API i1d3Status_t i1d3DeviceQuickOpen(i1d3Handle handle);
I1D3_API i1d3Status_t i1d3DeviceClose(i1d3Handle handle);
I1D3_API i1d3Status_t i1d3GetDeviceInfo(i1d3Handle handle, i1d3DeviceInfo* info);
I1D3_API i1d3Status_t i1d3GetSerialNumber(i1d3Handle handle, char* serial);  // 21 bytes

I1D3_API i1d3Status_t i1d3SetSupportFilePath(i1d3Handle handle, const char* path);
I1D3_API i1d3Status_t i1d3GetCalibrationList(i1d3Handle handle, int* count, i1d3CALIBRATION_LIST** list);
I1D3_API i1d3Status_t i1d3GetCalibration(i1d3Handle handle, i1d3CALIBRATION_ENTRY** entry);
I1D3_API i1d3Status_t i1d3SetCalibration(i1d3Handle handle, i1d3CALIBRATION_ENTRY* entry);
I1D3_API i1d3Status_t i1d3SetCalibrationFromFile(i1d3Handle handle, char* path);
I1D3_API i1d3Status_t i1d3LoadCMFDataFile(i1d3Handle handle, const char* path, short target);

I1D3_API i1d3Status_t i1d3SetMeasurementMode(i1d3Handle handle, i1d3MeasMode_t mode);
I1D3_API i1d3Status_t i1d3GetMeasurementMode(i1d3Handle handle, i1d3MeasMode_t* mode);
I1D3_API i1d3Status_t i1d3SetLuminanceUnits(i1d3Handle handle, i1d3LumUnits_t units);
I1D3_API i1d3Status_t i1d3GetLuminanceUnits(i1d3Handle handle, i1d3LumUnits_t* units);
I1D3_API i1d3Status_t i1d3SetIntegrationTime(i1d3Handle handle, double seconds);
I1D3_API i1d3Status_t i1d3GetIntegrationTime(i1d3Handle handle, double* seconds);
I1D3_API i1d3Status_t i1d3SetTargetLCDTime(i1d3Handle handle, double seconds);
I1D3_API i1d3Status_t i1d3GetTargetLCDTime(i1d3Handle handle, double* seconds);
I1D3_API i1d3Status_t i1d3MeasureYxy(i1d3Handle handle, i1d3Yxy_t* out);
I1D3_API i1d3Status_t i1d3MeasureXYZ(i1d3Handle handle, i1d3XYZ_t* out);
I1D3_API i1d3Status_t i1d3MeasureRGB(i1d3Handle handle, dRGB* out);
// Takes units and mode with the call, whereas i1d3MeasureYxy has no such parameters and depends on
// what was set on the handle.
I1D3_API i1d3Status_t i1d3Measure(i1d3Handle handle, i1d3LumUnits_t units, i1d3MeasMode_t mode, i1d3Yxy_t* out);
I1D3_API i1d3Status_t i1d3MeasureAmbient(i1d3Handle handle, i1d3Yxy_t* out);
I1D3_API i1d3Status_t i1d3MeasureAnalogSensorSingle(i1d3Handle handle, unsigned short* value);
// No length goes with out. The longest last result in CalDataBlock has four doubles, so an array
// of four has room for each of them.
I1D3_API i1d3Status_t i1d3GetLastMeasurement(i1d3Handle handle, int kind, int reserved, double* out);
I1D3_API i1d3Status_t i1d3ReadDiffuserPosition(i1d3Handle handle, unsigned char* position);
I1D3_API i1d3Status_t i1d3SetLEDControl(i1d3Handle handle, i1d3LED_Control mode, double onSeconds, double offSeconds,
                                        unsigned char repeat);
I1D3_API i1d3Status_t i1d3GetLEDControlSettings(i1d3Handle handle, i1d3LED_Control* mode, double* onSeconds,
                                                double* offSeconds, unsigned char* repeat);

// Low-level family: -1 for a null or unknown handle, else the member's result.
I1D3_API int i1d3FuncGetDevicePath(i1d3Handle handle, char* buffer, int length);
I1D3_API int i1d3FuncGetVersionString(i1d3Handle handle, char* text);
I1D3_API int i1d3FuncReadInternalEEPROM_Buffer(i1d3Handle handle, unsigned short address, unsigned short length,
                                               unsigned char* data);
I1D3_API int i1d3FuncWriteInternalEEPROM_Buffer(i1d3Handle handle, unsigned short address, unsigned short length,
                                                unsigned char* data);
I1D3_API int i1d3FuncReadEEPROM_Byte(i1d3Handle handle, unsigned short address, unsigned char* value);
I1D3_API int i1d3FuncReadEEPROM_Float(i1d3Handle handle, unsigned short address, float* value);
I1D3_API int i1d3FuncReadEEPROM_Double(i1d3Handle handle, unsigned short address, double* value);
I1D3_API int i1d3FuncReadEEPROM_ULong(i1d3Handle handle, unsigned short address, unsigned long* value);
I1D3_API int i1d3FuncReadEEPROM_UShort(i1d3Handle handle, unsigned short address, unsigned short* value);
I1D3_API int i1d3FuncWriteEEPROM_Byte(i1d3Handle handle, unsigned short address, unsigned char value);
I1D3_API int i1d3FuncWriteEEPROM_Float(i1d3Handle handle, unsigned short address, float value);
I1D3_API int i1d3FuncWriteEEPROM_Double(i1d3Handle handle, unsigned short address, double value);
I1D3_API int i1d3FuncWriteEEPROM_ULong(i1d3Handle handle, unsigned short address, unsigned long value);
I1D3_API int i1d3FuncWriteEEPROM_UShort(i1d3Handle handle, unsigned short address, unsigned short value);
// The length is a single byte, so one call moves at most 255 bytes; i1d3FuncReadExternalEEPROM
// takes a buffer for all 8,192.
I1D3_API int i1d3FuncReadExternalEEPROM_Buffer(i1d3Handle handle, unsigned short address, unsigned char length,
                                               unsigned char* data, unsigned char* count);
I1D3_API int i1d3FuncWriteExternalEEPROM_Buffer(i1d3Handle handle, unsigned short address, unsigned char length,
                                                unsigned char* data, unsigned char* count);
I1D3_API int i1d3FuncReadExternalEEStruct(i1d3Handle handle, i1d3EXTERNAL_EEPROM* record);
I1D3_API int i1d3FuncWriteExternalEEStruct(i1d3Handle handle, i1d3EXTERNAL_EEPROM* record);
I1D3_API int i1d3FuncReadInternalEEStruct(i1d3Handle handle, i1d3INTERNAL_EEPROM* record);
I1D3_API int i1d3FuncWriteInternalEEStruct(i1d3Handle handle, i1d3INTERNAL_EEPROM* record);
I1D3_API int i1d3FuncReadExternalEEPROM(i1d3Handle handle, unsigned char* buffer);   // 8,192
I1D3_API int i1d3FuncWriteExternalEEPROM(i1d3Handle handle, unsigned char* buffer);  // 8,192
I1D3_API int i1d3FuncReadInternalEEPROM(i1d3Handle handle, unsigned char* buffer);   // 256
I1D3_API int i1d3FuncWriteInternalEEPROM(i1d3Handle handle, unsigned char* buffer);  // 256
// The units describe the Y values of the reference colours; the sensor readings carry no unit.
I1D3_API int i1d3FuncCalculateCalibrationMatrix(i1d3Handle handle, dYxy* reference, i1d3LumUnits_t units, dRGB* sensor,
                                                double* weight, short count, double* matrix);
I1D3_API int i1d3FuncRGBToXYZ(i1d3Handle handle, dRGB* in, dXYZ* out);
I1D3_API int i1d3FuncRGBToYxy(i1d3Handle handle, dRGB* in, dYxy* out);
// Returns a pointer into the calibrator's own state, not a snapshot: later measurements show
// through it, and writes to it change the device's data.
I1D3_API int i1d3FuncGetCalDataBlock(i1d3Handle handle, CalDataBlock** block);
I1D3_API int i1d3FuncSendGetData(i1d3Handle handle, unsigned char* request, unsigned long requestLength,
                                 unsigned char* reply, unsigned long replyLength, unsigned int timeout);
I1D3_API int i1d3FuncSendData(i1d3Handle handle, unsigned char* request, unsigned long length);
I1D3_API int i1d3FuncDoCommand(i1d3Handle handle, unsigned char* request, unsigned long requestLength,
                               unsigned char* reply, unsigned long replyLength);
I1D3_API int i1d3FuncMeasureAnalogSensorSingle(i1d3Handle handle, unsigned short* value);
I1D3_API int i1d3FuncMeasureAnalogSensorBuffer(i1d3Handle handle, unsigned char page,
                                               unsigned short* values);  // 31 values
I1D3_API int i1d3FuncMeasureAnalogSensor(i1d3Handle handle, unsigned char rate, unsigned short count,
                                         unsigned short* values);
I1D3_API int i1d3FuncGetAnalogSensorBufferSize(i1d3Handle handle, unsigned short* size);
I1D3_API int i1d3FuncSetLED(i1d3Handle handle, unsigned char value);
I1D3_API int i1d3FuncEnterBootLoaderMode(i1d3Handle handle);
I1D3_API int i1d3FuncGetDeviceNumber(i1d3Handle handle, unsigned long* number);
I1D3_API int i1d3FuncSetDeviceNumber(i1d3Handle handle, unsigned long number);
I1D3_API int i1d3FuncOpenCalibratorRaw(i1d3Handle handle, char* version);

// Factory-test family, on the library's own factory-test handle; small result codes.
I1D3_API int i1d3FCTInitialize(void);
I1D3_API int i1d3FCTClose(void);
I1D3_API int i1d3FCTTestEEPROM(void);
I1D3_API int i1d3FCTTestAnalogSensor(void);
I1D3_API int i1d3FCTReadDiffuserPosition(void);
I1D3_API int i1d3FCTTestRGBSensors(void);
I1D3_API int i1d3FCTTestLEDs(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
// These two are exported with C++ linkage (their symbols carry the parameter types).
I1D3_API i1d3Status_t i1d3IsConnected(unsigned int vendor, unsigned int product, int index);
// Declared outside extern "C", so its definition must stay outside the extern "C" blocks too;
// moving it would change the exported symbol.
I1D3_API i1d3Status_t i1d3FCTOpen(i1d3Handle handle);
#endif
