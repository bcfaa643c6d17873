// The flat i1d3 API: the device list, enumeration and teardown, and thin
// wrappers over the calibrator with the value mappings and capability gates.
// Handles are looked up in the device list before use, so a stale handle
// (after i1d3Destroy) or a stray pointer is refused instead of followed.
#include <cstring>
#include <vector>

#include "i1d3ApiInternal.h"

// i1d3Initialize searches for this vendor and product pair; i1d3IsConnected takes its ids from the
// caller instead.
const unsigned short i1d3_vid = 0x0765;
const unsigned short i1d3_pid = 0x5020;

namespace {

// Owns the calibrators: i1d3Initialize allocates them and i1d3Destroy deletes them. The pointers
// themselves are the handles given to callers. Nothing here locks the list, so calls that change
// it must not overlap with others.
std::vector<CXop2i1d3Calibrator*> g_calvector;
// Becomes true once a device has been found, and tells i1d3Initialize to continue after the known
// devices instead of at index 0.
bool initialized = false;

// The first three are single bits of the capabilities byte. kEnabled is compared as a whole value,
// so an enable byte of 0x01 does not count as enabled.
enum { kCapDisplay = 0x01, kCapAmbient = 0x02, kCapAnalog = 0x04, kEnabled = 0xFF };

// Needs both the capability bit and the enable byte; either one missing makes the display
// measurements answer i1d3ErrFunctionNotAvailable.
bool DisplayGateOpen(const CXop2i1d3Calibrator* c) {
  const i1d3EXTERNAL_EEPROM& ee = c->CachedExternalEE();
  return (ee.capabilities & kCapDisplay) && ee.displayEnable == kEnabled;
}
// Uses its own bit and enable byte, so ambient measurement can be open while display measurement
// is closed, and the reverse.
bool AmbientGateOpen(const CXop2i1d3Calibrator* c) {
  const i1d3EXTERNAL_EEPROM& ee = c->CachedExternalEE();
  return (ee.capabilities & kCapAmbient) && ee.ambientEnable == kEnabled;
}
// Unlike the other two gates, this one has no enable byte to check.
bool AnalogGateOpen(const CXop2i1d3Calibrator* c) { return (c->CachedExternalEE().capabilities & kCapAnalog) != 0; }

i1d3Status_t Status(int rc) { return xop2Err2ApiErr(rc); }

void ToApi(const dYxy& in, i1d3Yxy_t* out) {
  out->Y = in.Y;
  out->x = in.x;
  out->y = in.y;
  out->z = in.z;
}

}  // namespace

// --- mappings ----------------------------------------------------------------------------

measure_mode i1d3MeasMode2Xop2MeasMode(i1d3MeasMode_t mode) {
  // Several API modes share one internal mode, so the mapping cannot be undone exactly: LCD and
  // LCDsim both become MEASMODE_PERIOD. LCDseq is not refused here but passed on as
  // MEASMODE_UNSUPPORTED.
  switch (mode) {
    case i1d3MeasModeLCD: return MEASMODE_PERIOD;
    case i1d3MeasModeLCDsim: return MEASMODE_PERIOD;
    case i1d3MeasModeLCDseq: return MEASMODE_UNSUPPORTED;
    case i1d3MeasModeCRTFixed: return MEASMODE_FREQUENCY;
    case i1d3MeasModeCRTAutoDark: return MEASMODE_AUTO;
    case i1d3MeasModeLCDsimFixed: return MEASMODE_PERIOD_FIXED;
    case i1d3MeasModeBurst: return MEASMODE_BURST;
    default: return MEASMODE_AUTO;
  }
}

// Only 1 and 7 have an answer of their own, so a mode that was set can read back as a different
// one: an internal 3 comes back as i1d3MeasModeCRT.
i1d3MeasMode_t Xop2MeasMode2i1d3MeasMode(measure_mode mode) {
  switch (static_cast<int>(mode)) {
    case 1: return i1d3MeasModeLCD;
    case 7: return i1d3MeasModeBurst;
    default: return i1d3MeasModeCRT;  // 2 to 6 and anything else
  }
}

// Any non-zero unit counts as LUMUNITS_1; no value is refused.
luminance_units i1d3LumUnits2Xop2LumUnits(i1d3LumUnits_t units) {
  return static_cast<int>(units) == 0 ? LUMUNITS_0 : LUMUNITS_1;
}

