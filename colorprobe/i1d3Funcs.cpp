// The low-level i1d3Func family (raw commands, EEPROM access, matrix helpers)
// and the factory-test family on the library's factory-test handle.
#include <cstring>

#include "i1d3ApiInternal.h"
#include "platform/clock.h"

namespace {

// Forwards flat C calls to the calibrator object behind a handle and builds a short factory test
// on top of them. Each i1d3Func function looks its handle up, returns -1 if that fails, and
// otherwise passes its arguments to one member function with little or no change. The factory
// tests share hFCT: i1d3FCTInitialize must set it first, the tests then use it, and i1d3FCTClose
// closes the device and empties the device list. The tests go through the same handle-checked
// functions, so a null hFCT gives an error result, not a crash.
i1d3Handle hFCT = nullptr;

// The rate byte and sample count the firmware expects for a raw buffer page.
constexpr unsigned char kAnalogBufferRate = 0x01;
// Tied to the page size because the caller's array is sized for exactly one page.
constexpr unsigned short kAnalogBufferCount = I1D3_ANALOG_PAGE_SAMPLES;

// The last byte of the 8,192-byte EEPROM. It and the mirror address 0x1EFF (7,935) lie beyond the
// calibration image, which ends at 6,041, so the test touches neither calibration data nor
// checksum.
constexpr unsigned short kEETestAddress = 0x1FFF;
// Differs from the test address in bit 8 alone, so a fault on that address line makes both
// addresses reach the same cell.
constexpr unsigned short kEETestMirror = 0x1EFF;
// An EEPROM needs time to program a byte after accepting it; an access made too early may not see
// the new value.
constexpr unsigned kEEWriteCycleMs = 10;

}  // namespace

// hFCT has internal linkage, so this is how other modules can drop it once its device is gone.
void i1d3ForgetFactoryHandle() { hFCT = nullptr; }

// Declares cal in the calling function and may return from that function, so it belongs at the top
// of a body with an int result. It expands to two statements and must not be the unbraced body of
// an if.
#define I1D3_FUNC_CALIBRATOR(handle)             \
  CXop2i1d3Calibrator* cal = i1d3LookUp(handle); \
  if (!cal) return -1

extern "C" {

// Appends the path to the text already in the buffer, so a caller who wants the path alone must
// pass an empty string. A path that does not fit is cut, and the call still returns 0. With length
// 10 and "ab" in the buffer, used is 2 and room is 7; a 12-character path gives 7 characters and
// the terminator lands at index 9.
int i1d3FuncGetDevicePath(i1d3Handle handle, char* buffer, int length) {
  I1D3_FUNC_CALIBRATOR(handle);
  if (!buffer || length <= 0) return -1;
  // length is the buffer's size: the text already there and the terminator count.
  size_t used = strnlen(buffer, static_cast<size_t>(length));
  // No terminator was found within length, so there is no end to append to. This also keeps the
  // subtraction below from wrapping around.
  if (used >= static_cast<size_t>(length)) return -1;
  const char* path = cal->GetDevicePath();
  size_t room = static_cast<size_t>(length) - used - 1;
  // A null path counts as empty, which makes n zero and skips the copy from it.
  size_t n = strnlen(path ? path : "", room);
  if (n) std::memcpy(buffer + used, path, n);
  buffer[used + n] = '\0';
  return 0;
}

int i1d3FuncGetVersionString(i1d3Handle handle, char* text) {
  I1D3_FUNC_CALIBRATOR(handle);
  return cal->CmdGetVersionString(text);
}

int i1d3FuncReadInternalEEPROM_Buffer(i1d3Handle handle, unsigned short address, unsigned short length,
                                      unsigned char* data) {
  I1D3_FUNC_CALIBRATOR(handle);
  // Only the low byte of length is passed on, so keep requests to 255 bytes at most; the full 256
  // bytes have their own function.
  return cal->CmdReadInternalEEPROMBuffer(address, length & 0xFF, data);
}

int i1d3FuncWriteInternalEEPROM_Buffer(i1d3Handle handle, unsigned short address, unsigned short length,
                                       unsigned char* data) {
  I1D3_FUNC_CALIBRATOR(handle);
  return cal->CmdWriteInternalEEPROMBuffer(address, length & 0xFF, data);
}

// Generates a read and write pair for one value type; T selects the type handed to the calibrator.
// The names are pasted together, so a text search for i1d3FuncReadEEPROM_Byte finds the header's
// prototype but no written-out definition.
#define I1D3_EE_VALUE(Name, T)                                                         \
  int i1d3FuncReadEEPROM_##Name(i1d3Handle handle, unsigned short address, T* value) { \
    I1D3_FUNC_CALIBRATOR(handle);                                                      \
    return cal->ReadInternalEEPROMValue(address, value);                               \
  }                                                                                    \
  int i1d3FuncWriteEEPROM_##Name(i1d3Handle handle, unsigned short address, T value) { \
    I1D3_FUNC_CALIBRATOR(handle);                                                      \
    return cal->WriteInternalEEPROMValue(address, value);                              \
  }

