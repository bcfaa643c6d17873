// The flat i1d3 API: enumeration and the device list, handle checks, the value
// mappings, capability gates and the daemon's sequence, on in-process instruments.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "FakeUsbBus.h"
#include "ProbeRig.h"
#include "ProbeTestEnv.h"
#include "i1d3ApiInternal.h"

using i1d3sim::Fault;
using probetest::FakeUsbBus;

namespace {

// Each test gets its own clock, bus and library state. The destructor body runs before the members
// are destroyed, so i1d3Destroy() releases the devices while the fake bus still exists. The
// library keeps one device list for the whole process, so two Api objects must not be alive
// together.
struct Api {
  probetest::ScaledClock clock{1000};
  FakeUsbBus usb;
  // One entry per bus, giving the number of instruments on it: {1} is a single instrument, {0} an
  // empty bus, {1, 1} one on each of two buses, {2} two on the same bus.
  explicit Api(std::vector<int> buses = {1}) : usb(std::move(buses)) {}
  ~Api() { i1d3Destroy(); }
  // Returns a reference, so a test can change EEPROM images, samples and faults in place, even
  // while the library has the device open.
  i1d3sim::Instrument& model(size_t bus = 0, size_t i = 0) { return usb.Device(bus, i).model; }
  // Lists the devices and returns the handle at index 0 without opening it; the caller still has
  // to call i1d3DeviceOpen or i1d3DeviceQuickOpen. It uses EXPECT because gtest's ASSERT macros
  // can't be used in a function that returns a value.
  i1d3Handle First() {
    EXPECT_EQ(i1d3Initialize(), i1d3Success);
    i1d3Handle h = nullptr;
    EXPECT_EQ(i1d3GetDeviceHandle(0, &h), i1d3Success);
    return h;
  }
};

// The two mode tables are not inverses of each other, so a mode can read back as a different one.
// API mode 3, for example, becomes internal 2, which maps back to API 0.
TEST(ApiMapping, ModeUnitAndLEDTables) {
  // Indexed by the API value. 0 and 5 share internal mode 5, and 1 and 2 share internal mode 1, so
  // that difference is lost. The value 42 below shows that an unknown mode also ends up at 5.
  const int toInternal[] = {5, 1, 1, 2, 3, 5, 6, 7};
  for (int api = 0; api < 8; ++api)
    EXPECT_EQ(i1d3MeasMode2Xop2MeasMode(static_cast<i1d3MeasMode_t>(api)), toInternal[api]) << api;
  EXPECT_EQ(i1d3MeasMode2Xop2MeasMode(static_cast<i1d3MeasMode_t>(42)), 5);
  // Indexed by the internal value. Only 1 and 7 keep their number; the rest, including 8 at the
  // end of the tested range, become 0.
  const int toApi[] = {0, 1, 0, 0, 0, 0, 0, 7, 0};
  for (int in = 0; in < 9; ++in) EXPECT_EQ(Xop2MeasMode2i1d3MeasMode(static_cast<measure_mode>(in)), toApi[in]) << in;
  EXPECT_EQ(i1d3LumUnits2Xop2LumUnits(i1d3LumUnitsFootLamberts), 0);
  EXPECT_EQ(i1d3LumUnits2Xop2LumUnits(i1d3LumUnitsCandelas), 1);
  // Out-of-range units become 1 in both directions; they are not reported as an error.
  EXPECT_EQ(i1d3LumUnits2Xop2LumUnits(static_cast<i1d3LumUnits_t>(9)), 1);
  EXPECT_EQ(Xop2LumUnits2i1d3LumUnits(LUMUNITS_0), 0);
  EXPECT_EQ(Xop2LumUnits2i1d3LumUnits(static_cast<luminance_units>(5)), 1);
  // One table serves both directions: 0, 1 and 3 keep their value, 2 and 4 fall back to 0.
  const int ledIn[] = {0, 1, 0, 3, 0};
  for (int api = 0; api < 5; ++api) {
    EXPECT_EQ(i1d3LEDControl2Xop2LEDControl(static_cast<i1d3LED_Control>(api)), ledIn[api]);
    EXPECT_EQ(Xop2LEDControl2i1d3LEDControl(static_cast<unsigned char>(api)), ledIn[api]);
  }
  EXPECT_EQ(xop2Err2ApiErr(-702), i1d3ErrEDRFileNotFound);
  EXPECT_EQ(xop2Err2ApiErr(129), i1d3ErrHW_WrongDiffuserPosition);
}

TEST(ApiLibrary, ToolkitVersion) {
  // A null argument is allowed: the call then only returns its own string.
  EXPECT_STREQ(i1d3GetToolkitVersion(nullptr), "i1d3 Toolkit 1.1.1.2 08Jun12");
  char buf[64];
  // Filling the buffer with 'x' makes the string comparison below depend on the call writing the
  // terminator itself.
  std::memset(buf, 'x', sizeof buf);
  // The return value is the library's string even when a buffer is passed; it does not point at
  // buf.
  EXPECT_EQ(i1d3GetToolkitVersion(buf), i1d3GetToolkitVersion(nullptr));
  EXPECT_STREQ(buf, "i1d3 Toolkit 1.1.1.2 08Jun12");
}

TEST(ApiLibrary, EnumerationAndTheDeviceList) {
  Api api({0});
  // Starts as a non-null value, so the nullptr check shows that a failed lookup clears the output.
  // The lookup comes before i1d3Initialize, so it must also cope with a list that was never built.
  i1d3Handle h = reinterpret_cast<i1d3Handle>(1);
  EXPECT_EQ(i1d3GetDeviceHandle(0, &h), i1d3ErrNoDeviceFound);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(i1d3Initialize(), i1d3ErrNoDeviceFound);
  EXPECT_EQ(i1d3GetNumberOfDevices(), 0u);
  EXPECT_EQ(i1d3IsConnected(0x0765, 0x5020, 0), i1d3ErrNoDeviceFound);
}

TEST(ApiLibrary, TwoInstrumentsOnTwoBusesAndTeardown) {
  Api api({1, 1});
  // 0x10765 cut to 16 bits is 0x0765, so it matches. The last argument is an index from zero: 1 is
  // the second instrument, and 2 is past the end. Both calls run before i1d3Initialize, so they
  // can't depend on the device list.
  EXPECT_EQ(i1d3IsConnected(0x10765, 0x5020, 1), i1d3Success);  // low 16 bits
  EXPECT_EQ(i1d3IsConnected(0x0765, 0x5020, 2), i1d3ErrNoDeviceFound);
  ASSERT_EQ(i1d3Initialize(), i1d3Success);
  ASSERT_EQ(i1d3GetNumberOfDevices(), 2u);
  ASSERT_EQ(i1d3Initialize(), i1d3Success);  // nothing new, the list stays
  EXPECT_EQ(i1d3GetNumberOfDevices(), 2u);
  i1d3Handle a = nullptr, b = nullptr, c = reinterpret_cast<i1d3Handle>(1);
  ASSERT_EQ(i1d3GetDeviceHandle(0, &a), i1d3Success);
  ASSERT_EQ(i1d3GetDeviceHandle(1, &b), i1d3Success);
  EXPECT_NE(a, b);
  EXPECT_EQ(i1d3GetDeviceHandle(2, &c), i1d3ErrNoDeviceFound);
  EXPECT_EQ(c, nullptr);
  // Only b is opened. The loop below still expects a reset and a close on both buses, so teardown
  // must not skip devices the caller never opened.
  ASSERT_EQ(i1d3DeviceQuickOpen(b), i1d3Success);
  EXPECT_EQ(i1d3Destroy(), i1d3Success);
  EXPECT_EQ(i1d3GetNumberOfDevices(), 0u);
  // Every device was reset and released; the old handles are refused.
  for (size_t bus = 0; bus < 2; ++bus) {
    const auto& calls = api.usb.Device(bus, 0).calls;
    EXPECT_NE(std::find(calls.begin(), calls.end(), "reset"), calls.end());
    // Close has to be the last call on the device; a reset after it would fail here.
    EXPECT_EQ(calls.back(), "close");
  }
  // The two families refuse a stale handle differently: this one returns i1d3ErrInvalidDevicePtr,
  // the i1d3Func calls return -1.
  EXPECT_EQ(i1d3DeviceOpen(a), i1d3ErrInvalidDevicePtr);
  EXPECT_EQ(i1d3FuncSetLED(b, 1), -1);
}

TEST(ApiLibrary, AnInstrumentPluggedInLaterIsFoundAtIndexZero) {
  Api api({1});
  // A device that can't be opened during the scan is not listed, so the result is the same as for
  // an empty bus. The second i1d3Initialize must scan again without an i1d3Destroy in between.
  api.usb.Device(0, 0).openFails = true;
  EXPECT_EQ(i1d3Initialize(), i1d3ErrNoDeviceFound);
  api.usb.Device(0, 0).openFails = false;
  ASSERT_EQ(i1d3Initialize(), i1d3Success);
  EXPECT_EQ(i1d3GetNumberOfDevices(), 1u);
}

TEST(ApiHandles, NullAndUnknownHandlesAreRefused) {
  Api api;
  // Fills the list first, so the stray handle is refused by a search through a list with a real
  // entry and not just because the list is empty.
  api.First();
  CXop2i1d3Calibrator stray;  // a real object that is not in the list
  // Null and a valid but unlisted object must give the same answer, so the check has to be
  // membership in the list. A null test alone would let the second one through.
  for (i1d3Handle h : {static_cast<i1d3Handle>(nullptr), static_cast<i1d3Handle>(&stray)}) {
    i1d3Yxy_t yxy;
    i1d3XYZ_t xyz;
    dRGB rgb;
    double d;
    int n;
    i1d3CALIBRATION_LIST* list;
    i1d3CALIBRATION_ENTRY* entry;
    i1d3MeasMode_t mode;
    i1d3LumUnits_t units;
    i1d3LED_Control led;
    unsigned char uc;
    unsigned short us;
    unsigned long ul;
    char text[260];
    i1d3DeviceInfo info;
    // Several arguments are uninitialised locals, so each function must check the handle before it
    // reads or writes anything else. A new API call that takes a handle belongs in this table or
    // the next.
    const std::function<int()> apiCalls[] = {
        [&] { return i1d3DeviceOpen(h); },
        [&] { return i1d3DeviceQuickOpen(h); },
        [&] { return i1d3DeviceClose(h); },
        [&] { return i1d3GetDeviceInfo(h, &info); },
        [&] { return i1d3GetSerialNumber(h, text); },
        [&] { return i1d3SetSupportFilePath(h, "/"); },
        [&] { return i1d3GetCalibrationList(h, &n, &list); },
        [&] { return i1d3GetCalibration(h, &entry); },
        [&] { return i1d3SetCalibration(h, nullptr); },
        [&] { return i1d3SetCalibrationFromFile(h, text); },
        [&] { return i1d3LoadCMFDataFile(h, "/x", 1); },
        [&] { return i1d3SetMeasurementMode(h, i1d3MeasModeLCD); },
        [&] { return i1d3GetMeasurementMode(h, &mode); },
        [&] { return i1d3SetLuminanceUnits(h, i1d3LumUnitsCandelas); },
        [&] { return i1d3GetLuminanceUnits(h, &units); },
        [&] { return i1d3SetIntegrationTime(h, 0.2); },
        [&] { return i1d3GetIntegrationTime(h, &d); },
        [&] { return i1d3SetTargetLCDTime(h, 0.2); },
        [&] { return i1d3GetTargetLCDTime(h, &d); },
        [&] { return i1d3MeasureYxy(h, &yxy); },
        [&] { return i1d3MeasureXYZ(h, &xyz); },
        [&] { return i1d3MeasureRGB(h, &rgb); },
        [&] { return i1d3Measure(h, i1d3LumUnitsCandelas, i1d3MeasModeLCD, &yxy); },
        [&] { return i1d3MeasureAmbient(h, &yxy); },
        [&] { return i1d3MeasureAnalogSensorSingle(h, &us); },
        [&] { return i1d3GetLastMeasurement(h, 0, 0, &d); },
        [&] { return i1d3ReadDiffuserPosition(h, &uc); },
        [&] { return i1d3SetLEDControl(h, i1d3LED_Blink, 0.1, 0.1, 1); },
        [&] { return i1d3GetLEDControlSettings(h, &led, &d, &d, &uc); },
        [&] { return i1d3FCTOpen(h); },
    };
    // The index in the message counts from zero in table order, since the lambdas carry no name.
    for (size_t i = 0; i < std::size(apiCalls); ++i) EXPECT_EQ(apiCalls[i](), i1d3ErrInvalidDevicePtr) << "call " << i;
    CalDataBlock* block;
    unsigned char buf[8192];
    // This family answers a refused handle with -1 and not with an i1d3Err code, hence the
    // separate table.
    const std::function<int()> funcCalls[] = {
        [&] { return i1d3FuncGetDevicePath(h, text, 10); },
        [&] { return i1d3FuncGetVersionString(h, text); },
        [&] { return i1d3FuncReadInternalEEPROM_Buffer(h, 0, 4, buf); },
        [&] { return i1d3FuncWriteInternalEEPROM_Buffer(h, 0, 4, buf); },
        [&] { return i1d3FuncReadEEPROM_ULong(h, 0, &ul); },
        [&] { return i1d3FuncWriteEEPROM_Double(h, 0, 1.0); },
        [&] { return i1d3FuncReadExternalEEPROM_Buffer(h, 0, 4, buf, &uc); },
        [&] { return i1d3FuncReadExternalEEPROM(h, buf); },
        [&] { return i1d3FuncRGBToXYZ(h, &rgb, nullptr); },
        [&] { return i1d3FuncGetCalDataBlock(h, &block); },
        [&] { return i1d3FuncSendData(h, buf, 64); },
        [&] { return i1d3FuncDoCommand(h, buf, 64, buf, 64); },
        [&] { return i1d3FuncSendGetData(h, buf, 64, buf, 64, 100); },
        [&] { return i1d3FuncMeasureAnalogSensorBuffer(h, 0, &us); },
        [&] { return i1d3FuncSetLED(h, 1); },
        [&] { return i1d3FuncEnterBootLoaderMode(h); },
        [&] { return i1d3FuncGetDeviceNumber(h, &ul); },
        [&] { return i1d3FuncOpenCalibratorRaw(h, text); },
    };
    for (size_t i = 0; i < std::size(funcCalls); ++i) EXPECT_EQ(funcCalls[i](), -1) << "func " << i;
  }
  // The count includes First(), so listing a device and handing out its handle must not send it a
  // request either.
  EXPECT_EQ(api.model().Requests().size(), 0u);  // nothing reached the instrument
}

TEST(ApiMeasure, ModeSettingsThroughTheMappings) {
  Api api;
  probetest::LoadTypicalEEPROMs(api.model());
  i1d3Handle h = api.First();
  i1d3MeasMode_t mode;
  // Before the device is open the setter and the getter both fail, yet the getter still writes its
  // output. A caller has to look at the return code, because the value alone looks like a valid
  // mode.
  EXPECT_EQ(i1d3SetMeasurementMode(h, i1d3MeasModeLCD), i1d3ErrCalibratorNotOpen);
  EXPECT_EQ(i1d3GetMeasurementMode(h, &mode), i1d3ErrCalibratorNotOpen);
  EXPECT_EQ(mode, i1d3MeasModeCRT);
  // Starts as foot-lamberts so that the candelas found after the failed call must have been
  // written by it.
  i1d3LumUnits_t units = i1d3LumUnitsFootLamberts;
  EXPECT_EQ(i1d3GetLuminanceUnits(h, &units), i1d3ErrCalibratorNotOpen);
  EXPECT_EQ(units, i1d3LumUnitsCandelas);
  ASSERT_EQ(i1d3DeviceOpen(h), i1d3Success);
  // Set and read back go through the two mapping tables: CRTFixed is accepted but comes back as
  // plain CRT, while Burst below survives the round trip.
  ASSERT_EQ(i1d3SetMeasurementMode(h, i1d3MeasModeCRTFixed), i1d3Success);
  ASSERT_EQ(i1d3GetMeasurementMode(h, &mode), i1d3Success);
  EXPECT_EQ(mode, i1d3MeasModeCRT);
  ASSERT_EQ(i1d3SetMeasurementMode(h, i1d3MeasModeBurst), i1d3Success);
  ASSERT_EQ(i1d3GetMeasurementMode(h, &mode), i1d3Success);
  EXPECT_EQ(mode, i1d3MeasModeBurst);
  // The setter accepts this mode, and the refusal comes only when a measurement is tried. A
  // successful i1d3SetMeasurementMode therefore doesn't mean that i1d3MeasureXYZ will work in that
  // mode.
  ASSERT_EQ(i1d3SetMeasurementMode(h, i1d3MeasModeLCDseq), i1d3Success);
  i1d3XYZ_t xyz;
  EXPECT_EQ(i1d3MeasureXYZ(h, &xyz), i1d3ErrInvalidParameter);
  ASSERT_EQ(i1d3SetLuminanceUnits(h, i1d3LumUnitsFootLamberts), i1d3Success);
  ASSERT_EQ(i1d3GetLuminanceUnits(h, &units), i1d3Success);
  EXPECT_EQ(units, i1d3LumUnitsFootLamberts);

  ASSERT_EQ(i1d3SetLEDControl(h, i1d3LED_Off, 0.5, 0.5, 2), i1d3Success);
  EXPECT_EQ(api.model().ledMode, 0);
  // Starts as Blink, so the 0 read back can't be a leftover.
  i1d3LED_Control led = i1d3LED_Blink;
  double on, off;
  unsigned char repeat;
  ASSERT_EQ(i1d3GetLEDControlSettings(h, &led, &on, &off, &repeat), i1d3Success);
  EXPECT_EQ(static_cast<int>(led), 0);
  EXPECT_EQ(repeat, 2);

  // Zero and negative times are refused. The accepted 0.4 must come back exactly, so it may not be
  // rounded on the way in or out.
  EXPECT_EQ(i1d3SetIntegrationTime(h, 0.0), i1d3ErrInvalidParameter);
  EXPECT_EQ(i1d3SetIntegrationTime(h, -1.0), i1d3ErrInvalidParameter);
  ASSERT_EQ(i1d3SetIntegrationTime(h, 0.4), i1d3Success);
  double t = 0;
  ASSERT_EQ(i1d3GetIntegrationTime(h, &t), i1d3Success);
  EXPECT_EQ(t, 0.4);
}

// Each row is a capability byte and two enable bytes from the external EEPROM, followed by the
// result expected from the display, ambient and analog calls. A measurement passes only if its
// capability is present and, for display and ambient, its enable byte allows it.
TEST(ApiMeasure, CapabilityGates) {
  struct Case {
    uint8_t caps, displayEnable, ambientEnable;
    int display, ambient, analog;
  };
  // Dropping 0x02 from the capabilities closes only the ambient gate, and having nothing but 0x02
  // opens only that one. In the third row the enable bytes close display and ambient despite full
  // capabilities; 0x7F shows that a non-zero ambient byte is not enough. The analog sensor has no
  // enable byte, so it still works there.
  const Case cases[] = {
      {0x07, 0xFF, 0xFF, 0, 0, 0},
      {0x05, 0xFF, 0xFF, 0, i1d3ErrFunctionNotAvailable, 0},
      {0x07, 0x00, 0x7F, i1d3ErrFunctionNotAvailable, i1d3ErrFunctionNotAvailable, 0},
      {0x02, 0xFF, 0xFF, i1d3ErrFunctionNotAvailable, 0, i1d3ErrFunctionNotAvailable},
  };
  for (const Case& c : cases) {
    // Built inside the loop, so every case ends with i1d3Destroy and the next one opens a fresh
    // instrument with its own EEPROMs.
    Api api;
    auto ext = probetest::TypicalExternalFixture();
    ext.capabilities = c.caps;
    ext.displayEnable = c.displayEnable;
    ext.ambientEnable = c.ambientEnable;
    // The images must be in place before i1d3DeviceOpen, which takes the capabilities from them.
    api.model().externalEE = i1d3sim::MakeExternalEEPROM(ext);
    api.model().internalEE = i1d3sim::MakeInternalEEPROM(probetest::TypicalInternalFixture());
    api.model().analogSamples = {5};
    i1d3Handle h = api.First();
    ASSERT_EQ(i1d3DeviceOpen(h), i1d3Success);
    // Drops the requests sent while opening, so that the count below covers the measurements
    // alone.
    api.model().ClearLog();
    i1d3Yxy_t yxy;
    i1d3XYZ_t xyz;
    dRGB rgb;
    unsigned short v;
    EXPECT_EQ(i1d3MeasureYxy(h, &yxy), c.display);
    EXPECT_EQ(i1d3MeasureXYZ(h, &xyz), c.display);
    EXPECT_EQ(i1d3MeasureRGB(h, &rgb), c.display);
    EXPECT_EQ(i1d3Measure(h, i1d3LumUnitsCandelas, i1d3MeasModeCRT, &yxy), c.display);
    EXPECT_EQ(i1d3MeasureAmbient(h, &yxy), c.ambient);
    EXPECT_EQ(i1d3MeasureAnalogSensorSingle(h, &v), c.analog);
    // Four display calls, one ambient and one analog, each worth one request if allowed and none
    // if refused. The rows come to 6, 5, 1 and 1. A gate that returned the right error only after
    // talking to the instrument would fail here.
    size_t expected = (c.display == 0 ? 4 : 0) + (c.ambient == 0 ? 1 : 0) + (c.analog == 0 ? 1 : 0);
    EXPECT_EQ(api.model().Requests().size(), expected) << int(c.caps);
  }
}

TEST(ApiMeasure, QuickOpenOpensTheGatesButMeasurementNeedsTheFullOpen) {
  Api api;
  auto ext = probetest::TypicalExternalFixture();
  ext.capabilities = 0;
  api.model().externalEE = i1d3sim::MakeExternalEEPROM(ext);
  i1d3Handle h = api.First();
  ASSERT_EQ(i1d3DeviceQuickOpen(h), i1d3Success);
  EXPECT_EQ(i1d3DeviceQuickOpen(h), i1d3ErrCalibratorAlreadyOpen);
  i1d3XYZ_t xyz;
  // The EEPROM says capability 0, yet the error is "not open" and not "not available": after a
  // quick open the gate lets the call through, and it stops later because the full open is
  // missing.
  EXPECT_EQ(i1d3MeasureXYZ(h, &xyz), i1d3ErrCalibratorNotOpen);
  i1d3DeviceInfo info;
  ASSERT_EQ(i1d3GetDeviceInfo(h, &info), i1d3Success);
  EXPECT_STREQ(info.strProductName, "i1Display3");
  EXPECT_EQ(info.usProductType, 1);
  EXPECT_STREQ(info.strFirmwareDate, "18Mar11");
  // A full open is allowed on top of a quick open, although a second quick open was refused above.
  // From here on the EEPROM's own capabilities apply.
  ASSERT_EQ(i1d3DeviceOpen(h), i1d3Success);
  EXPECT_EQ(i1d3MeasureXYZ(h, &xyz), i1d3ErrFunctionNotAvailable);  // real capability 0
}

TEST(ApiDevice, SerialNumberLastMeasurementAndLowLevelCalls) {
  Api api;
  probetest::LoadTypicalEEPROMs(api.model());
  i1d3Handle h = api.First();
  char serial[21];
  EXPECT_EQ(i1d3GetSerialNumber(h, serial), i1d3ErrCalibratorNotOpen);
  ASSERT_EQ(i1d3DeviceOpen(h), i1d3Success);
  // Overwrites the whole buffer, so the comparison below also proves that the call terminates the
  // string.
  std::memset(serial, 'x', sizeof serial);
  ASSERT_EQ(i1d3GetSerialNumber(h, serial), i1d3Success);
  EXPECT_STREQ(serial, "12345678");
  auto in = probetest::TypicalInternalFixture();
  in.serial = "";
  // Replaces the EEPROM while the device stays open. The next call must report the new content, so
  // a serial number remembered from i1d3DeviceOpen would fail.
  api.model().internalEE = i1d3sim::MakeInternalEEPROM(in);
  ASSERT_EQ(i1d3GetSerialNumber(h, serial), i1d3Success);
  EXPECT_STREQ(serial, "");

  i1d3XYZ_t xyz;
  ASSERT_EQ(i1d3MeasureXYZ(h, &xyz), i1d3Success);
  CalDataBlock* block = nullptr;
  ASSERT_EQ(i1d3FuncGetCalDataBlock(h, &block), 0);
  double out[3] = {-1, -1, -1};
  // Kind 0 is the last Yxy, 1 the last XYZ and 2 the last RGB. Kind 3 only has to return success;
  // its output is not compared. The third argument, 99, must not make any of them fail.
  for (int kind : {0, 1, 2, 3}) {
    ASSERT_EQ(i1d3GetLastMeasurement(h, kind, 99, out), i1d3Success);
    const double* want = kind == 0 ? block->lastYxy : kind == 1 ? block->lastXYZ : block->lastRGB;
    if (kind < 3) {
      for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], want[i]);
      EXPECT_EQ(out[1], want[1]);
    }
  }
  // The XYZ given to the caller and the one kept in the block must be the same number, with no
  // rounding between them.
  EXPECT_EQ(xyz.Y, block->lastXYZ[1]);

  // The call reports success but leaves the buffer as it was, so "ab" must still be there. A null
  // buffer or a size of zero is refused with -1.
  char path[8] = "ab";
  EXPECT_EQ(i1d3FuncGetDevicePath(h, path, sizeof path), 0);
  EXPECT_STREQ(path, "ab");
  EXPECT_EQ(i1d3FuncGetDevicePath(h, nullptr, 8), -1);
  EXPECT_EQ(i1d3FuncGetDevicePath(h, path, 0), -1);
  unsigned long number = 0;
  ASSERT_EQ(i1d3FuncGetDeviceNumber(h, &number), 0);
  EXPECT_EQ(number, 0x01020304u);
  unsigned char raw[8];
  // Only the low byte of the length is used: 0x104 is 260, and 0x104 & 0xFF is 4. The request
  // carries that length in byte 2, which the next check reads from the model's log. The 8-byte
  // buffer is large enough only because of this cut.
  ASSERT_EQ(i1d3FuncReadInternalEEPROM_Buffer(h, 4, 0x104, raw), 0);  // length cut to 4
  EXPECT_EQ(api.model().Requests().back().bytes[2], 4);
  // A raw request that bypasses the typed calls. The text in the reply starts after two leading
  // bytes, hence reply + 2.
  unsigned char request[64] = {0x00, 0x10}, reply[64] = {};
  ASSERT_EQ(i1d3FuncSendGetData(h, request, 64, reply, 64, 1000), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(reply + 2), "i1Display3");
}