i1d3LumUnits_t Xop2LumUnits2i1d3LumUnits(luminance_units units) {
  return static_cast<int>(units) == 0 ? i1d3LumUnitsFootLamberts : i1d3LumUnitsCandelas;
}

// Off and unknown modes both become 0, so an unexpected value cannot reach the calibrator.
unsigned char i1d3LEDControl2Xop2LEDControl(i1d3LED_Control mode) {
  switch (static_cast<int>(mode)) {
    case 1: return 1;
    case 3: return 3;
    default: return 0;  // 2 (off) and anything else
  }
}

i1d3LED_Control Xop2LEDControl2i1d3LEDControl(unsigned char mode) {
  switch (mode) {
    case 1: return i1d3LED_Blink;
    case 3: return i1d3LED_Pulse;
    default: return static_cast<i1d3LED_Control>(0);  // 2 and anything else
  }
}

// Changes the type and keeps the number, so calibrator codes reach API callers unchanged and the
// two sets of codes have to agree.
i1d3Status_t xop2Err2ApiErr(long status) { return static_cast<i1d3Status_t>(status); }

// Compares addresses and does not dereference the handle, which is why any pointer value may be
// passed in. Null and unknown handles both give nullptr.
CXop2i1d3Calibrator* i1d3LookUp(i1d3Handle handle) {
  if (!handle) return nullptr;
  for (CXop2i1d3Calibrator* c : g_calvector)
    if (c == handle) return c;
  return nullptr;
}

// --- library and enumeration ---------------------------------------------------------------

extern "C" {

// Opens index 0, 1, 2 and so on until one fails. A repeated call keeps the existing handles and
// tries the next index: with two devices listed it starts at 2. It succeeds whenever the list is
// not empty, even if nothing new was found.
i1d3Status_t i1d3Initialize(void) {
  unsigned index = initialized ? static_cast<unsigned>(g_calvector.size()) : 0;
  // Bounded by what the 16-bit index of the USB search can address.
  while (index <= 0xFFFF) {
    auto* cal = new CXop2i1d3Calibrator();
    // The first index that does not open ends the search. Its calibrator never entered the list,
    // so it must be deleted here.
    if (!cal->Open(i1d3_vid, i1d3_pid, static_cast<unsigned short>(index))) {
      delete cal;
      break;
    }
    g_calvector.push_back(cal);
    ++index;
  }
  if (g_calvector.empty()) return i1d3ErrNoDeviceFound;
  initialized = true;
  return i1d3Success;
}

unsigned int i1d3GetNumberOfDevices(void) { return static_cast<unsigned>(g_calvector.size()); }

i1d3Status_t i1d3GetDeviceHandle(unsigned int index, i1d3Handle* handle) {
  if (!handle) return i1d3ErrInvalidParameter;
  // The valid range is 0 to i1d3GetNumberOfDevices() - 1. Past it the output is set to null, so
  // the caller is not left with an old handle.
  if (index >= g_calvector.size()) {
    *handle = nullptr;
    return i1d3ErrNoDeviceFound;
  }
  *handle = g_calvector[index];
  return i1d3Success;
}

}  // extern "C"

// Forgets the factory-test handle when the list it points into goes.
void i1d3ForgetFactoryHandle();

// Closes each calibrator before deleting it, then drops its entry. Handles given out earlier no
// longer match the list and are refused. With an empty list the loop is skipped and the call still
// succeeds.
extern "C" i1d3Status_t i1d3Destroy(void) {
  while (!g_calvector.empty()) {
    CXop2i1d3Calibrator* cal = g_calvector.front();
    if (cal) {
      cal->CloseCalibrator();
      delete cal;
    }
    g_calvector.erase(g_calvector.begin());
  }
  i1d3ForgetFactoryHandle();
  // Makes the next i1d3Initialize search from index 0 again.
  initialized = false;
  return i1d3Success;
}

// Tries to open the device with a temporary calibrator that never enters the list, so no handle
// results. Success means it could be opened at that index, not just that it is present. All three
// numbers are cut to 16 bits: an index of 65536 becomes 0.
i1d3Status_t i1d3IsConnected(unsigned int vendor, unsigned int product, int index) {
  CXop2i1d3Calibrator probe;
  bool open = probe.Open(static_cast<unsigned short>(vendor & 0xFFFF), static_cast<unsigned short>(product & 0xFFFF),
                         static_cast<unsigned short>(static_cast<unsigned>(index) & 0xFFFF));
  return open ? i1d3Success : i1d3ErrNoDeviceFound;
}