// Each name and type here must match a prototype in i1d3Api.h.
I1D3_EE_VALUE(Byte, unsigned char)
I1D3_EE_VALUE(Float, float)
I1D3_EE_VALUE(Double, double)
I1D3_EE_VALUE(ULong, unsigned long)
I1D3_EE_VALUE(UShort, unsigned short)

int i1d3FuncReadExternalEEPROM_Buffer(i1d3Handle handle, unsigned short address, unsigned char length,
                                      unsigned char* data, unsigned char* count) {
  I1D3_FUNC_CALIBRATOR(handle);
  return cal->CmdReadExternalEEPROMBuffer(address, length, data, count);
}

int i1d3FuncWriteExternalEEPROM_Buffer(i1d3Handle handle, unsigned short address, unsigned char length,
                                       unsigned char* data, unsigned char* count) {
  I1D3_FUNC_CALIBRATOR(handle);
  return cal->CmdWriteExternalEEPROMBuffer(address, length, data, count);
}

int i1d3FuncReadExternalEEStruct(i1d3Handle handle, i1d3EXTERNAL_EEPROM* record) {
  I1D3_FUNC_CALIBRATOR(handle);
  return cal->ReadExternalEEStruct(record);
}
int i1d3FuncWriteExternalEEStruct(i1d3Handle handle, i1d3EXTERNAL_EEPROM* record) {
  I1D3_FUNC_CALIBRATOR(handle);
  return cal->WriteExternalEEStruct(record);
}
int i1d3FuncReadInternalEEStruct(i1d3Handle handle, i1d3INTERNAL_EEPROM* record) {
  I1D3_FUNC_CALIBRATOR(handle);
  return cal->ReadInternalEEStruct(record);
}
int i1d3FuncWriteInternalEEStruct(i1d3Handle handle, i1d3INTERNAL_EEPROM* record) {
  I1D3_FUNC_CALIBRATOR(handle);
  return cal->WriteInternalEEStruct(record);
}
int i1d3FuncReadExternalEEPROM(i1d3Handle handle, unsigned char* buffer) {
  I1D3_FUNC_CALIBRATOR(handle);
  return cal->ReadExternalEEPROM(buffer);
}
int i1d3FuncWriteExternalEEPROM(i1d3Handle handle, unsigned char* buffer) {
  I1D3_FUNC_CALIBRATOR(handle);
  return cal->WriteExternalEEPROM(buffer);
}
int i1d3FuncReadInternalEEPROM(i1d3Handle handle, unsigned char* buffer) {
  I1D3_FUNC_CALIBRATOR(handle);
  return cal->ReadInternalEEPROM(buffer);
}
int i1d3FuncWriteInternalEEPROM(i1d3Handle handle, unsigned char* buffer) {
  I1D3_FUNC_CALIBRATOR(handle);
  return cal->WriteInternalEEPROM(buffer);
}

int i1d3FuncCalculateCalibrationMatrix(i1d3Handle handle, dYxy* reference, i1d3LumUnits_t units, dRGB* sensor,
                                       double* weight, short count, double* matrix) {
  I1D3_FUNC_CALIBRATOR(handle);
  // The units are translated first, because the calibrator uses its own luminance_units.
  return cal->CalculateCalibrationMatrix(reference, i1d3LumUnits2Xop2LumUnits(units), sensor, weight, count, matrix);
}

int i1d3FuncRGBToXYZ(i1d3Handle handle, dRGB* in, dXYZ* out) {
  I1D3_FUNC_CALIBRATOR(handle);
  return cal->RGBToXYZ(in, out);
}
int i1d3FuncRGBToYxy(i1d3Handle handle, dRGB* in, dYxy* out) {
  I1D3_FUNC_CALIBRATOR(handle);
  return cal->RGBToYxy(in, out);
}