// The factory calls take no handle. i1d3FCTInitialize finds and opens the instrument, the later
// calls share it, and i1d3FCTClose drops it, so the order matters.
TEST(ApiFactoryTest, InitializeEEPROMAndSensorTests) {
  Api api;
  probetest::LoadTypicalEEPROMs(api.model());
  ASSERT_EQ(i1d3FCTInitialize(), 0);
  // Read before the EEPROM test so that the byte at offset 0x1FFF can be compared afterwards; the
  // test may not leave a changed byte behind.
  uint8_t before = api.model().externalEE[0x1FFF];
  EXPECT_EQ(i1d3FCTTestEEPROM(), 0);
  EXPECT_EQ(api.model().externalEE[0x1FFF], before);  // restored
  // A reading of 0 makes the sensor test report 1, its failure result.
  api.model().analogSamples = {0};
  EXPECT_EQ(i1d3FCTTestAnalogSensor(), 1);
  api.model().diffuserPosition = 0;
  EXPECT_EQ(i1d3FCTReadDiffuserPosition(), 0);
  // Quick open only: the RGB test needs the full open and reports 8.
  EXPECT_EQ(i1d3FCTTestRGBSensors(), 8);
  EXPECT_EQ(i1d3FCTTestLEDs(), 0);
  EXPECT_EQ(api.model().ledMode, 1);
  EXPECT_EQ(i1d3FCTClose(), 0);
  EXPECT_EQ(i1d3FCTTestLEDs(), i1d3ErrInvalidDevicePtr);  // the handle was forgotten
}