// --- open and identity ---------------------------------------------------------------------

#define I1D3_CALIBRATOR(handle)                  \
  CXop2i1d3Calibrator* cal = i1d3LookUp(handle); \
  if (!cal) return i1d3ErrInvalidDevicePtr

extern "C" {

i1d3Status_t i1d3DeviceOpen(i1d3Handle handle) {
  // The macro declares cal and may return from the function, so it stands first. A bad handle is
  // therefore reported before any bad argument.
  I1D3_CALIBRATOR(handle);
  // The call needs a buffer for the version text, which is dropped here; i1d3GetDeviceInfo fetches
  // the firmware version for callers.
  char version[I1D3_VERSION_BUFFER] = {};
  return Status(cal->OpenCalibrator(version));
}

i1d3Status_t i1d3DeviceQuickOpen(i1d3Handle handle) {
  I1D3_CALIBRATOR(handle);
  char version[I1D3_VERSION_BUFFER] = {};
  // Differs from i1d3DeviceOpen only in calling OpenCalibratorRaw.
  return Status(cal->OpenCalibratorRaw(version));
}

// The calibrator stays in the list, so the handle is still recognised and can be passed to
// i1d3DeviceOpen again.
i1d3Status_t i1d3DeviceClose(i1d3Handle handle) {
  I1D3_CALIBRATOR(handle);
  return Status(cal->CloseCalibrator());
}

i1d3Status_t i1d3GetDeviceInfo(i1d3Handle handle, i1d3DeviceInfo* info) {
  I1D3_CALIBRATOR(handle);
  if (!info) return i1d3ErrInvalidParameter;
  // Each query runs only if the one before it succeeded, and the first error is returned. Fields
  // filled before that point keep their new values.
  int rc = cal->CmdGetProductName(info->strProductName);
  if (rc == 0) rc = cal->CmdGetProductType(&info->usProductType);
  if (rc == 0) rc = cal->CmdGetFirmwareVersionString(info->strFirmwareVersion);
  if (rc == 0) rc = cal->CmdGetFirmwareDateString(info->strFirmwareDate);
  return Status(rc);
}

// The caller's buffer needs at least 21 bytes: 20 for the number and one for the terminator. If
// the read fails, it is left untouched.
i1d3Status_t i1d3GetSerialNumber(i1d3Handle handle, char* serial) {
  I1D3_CALIBRATOR(handle);
  if (!serial) return i1d3ErrInvalidParameter;
  i1d3INTERNAL_EEPROM record;
  std::memset(&record, 0, sizeof record);
  int rc = cal->ReadInternalEEStruct(&record);
  if (rc != 0) return Status(rc);
  enum { kSerialSize = 20 };
  // A first byte of 0xFF gives an empty serial number. The cast matters because a signed char
  // would hold -1 and never equal 0xFF.
  if (static_cast<unsigned char>(record.serialNumber[0]) == 0xFF) serial[0] = '\0';
  else std::memcpy(serial, record.serialNumber, kSerialSize);
  // The stored number may fill all 20 bytes without a zero, so the terminator is written
  // separately.
  serial[kSerialSize] = '\0';
  return i1d3Success;
}

// --- calibration ---------------------------------------------------------------------------

i1d3Status_t i1d3SetSupportFilePath(i1d3Handle handle, const char* path) {
  I1D3_CALIBRATOR(handle);
  cal->SetResourcePath(path);  // a failed rebuild shows in the list read next
  return i1d3Success;
}

i1d3Status_t i1d3GetCalibrationList(i1d3Handle handle, int* count, i1d3CALIBRATION_LIST** list) {
  I1D3_CALIBRATOR(handle);
  // Both outputs are required. The call then reports success whatever the count is, so callers
  // have to test for an empty list themselves.
  if (!count || !list) return i1d3ErrInvalidParameter;
  *count = cal->GetCalibrationCount();
  *list = cal->GetCalibrationList();
  return i1d3Success;
}

i1d3Status_t i1d3GetCalibration(i1d3Handle handle, i1d3CALIBRATION_ENTRY** entry) {
  I1D3_CALIBRATOR(handle);
  if (!entry) return i1d3ErrInvalidParameter;
  *entry = cal->GetCurrentCalibration();
  return i1d3Success;
}

i1d3Status_t i1d3SetCalibration(i1d3Handle handle, i1d3CALIBRATION_ENTRY* entry) {
  I1D3_CALIBRATOR(handle);
  return Status(cal->SetCalibration(entry));
}

i1d3Status_t i1d3SetCalibrationFromFile(i1d3Handle handle, char* path) {
  I1D3_CALIBRATOR(handle);
  return Status(cal->ComputeMatrixFromEDRFile(path, nullptr));
}

i1d3Status_t i1d3LoadCMFDataFile(i1d3Handle handle, const char* path, short target) {
  I1D3_CALIBRATOR(handle);
  return Status(cal->LoadCMFDataFile(path, target));
}

// --- measurement and settings ----------------------------------------------------------------

i1d3Status_t i1d3SetMeasurementMode(i1d3Handle handle, i1d3MeasMode_t mode) {
  I1D3_CALIBRATOR(handle);
  return Status(cal->SetMeasurementMode(i1d3MeasMode2Xop2MeasMode(mode)));
}

i1d3Status_t i1d3GetMeasurementMode(i1d3Handle handle, i1d3MeasMode_t* mode) {
  I1D3_CALIBRATOR(handle);
  if (!mode) return i1d3ErrInvalidParameter;
  // Preset in case the getter fails. The caller's mode is written either way, as i1d3MeasModeCRT
  // on an error, so the status decides whether it means anything.
  measure_mode internal = static_cast<measure_mode>(0);
  int rc = cal->GetMeasurementMode(&internal);
  *mode = rc == 0 ? Xop2MeasMode2i1d3MeasMode(internal) : i1d3MeasModeCRT;
  return Status(rc);
}

i1d3Status_t i1d3SetLuminanceUnits(i1d3Handle handle, i1d3LumUnits_t units) {
  I1D3_CALIBRATOR(handle);
  return Status(cal->SetLuminanceUnits(i1d3LumUnits2Xop2LumUnits(units)));
}

i1d3Status_t i1d3GetLuminanceUnits(i1d3Handle handle, i1d3LumUnits_t* units) {
  I1D3_CALIBRATOR(handle);
  if (!units) return i1d3ErrInvalidParameter;
  // Handled like the measurement mode: on an error the caller gets candelas together with the
  // error code.
  luminance_units internal = LUMUNITS_1;
  int rc = cal->GetLuminanceUnits(&internal);
  *units = rc == 0 ? Xop2LumUnits2i1d3LumUnits(internal) : i1d3LumUnitsCandelas;
  return Status(rc);
}

i1d3Status_t i1d3SetIntegrationTime(i1d3Handle handle, double seconds) {
  I1D3_CALIBRATOR(handle);
  return Status(cal->SetIntegrationTimeSeconds(seconds));
}

i1d3Status_t i1d3GetIntegrationTime(i1d3Handle handle, double* seconds) {
  I1D3_CALIBRATOR(handle);
  if (!seconds) return i1d3ErrInvalidParameter;
  return Status(cal->GetIntegrationTimeSeconds(seconds));
}

i1d3Status_t i1d3SetTargetLCDTime(i1d3Handle handle, double seconds) {
  I1D3_CALIBRATOR(handle);
  return Status(cal->SetTargetLCDTime(seconds));
}

i1d3Status_t i1d3GetTargetLCDTime(i1d3Handle handle, double* seconds) {
  I1D3_CALIBRATOR(handle);
  if (!seconds) return i1d3ErrInvalidParameter;
  return Status(cal->GetTargetLCDTime(seconds));
}

i1d3Status_t i1d3MeasureYxy(i1d3Handle handle, i1d3Yxy_t* out) {
  I1D3_CALIBRATOR(handle);
  // The gate comes before the pointer check, so a closed gate is reported even when out is null.
  // The result goes through a local, so out changes only on success.
  if (!DisplayGateOpen(cal)) return i1d3ErrFunctionNotAvailable;
  if (!out) return i1d3ErrInvalidParameter;
  dYxy v{};
  int rc = cal->Measure(&v);
  if (rc == 0) ToApi(v, out);
  return Status(rc);
}

i1d3Status_t i1d3MeasureXYZ(i1d3Handle handle, i1d3XYZ_t* out) {
  I1D3_CALIBRATOR(handle);
  if (!DisplayGateOpen(cal)) return i1d3ErrFunctionNotAvailable;
  if (!out) return i1d3ErrInvalidParameter;
  dXYZ v{};
  int rc = cal->Measure(&v);
  if (rc == 0) {
    out->X = v.X;
    out->Y = v.Y;
    out->Z = v.Z;
  }
  return Status(rc);
}

i1d3Status_t i1d3MeasureRGB(i1d3Handle handle, dRGB* out) {
  I1D3_CALIBRATOR(handle);
  if (!DisplayGateOpen(cal)) return i1d3ErrFunctionNotAvailable;
  if (!out) return i1d3ErrInvalidParameter;
  // out goes straight to the calibrator without a local copy, unlike in the Yxy and XYZ variants.
  return Status(cal->Measure(out));
}

i1d3Status_t i1d3Measure(i1d3Handle handle, i1d3LumUnits_t units, i1d3MeasMode_t mode, i1d3Yxy_t* out) {
  I1D3_CALIBRATOR(handle);
  if (!DisplayGateOpen(cal)) return i1d3ErrFunctionNotAvailable;
  if (!out) return i1d3ErrInvalidParameter;
  dYxy v{};
  // Units and mode are passed along with this measurement, after the same mappings as in the
  // separate setters.
  int rc = cal->Measure(i1d3LumUnits2Xop2LumUnits(units), i1d3MeasMode2Xop2MeasMode(mode), &v);
  if (rc == 0) ToApi(v, out);
  return Status(rc);
}

i1d3Status_t i1d3MeasureAmbient(i1d3Handle handle, i1d3Yxy_t* out) {
  I1D3_CALIBRATOR(handle);
  // Tests the ambient gate alone; a closed display gate does not block this call.
  if (!AmbientGateOpen(cal)) return i1d3ErrFunctionNotAvailable;
  if (!out) return i1d3ErrInvalidParameter;
  dYxy v{};
  int rc = cal->MeasureAmbient(&v);
  if (rc == 0) ToApi(v, out);
  return Status(rc);
}

i1d3Status_t i1d3MeasureAnalogSensorSingle(i1d3Handle handle, unsigned short* value) {
  I1D3_CALIBRATOR(handle);
  if (!AnalogGateOpen(cal)) return i1d3ErrFunctionNotAvailable;
  if (!value) return i1d3ErrInvalidParameter;
  return Status(cal->CmdMeasureAnalogSensorSingle(value));
}

i1d3Status_t i1d3GetLastMeasurement(i1d3Handle handle, int kind, int /*reserved*/, double* out) {
  I1D3_CALIBRATOR(handle);
  // A null out counts as success here, unlike in the other getters.
  if (!out) return i1d3Success;
  const CalDataBlock* d = cal->GetCalDataBlock();
  // Kind 0 is Yxy, 1 is XYZ and 2 is RGB. Any other kind leaves out unchanged and still returns
  // success. out must have room for three doubles; no new measurement is made.
  const double* from = kind == 0 ? d->lastYxy : kind == 1 ? d->lastXYZ : kind == 2 ? d->lastRGB : nullptr;
  if (from) std::memcpy(out, from, 3 * sizeof(double));
  return i1d3Success;
}

i1d3Status_t i1d3ReadDiffuserPosition(i1d3Handle handle, unsigned char* position) {
  I1D3_CALIBRATOR(handle);
  if (!position) return i1d3ErrInvalidParameter;
  return Status(cal->CmdReadDiffuserPosition(position));
}

i1d3Status_t i1d3SetLEDControl(i1d3Handle handle, i1d3LED_Control mode, double onSeconds, double offSeconds,
                               unsigned char repeat) {
  I1D3_CALIBRATOR(handle);
  // Only the mode is mapped; the two times and the repeat count are passed on as given.
  return Status(cal->SetLEDControl(i1d3LEDControl2Xop2LEDControl(mode), onSeconds, offSeconds, repeat));
}

i1d3Status_t i1d3GetLEDControlSettings(i1d3Handle handle, i1d3LED_Control* mode, double* onSeconds, double* offSeconds,
                                       unsigned char* repeat) {
  I1D3_CALIBRATOR(handle);
  // All four outputs are required, even if the caller wants just one of them.
  if (!mode || !onSeconds || !offSeconds || !repeat) return i1d3ErrInvalidParameter;
  unsigned char internal = 0;
  // On success an internal mode other than 1 or 3 also reads as 0, the value used for errors, so
  // the status is needed to tell them apart.
  int rc = cal->GetLEDControlSettings(&internal, onSeconds, offSeconds, repeat);
  *mode = rc == 0 ? Xop2LEDControl2i1d3LEDControl(internal) : static_cast<i1d3LED_Control>(0);
  return Status(rc);
}

}  // extern "C"