// Hands out the calibrator's own block. i1d3FCTTestRGBSensors depends on this: it clears fields
// through the pointer and reads new values there after a measurement.
int i1d3FuncGetCalDataBlock(i1d3Handle handle, CalDataBlock** block) {
  I1D3_FUNC_CALIBRATOR(handle);
  if (!block) return -1;
  *block = cal->GetCalDataBlock();
  return 0;
}

int i1d3FuncSendGetData(i1d3Handle handle, unsigned char* request, unsigned long requestLength, unsigned char* reply,
                        unsigned long replyLength, unsigned int timeout) {
  I1D3_FUNC_CALIBRATOR(handle);
  unsigned long length = replyLength;  // not reported back
  return cal->SendGetCommand(request, requestLength, reply, length, timeout);
}

int i1d3FuncSendData(i1d3Handle handle, unsigned char* request, unsigned long length) {
  I1D3_FUNC_CALIBRATOR(handle);
  return cal->SendCommand(request, length);
}

int i1d3FuncDoCommand(i1d3Handle handle, unsigned char* request, unsigned long requestLength, unsigned char* reply,
                      unsigned long replyLength) {
  I1D3_FUNC_CALIBRATOR(handle);
  return cal->DoCommand(request, requestLength, reply, replyLength);
}

int i1d3FuncMeasureAnalogSensorSingle(i1d3Handle handle, unsigned short* value) {
  I1D3_FUNC_CALIBRATOR(handle);
  return cal->CmdMeasureAnalogSensorSingle(value);
}

int i1d3FuncMeasureAnalogSensorBuffer(i1d3Handle handle, unsigned char page, unsigned short* values) {
  I1D3_FUNC_CALIBRATOR(handle);
  // The caller chooses just the page; rate and count are fixed to what the firmware expects.
  return cal->CmdMeasureAnalogSensorBuffer(page, kAnalogBufferRate, kAnalogBufferCount, values);
}

int i1d3FuncMeasureAnalogSensor(i1d3Handle handle, unsigned char rate, unsigned short count, unsigned short* values) {
  I1D3_FUNC_CALIBRATOR(handle);
  return cal->MeasureAnalogSensor(rate, count, values);
}

int i1d3FuncGetAnalogSensorBufferSize(i1d3Handle handle, unsigned short* size) {
  I1D3_FUNC_CALIBRATOR(handle);
  return cal->GetAnalogSensorBufferSize(size);
}

int i1d3FuncSetLED(i1d3Handle handle, unsigned char value) {
  I1D3_FUNC_CALIBRATOR(handle);
  return cal->CmdSetLED(value);
}

int i1d3FuncEnterBootLoaderMode(i1d3Handle handle) {
  I1D3_FUNC_CALIBRATOR(handle);
  return cal->EnterBootLoaderMode();
}

int i1d3FuncGetDeviceNumber(i1d3Handle handle, unsigned long* number) {
  I1D3_FUNC_CALIBRATOR(handle);
  return cal->GetDeviceNumber(number);
}

int i1d3FuncSetDeviceNumber(i1d3Handle handle, unsigned long number) {
  I1D3_FUNC_CALIBRATOR(handle);
  return cal->SetDeviceNumber(number);
}

int i1d3FuncOpenCalibratorRaw(i1d3Handle handle, char* version) {
  I1D3_FUNC_CALIBRATOR(handle);
  return cal->OpenCalibratorRaw(version);
}

}  // extern "C"

// --- factory test ----------------------------------------------------------------------------

i1d3Status_t i1d3FCTOpen(i1d3Handle handle) {
  // Looked up without the macro, whose -1 is not an i1d3Status_t code.
  CXop2i1d3Calibrator* cal = i1d3LookUp(handle);
  if (!cal) return i1d3ErrInvalidDevicePtr;
  // The open call needs somewhere to put the version text, which is then dropped.
  char version[I1D3_VERSION_BUFFER] = {};
  return xop2Err2ApiErr(cal->OpenCalibratorRaw(version));
}