// i1d3FCTInitialize needs exactly one instrument. It returns 1 for none, 2 for more than one and 4
// if the only one can't be started. The inner scopes destroy each Api, and with it the library's
// list, before the next is built.
TEST(ApiFactoryTest, CountsOfInstruments) {
  {
    Api none({0});
    EXPECT_EQ(i1d3FCTInitialize(), 1);
  }
  {
    Api two({2});
    EXPECT_EQ(i1d3FCTInitialize(), 2);
  }
  Api failing;
  // The instrument is still found, because listing sends no request, but the first write fails.
  // That gives 4 and not 1, and the failed start must leave the device list empty.
  failing.model().AddFault({Fault::kWriteFail, -1, -1, 0, -1});
  EXPECT_EQ(i1d3FCTInitialize(), 4);
  EXPECT_EQ(i1d3GetNumberOfDevices(), 0u);
}

TEST(ApiCalibration, SupportPathAlwaysSucceedsAndUserFiles) {
  Api api;
  probetest::LoadTypicalEEPROMs(api.model());
  std::string folder = api.clock.root() + "/support/";
  mkdir(folder.c_str(), 0755);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the library reads it. The entry names a file that doesn't exist, which is what makes
  // the rebuild fail.
  std::ofstream(folder + "I1D3Mapping.txt") << "18,missing.edr\n";
  i1d3Handle h = api.First();
  ASSERT_EQ(i1d3DeviceOpen(h), i1d3Success);
  EXPECT_EQ(i1d3SetSupportFilePath(h, folder.c_str()), i1d3Success);  // the rebuild failed
  int count = 0;
  i1d3CALIBRATION_LIST* list = nullptr;
  ASSERT_EQ(i1d3GetCalibrationList(h, &count, &list), i1d3Success);
  EXPECT_EQ(count, 4);  // identity, two factory, generic
  probetest::EDRFileSpec spec;
  spec.displayType = 4;
  spec.spectra = probetest::Primaries();
  std::string user = folder + "user.edr";
  ASSERT_TRUE(probetest::WriteEDRFile(user, spec));
  // data() gives the writable, null-terminated char pointer that the parameter needs; c_str() is
  // const and would not compile. The array named missing is used below for the same reason.
  ASSERT_EQ(i1d3SetCalibrationFromFile(h, user.data()), i1d3Success);
  i1d3CALIBRATION_ENTRY* current = nullptr;
  ASSERT_EQ(i1d3GetCalibration(h, &current), i1d3Success);
  // Loading the file also selects it: the user's calibration is current without a call to
  // i1d3SetCalibration.
  EXPECT_EQ(current->calSource, CS_USER_SUPPLIED);
  char missing[] = "/nonexistent.edr";
  EXPECT_EQ(i1d3SetCalibrationFromFile(h, missing), i1d3ErrMGBadFile);
  EXPECT_EQ(i1d3LoadCMFDataFile(h, "/nonexistent.txt", 3), i1d3ErrNoCMFFile);
  // rmdir removes only an empty directory, so the files have to go first.
  for (const char* f : {"I1D3Mapping.txt", "user.edr"}) unlink((folder + f).c_str());
  rmdir(folder.c_str());
}

// The daemon's instrument sequence, in-process (the umockdev test runs it on libusb).
TEST(ApiSequence, TheDaemonsSequenceMeasuresTheDisplay) {
  Api api;
  probetest::LoadTypicalEEPROMs(api.model());
  std::string folder = api.clock.root() + "/support/";
  mkdir(folder.c_str(), 0755);
  probetest::EDRFileSpec spec;
  // The same spec is written twice and only the display type differs, so the two files can be told
  // apart by type alone.
  spec.displayType = 18;
  spec.spectra = probetest::Primaries();
  ASSERT_TRUE(probetest::WriteEDRFile(folder + "generic18.edr", spec));
  spec.displayType = 3;
  ASSERT_TRUE(probetest::WriteEDRFile(folder + "generic3.edr", spec));
  std::ofstream(folder + "I1D3Mapping.txt") << "3,generic3.edr\n18,generic18.edr\n";

  i1d3GetToolkitVersion(nullptr);
  ASSERT_EQ(i1d3Initialize(), i1d3Success);
  ASSERT_EQ(i1d3GetNumberOfDevices(), 1u);
  i1d3Handle h = nullptr;
  ASSERT_EQ(i1d3GetDeviceHandle(0, &h), i1d3Success);
  ASSERT_EQ(i1d3DeviceOpen(h), i1d3Success);
  ASSERT_EQ(i1d3SetSupportFilePath(h, folder.c_str()), i1d3Success);
  int count = 0;
  i1d3CALIBRATION_LIST* list = nullptr;
  ASSERT_EQ(i1d3GetCalibrationList(h, &count, &list), i1d3Success);
  i1d3CALIBRATION_ENTRY* chosen = nullptr;
  // Position says nothing here, since the list also holds other entries and the mapping file names
  // type 3 before 18. Both conditions are needed: the source picks the generic entries, the type
  // picks the right one. The pointer comes from the list, so nothing may rebuild the list before
  // it is used.
  for (int i = 0; i < count; ++i)
    if (list->cals[i]->calSource == CS_GENERIC_DISPLAY && list->cals[i]->edrDisplayType == 18) chosen = list->cals[i];
  ASSERT_NE(chosen, nullptr);
  ASSERT_EQ(i1d3SetCalibration(h, chosen), i1d3Success);
  i1d3CALIBRATION_ENTRY* current = nullptr;
  ASSERT_EQ(i1d3GetCalibration(h, &current), i1d3Success);
  // Compares pointers: the current calibration must be the list's own entry and not a copy.
  EXPECT_EQ(current, chosen);
  ASSERT_EQ(i1d3SetMeasurementMode(h, i1d3MeasModeLCD), i1d3Success);
  // Starts at 9 so that the 0 below must come from the instrument.
  unsigned char position = 9;
  ASSERT_EQ(i1d3ReadDiffuserPosition(h, &position), i1d3Success);
  EXPECT_EQ(position, 0);

  // These values go to the model only. XYZOf works from the spectrum alone, so the dark part must
  // not show in the measured XYZ.
  const double dark[3] = {1.0, 2.0, 0.0};
  for (const auto& s : probetest::Primaries()) {
    probetest::Show(api.model(), s, dark);
    i1d3XYZ_t xyz;
    ASSERT_EQ(i1d3MeasureXYZ(h, &xyz), i1d3Success);
    double want[3];
    probetest::XYZOf(s, i1d3sim::Observer(), want);
    // All three tolerances scale with Y: for Y = 100 each channel may be off by 0.01. Scaling by X
    // or Z would make the limit almost zero for a primary that has hardly any of that component.
    EXPECT_NEAR(xyz.X, want[0], 1e-4 * want[1]);
    EXPECT_NEAR(xyz.Y, want[1], 1e-4 * want[1]);
    EXPECT_NEAR(xyz.Z, want[2], 1e-4 * want[1]);
  }
  // The fixture's destructor calls i1d3Destroy again, so a second call with nothing left to
  // release has to be harmless.
  EXPECT_EQ(i1d3Destroy(), i1d3Success);
  for (const char* f : {"generic18.edr", "generic3.edr", "I1D3Mapping.txt"}) unlink((folder + f).c_str());
  rmdir(folder.c_str());
}

}  // namespace