extern "C" {

// Requires exactly one attached device, so that the tests cannot run on the wrong one. Returns 0
// when ready, 1 for no device, 2 for several, 3 when no handle is given and 4 when the open fails.
int i1d3FCTInitialize(void) {
  // Starts from an empty list so that a device found earlier is not counted. The results of both
  // calls are ignored, as the device count below decides.
  i1d3Destroy();
  i1d3Initialize();
  unsigned n = i1d3GetNumberOfDevices();
  if (n == 0) return 1;
  if (n > 1) return 2;
  if (i1d3GetDeviceHandle(0, &hFCT) != i1d3Success) return 3;
  if (i1d3FCTOpen(hFCT) != i1d3Success) {
    i1d3Destroy();
    return 4;
  }
  return 0;
}

// The device is closed first, while its handle is still in the list. On result 1 the list has not
// been destroyed.
int i1d3FCTClose(void) {
  if (i1d3DeviceClose(hFCT) != i1d3Success) return 1;
  if (i1d3Destroy() != i1d3Success) return 2;
  return 0;
}

// Flips one byte, reads it back and checks that the mirror address did not change with it. With
// 0xA5 stored, 0x5A is written, so all eight bits must toggle. Returns 0 for a pass, 1 for a
// failed transfer or wrong read-back and 2 when both addresses reach one cell.
int i1d3FCTTestEEPROM(void) {
  unsigned char b = 0, a = 0, readBack = 0, count = 0;
  // A transfer that fails counts as a failed test.
  if (i1d3FuncReadExternalEEPROM_Buffer(hFCT, kEETestAddress, 1, &b, &count) != 0) return 1;
  // Must be read before the write, as it is the value the later comparison starts from.
  if (i1d3FuncReadExternalEEPROM_Buffer(hFCT, kEETestMirror, 1, &a, &count) != 0) return 1;
  unsigned char complement = static_cast<unsigned char>(~b);
  if (i1d3FuncWriteExternalEEPROM_Buffer(hFCT, kEETestAddress, 1, &complement, &count) != 0) return 1;
  platform::SleepMs(kEEWriteCycleMs);
  if (i1d3FuncReadExternalEEPROM_Buffer(hFCT, kEETestAddress, 1, &readBack, &count) != 0 || readBack != complement)
    return 1;
  int result = 0;
  // Addresses that share a cell would have read the same, so differing values already prove them
  // separate. Equal values may be chance, and a second read settles it: if the mirror has changed,
  // the write reached it.
  if (a == b) {
    unsigned char again = 0;
    if (i1d3FuncReadExternalEEPROM_Buffer(hFCT, kEETestMirror, 1, &again, &count) == 0 && again != a)
      result = 2;  // the write reached the other address too
  }
  // Puts the original byte back, then waits so that the next access does not meet a busy chip.
  i1d3FuncWriteExternalEEPROM_Buffer(hFCT, kEETestAddress, 1, &b, &count);
  platform::SleepMs(kEEWriteCycleMs);
  return result;
}

int i1d3FCTTestAnalogSensor(void) {
  unsigned short value = 0;
  // The status is not examined: value starts at 0, so a call that stores nothing ends as a failed
  // test, the same as a zero reading.
  i1d3FuncMeasureAnalogSensorSingle(hFCT, &value);
  return value == 0 ? 1 : 0;
}

int i1d3FCTReadDiffuserPosition(void) {
  unsigned char position = 0;
  // The position itself is returned, not a pass or fail code.
  i1d3ReadDiffuserPosition(hFCT, &position);
  return position;
}

// Returns one bit for each channel without signal, so channels 0 and 2 silent give 1 + 4 = 5. The
// value 8 lies outside that range and means that no measurement could be made.
int i1d3FCTTestRGBSensors(void) {
  CalDataBlock* block = nullptr;
  if (i1d3FuncGetCalDataBlock(hFCT, &block) != 0) return 8;
  // Clears old readings, which would otherwise make a dead channel look alive. The reference is
  // needed to write into the device's block and not into a copy.
  for (double& f : block->freqHz) f = 0;
  i1d3Yxy_t out;
  if (i1d3Measure(hFCT, i1d3LumUnitsFootLamberts, i1d3MeasModeCRTFixed, &out) != i1d3Success) return 8;
  int bits = 0;
  for (int c = 0; c < 3; ++c)
    if (block->freqHz[c] == 0) bits |= 1 << c;
  return bits;
}

// Half a second on, half a second off. A result of 0 tells that the command succeeded; whether the
// LEDs light up has to be watched.
int i1d3FCTTestLEDs(void) { return i1d3SetLEDControl(hFCT, i1d3LED_Blink, 0.5, 0.5, 128); }

}  // extern "C"
