// The calibrator's open, measurement modes, dark correction, settings and the
// reference-measurement matrix, against the instrument model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "FakeUsbBus.h"
#include "ProbeRig.h"
#include "ProbeTestEnv.h"
#include "Xop2i1d3Calibrator.h"
#include "colormath/Matrix.h"

using i1d3sim::Fault;
using probetest::FakeUsbBus;

namespace {

const double kDark[3] = {1.0, 2.0, 0.0};  // from the typical internal EEPROM

// Holds a calibrator on a simulated device with the typical EEPROM contents. With open false the
// USB connection exists but OpenCalibrator has not run, which is the state needed to test the
// opens themselves and the calls that a closed calibrator refuses.
struct MeasureRig {
  probetest::ScaledClock clock{1000};
  FakeUsbBus usb{{1}};
  CXop2i1d3Calibrator cal;
  i1d3sim::Instrument& model() { return usb.Device(0, 0).model; }
  CalDataBlock* d() { return cal.GetCalDataBlock(); }
  explicit MeasureRig(bool open = true) {
    probetest::LoadTypicalEEPROMs(model());
    EXPECT_TRUE(cal.Open(0x0765, 0x5020, 0));
    if (open) {
      char version[I1D3_VERSION_BUFFER];
      EXPECT_EQ(cal.OpenCalibrator(version), 0);
      EXPECT_STREQ(version, "i1Display3 model 2.28");
    }
  }
  // Selects factory block 0 (a known matrix) as the display matrix.
  const double* UseFactoryMatrix() {
    // Entry 1 is the first factory block, after the identity. The returned pointer is the live
    // display matrix and not a copy, so its contents follow any later choice of calibration.
    i1d3CALIBRATION_LIST* list = cal.GetCalibrationList();
    EXPECT_EQ(cal.SetCalibration(list->cals[1]), 0);
    return d()->displayMatrix;
  }
};

TEST(Open, FullOpenReadsIdentityParametersAndComputesGenericMatrix) {
  MeasureRig rig;
  CalDataBlock* d = rig.d();
  // State 1 is a full open; the tests below show 2 after the quick open and 0 when closed.
  EXPECT_EQ(d->openState, 1);
  EXPECT_EQ(d->measTimeout, 20000u);
  EXPECT_EQ(d->firmwareRevision, 0x0228);
  EXPECT_STREQ(d->productName, "i1Display3");
  EXPECT_STREQ(d->firmwareVersion, "v2.28");
  EXPECT_STREQ(d->firmwareDate, "18Mar11");
  EXPECT_EQ(d->productType, 1);
  EXPECT_EQ(d->measMode, MEASMODE_AUTO);
  EXPECT_EQ(d->lumUnits, 1);
  EXPECT_EQ(d->integrationTime, 0.2);
  // Times are kept in clocks as well: 0.2 s at 12,000,000 clocks a second is 2,400,000. The target
  // time for period measurements starts at the same value.
  EXPECT_EQ(d->integrationClocks, 2400000u);
  EXPECT_EQ(d->targetLCDClocks, 2400000.0);
  EXPECT_EQ(d->lowFreqLimit, 50.0);
  for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(d->darkHz[c], kDark[c]);
  EXPECT_EQ(rig.cal.CachedExternalEE().capabilities, 0x07);

  // The generic matrix maps the sensor curves onto the observer.
  double sensor[CMF_VALUES], cmf[CMF_VALUES], m[9];
  // The curves go into three consecutive runs of CMF_SAMPLES values, the same layout as the
  // observer, so that A_solve can take both as matrices of three rows.
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < CMF_SAMPLES; ++i) sensor[c * CMF_SAMPLES + i] = i1d3sim::SensorCurve(c, i);
  std::memcpy(cmf, i1d3sim::Observer(), sizeof cmf);
  ASSERT_EQ(A_solve(cmf, 3, CMF_SAMPLES, sensor, 3, CMF_SAMPLES, m), 0);
  // The tolerance is relative, with a tiny absolute part that keeps elements near zero from
  // failing on rounding.
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(d->displayMatrix[i], m[i], 1e-9 * std::fabs(m[i]) + 1e-12);
  EXPECT_EQ(rig.cal.GetCurrentCalibration()->calSource, CS_GENERIC_CMF);
}

TEST(Open, QuickOpenReadsIdentityOnlyAndRefusesASecondOne) {
  MeasureRig rig(false);
  char version[I1D3_VERSION_BUFFER];
  ASSERT_EQ(rig.cal.OpenCalibratorRaw(version), 0);
  EXPECT_EQ(rig.d()->openState, 2);
  // The quick open skips the EEPROMs, so the cached fields show 0xFF and not the 0x07 that a full
  // open reads.
  EXPECT_EQ(rig.cal.CachedExternalEE().capabilities, 0xFF);
  EXPECT_EQ(rig.cal.CachedExternalEE().displayEnable, 0xFF);
  EXPECT_EQ(rig.cal.OpenCalibratorRaw(version), i1d3ErrCalibratorAlreadyOpen);
  dXYZ xyz;
  // Measuring needs the full open. A quick open counts as not open here, although the setter on
  // the next line accepts it.
  EXPECT_EQ(rig.cal.Measure(&xyz), i1d3ErrCalibratorNotOpen);
  EXPECT_EQ(rig.cal.SetMeasurementMode(MEASMODE_FREQUENCY), 0);  // anything but closed
  EXPECT_EQ(rig.model().CountOpcode(0x12), 0u);                  // no EEPROM read
  EXPECT_EQ(rig.cal.CloseCalibrator(), 0);
  EXPECT_EQ(rig.cal.SetMeasurementMode(MEASMODE_FREQUENCY), i1d3ErrCalibratorNotOpen);
}

TEST(Open, AFailedFullOpenLeavesTheCalibratorClosed) {
  struct Case {
    const char* name;
    Fault fault;
    uint16_t revision;
    int result;
  };
  const Case cases[] = {
      // libusb reports a read time-out like any other failed read.
      {"no version text", {Fault::kNoReply, 0x00, 0x00, 0, -1}, 0x228, i1d3ErrUSBCommError},
      {"old firmware", {Fault::kStatus, 0x77, -1, 0, 0}, 4, i1d3ErrObsoleteFirmware},
      {"external EEPROM", {Fault::kWriteFail, 0x12, -1, 0, -1}, 0x228, i1d3ErrUSBCommError},
  };
  // A new rig for each case keeps a fault or revision from reaching the next one. Both are set
  // before OpenCalibrator, the call that has to meet them.
  for (const Case& c : cases) {
    MeasureRig rig(false);
    rig.model().firmwareRevision = c.revision;
    rig.model().AddFault(c.fault);
    char version[I1D3_VERSION_BUFFER];
    EXPECT_EQ(rig.cal.OpenCalibrator(version), c.result) << c.name;
    EXPECT_EQ(rig.d()->openState, 0) << c.name;
    dYxy out;
    EXPECT_EQ(rig.cal.Measure(&out), i1d3ErrCalibratorNotOpen) << c.name;
  }
}

// Every mode reproduces the sensor values (less dark) and the matrix's XYZ within
// count quantisation, for a bright patch and for one with low channels.
TEST(Measure, EveryModeReproducesTheModelWithinQuantisation) {
  const measure_mode modes[] = {MEASMODE_PERIOD, MEASMODE_FREQUENCY, MEASMODE_AUTO, MEASMODE_PERIOD_FIXED,
                                MEASMODE_BURST};
  // All channels of the first patch lie above 250 Hz. In the second, 120 and 30 lie below it, so
  // the automatic and burst modes must treat those two differently from the channel at 1800.
  const double patches[][3] = {{1000.5, 2000.25, 500.75}, {1800.0, 120.0, 30.0}};
  for (const auto& patch : patches) {
    for (measure_mode mode : modes) {
      MeasureRig rig;
      const double* m = rig.UseFactoryMatrix();
      for (int c = 0; c < 3; ++c) rig.model().sensorHz[c] = patch[c];
      // The fixed period mode does not find edge counts itself but uses those already stored, so
      // an adaptive measurement has to run before it.
      if (mode == MEASMODE_PERIOD_FIXED) {
        dYxy first;  // leaves the edges of an adaptive measurement behind
        ASSERT_EQ(rig.cal.Measure(LUMUNITS_1, MEASMODE_PERIOD, &first), 0);
      }
      dYxy out;
      ASSERT_EQ(rig.cal.Measure(LUMUNITS_1, mode, &out), 0) << mode;
      const CalDataBlock* d = rig.d();
      bool lowPatch = patch[2] < 250;
      for (int c = 0; c < 3; ++c) {
        // The limit is 50 counts over the integration time: 50 / 0.2 s = 250 Hz. A channel at or
        // below it has too few counts for a good frequency reading.
        bool low = patch[c] <= 50 / 0.2;
        // Automatic and burst modes decide per channel, so one measurement can mix both methods.
        // Frequency readings have an absolute error in Hz, while the error of period readings
        // grows with the rate, hence two kinds of tolerance.
        bool frequency = mode == MEASMODE_FREQUENCY || ((mode == MEASMODE_AUTO || mode == MEASMODE_BURST) && !low);
        // Frequency mode: half a count and the quarter-count term; period: relative.
        double tol = frequency ? 2.6 : patch[c] * 2e-5 + 1e-3;
        if (mode == MEASMODE_BURST && low) tol = patch[c] * 1e-3;  // fewer edges
        EXPECT_NEAR(d->lastRGB[c], patch[c] - kDark[c], tol)
            << "mode " << mode << " channel " << c << " low patch " << lowPatch;
      }
      // XYZ is worked out again from the stored, dark-corrected sensor values and not from the
      // patch. That takes quantisation out of the check, so the matrix product can be compared
      // almost exactly.
      double xyz[3];
      for (int r = 0; r < 3; ++r)
        xyz[r] = m[3 * r] * d->lastRGB[0] + m[3 * r + 1] * d->lastRGB[1] + m[3 * r + 2] * d->lastRGB[2];
      for (int r = 0; r < 3; ++r) EXPECT_DOUBLE_EQ(d->lastXYZ[r], xyz[r]);
      double s = xyz[0] + xyz[1] + xyz[2];
      EXPECT_DOUBLE_EQ(out.Y, xyz[1]);
      EXPECT_DOUBLE_EQ(out.x, xyz[0] / s);
      EXPECT_DOUBLE_EQ(out.y, xyz[1] / s);
      EXPECT_DOUBLE_EQ(out.z, xyz[2] / s);
      // Indexing from the address of Y relies on the four doubles of dYxy lying in the order Y, x,
      // y, z, the order in which lastYxy keeps them.
      for (int i = 0; i < 4; ++i) EXPECT_EQ(d->lastYxy[i], (&out.Y)[i]);
    }
  }
}

TEST(Measure, AutoModeOnABrightPatchMakesOneExchange) {
  MeasureRig rig;
  // The open has its own exchanges with the device; clearing the log leaves those of the
  // measurement.
  rig.model().ClearLog();
  dYxy out;
  ASSERT_EQ(rig.cal.Measure(LUMUNITS_1, MEASMODE_AUTO, &out), 0);
  ASSERT_EQ(rig.model().Requests().size(), 1u);
  EXPECT_EQ(rig.model().Requests()[0].bytes[0], 0x01);
  EXPECT_EQ(rig.d()->lowFreqThreshold, 250.0);
  // Zero edges mean that no channel went on to a period measurement, in keeping with the single
  // request.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(rig.d()->periodEdges[c], 0);
}

TEST(Measure, AutoModeMeasuresOnlyTheLowChannelsByPeriod) {
  MeasureRig rig;
  rig.model().sensorHz[0] = 3000;
  rig.model().sensorHz[1] = 200;  // below 250 Hz
  rig.model().sensorHz[2] = 3000;
  rig.model().ClearLog();
  dYxy out;
  ASSERT_EQ(rig.cal.Measure(LUMUNITS_1, MEASMODE_AUTO, &out), 0);
  const auto& log = rig.model().Requests();
  // The first request is the frequency reading of all channels. The number of later ones is left
  // open because the period part may repeat with an adapted edge count.
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[1].bytes[0], 0x02);
  // Bit c of the mask selects channel c, so 0x02 is green. The edge counts take two bytes per
  // channel from byte 1, which puts green's low byte at index 3.
  EXPECT_EQ(log[1].bytes[7], 0x02);  // mask: green only
  EXPECT_EQ(log[1].bytes[3], 2);     // two edges, little-endian
}

TEST(Measure, EdgeAdaptationOfTheAdaptivePeriodMode) {
  // 2 edges in 1,000 clocks: 6,000 Hz; 2 edges in 1,600,000 clocks: 3.75 Hz.
  MeasureRig rig;
  rig.model().sensorHz[0] = 6000;
  rig.model().sensorHz[1] = 3.75;
  rig.model().sensorHz[2] = 6000;
  rig.model().ClearLog();
  dYxy out;
  ASSERT_EQ(rig.cal.Measure(LUMUNITS_1, MEASMODE_PERIOD, &out), 0);
  const auto& log = rig.model().Requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].bytes[7], 0x07);
  EXPECT_EQ(log[1].bytes[7], 0x05);  // green stays at 2 edges and is not measured again
  // The new count agrees with the target time over the clocks just measured: 2,400,000 / 1,000 =
  // 2400 for red. For green, 2,400,000 / 1,600,000 = 1.5 becomes 2, the count it already had, so a
  // second reading would bring nothing.
  EXPECT_EQ(rig.d()->periodEdges[0], 2400);
  EXPECT_EQ(rig.d()->periodEdges[1], 2);
  EXPECT_EQ(log[1].bytes[1] | (log[1].bytes[2] << 8), 2400);
  EXPECT_NEAR(rig.d()->periodHz[1], 3.75, 1e-6);
}

TEST(Measure, EdgeCountRule) {
  // The wanted value is rounded to the nearest whole number, raised to the next even one if odd,
  // and kept within 2 and 65534. So 2400.7 becomes 2401 and then 2402, while 2400.4 becomes 2400.
  // The upper limit is the largest even number that fits the two bytes of the request.
  const struct {
    double wanted;
    unsigned edges;
  } cases[] = {{0, 2},         {1.5, 2},       {2, 2},           {2.4, 2},       {3.2, 4},     {2400.7, 2402},
               {2400.4, 2400}, {2401.0, 2402}, {65533.9, 65534}, {65534, 65534}, {1e9, 65534}, {-5, 2}};
  for (const auto& c : cases) EXPECT_EQ(i1d3EdgeCount(c.wanted), c.edges) << c.wanted;
}

TEST(Measure, UnsupportedModesAreRefusedBeforeAnyTraffic) {
  for (int mode : {2, 4, 0, 8}) {
    MeasureRig rig;
    dYxy out;
    // A good measurement comes first so that results are present. The zeros checked below then
    // prove that the refused call cleared them and did not leave old values to be taken for new
    // ones.
    ASSERT_EQ(rig.cal.Measure(LUMUNITS_1, MEASMODE_FREQUENCY, &out), 0);
    rig.model().ClearLog();
    EXPECT_EQ(rig.cal.Measure(LUMUNITS_1, static_cast<measure_mode>(mode), &out), i1d3ErrInvalidParameter);
    EXPECT_TRUE(rig.model().Requests().empty());
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(rig.d()->lastRGB[c], 0.0);
      EXPECT_EQ(rig.d()->freqHz[c], 0.0);
    }
  }
}

TEST(Measure, DarkSubtractionAndUnitsHaveNoEffectOnY) {
  MeasureRig rig;
  rig.UseFactoryMatrix();
  rig.model().sensorHz[0] = 0.5;  // below its 1 Hz dark rate
  rig.model().sensorHz[1] = 800;
  rig.model().sensorHz[2] = 900;
  dYxy a, b;
  ASSERT_EQ(rig.cal.Measure(LUMUNITS_0, MEASMODE_PERIOD, &a), 0);
  // 0.5 Hz less a dark rate of 1 Hz would be negative; the result is held at zero. Green, at 800
  // with a dark rate of 2, gives 798.
  EXPECT_EQ(rig.d()->lastRGB[0], 0.0);
  EXPECT_NEAR(rig.d()->lastRGB[1], 798, 0.05);
  ASSERT_EQ(rig.cal.Measure(LUMUNITS_1, MEASMODE_PERIOD, &b), 0);
  EXPECT_EQ(a.Y, b.Y);
  EXPECT_EQ(a.x, b.x);
}

TEST(Measure, StoredModeAndTheXYZAndRGBForms) {
  MeasureRig rig;
  rig.UseFactoryMatrix();
  ASSERT_EQ(rig.cal.SetMeasurementMode(MEASMODE_PERIOD), 0);
  rig.model().ClearLog();
  dXYZ xyz;
  dRGB rgb;
  ASSERT_EQ(rig.cal.Measure(&xyz), 0);
  // Opcode 0x02 is the period measurement. The forms without a mode argument take the mode stored
  // by SetMeasurementMode.
  EXPECT_EQ(rig.model().Requests()[0].bytes[0], 0x02);  // the stored mode was used
  EXPECT_EQ(xyz.X, rig.d()->lastXYZ[0]);
  EXPECT_EQ(xyz.Z, rig.d()->lastXYZ[2]);
  ASSERT_EQ(rig.cal.Measure(&rgb), 0);
  EXPECT_EQ(rgb.G, rig.d()->lastRGB[1]);
  dYxy last;
  rig.cal.ReturnLastMeasurementData(&last);
  EXPECT_EQ(last.Y, rig.d()->lastYxy[0]);
  // Values passed in by the caller go through the display matrix as they are. No dark rate is
  // taken off, so the expected Y is the plain product with the second row.
  dRGB in{100, 200, 300};
  dXYZ conv;
  ASSERT_EQ(rig.cal.RGBToXYZ(&in, &conv), 0);
  const double* m = rig.d()->displayMatrix;
  EXPECT_DOUBLE_EQ(conv.Y, m[3] * 100 + m[4] * 200 + m[5] * 300);
  // The -7 marks z, so a write to it would show. Callers of RGBToYxy must not expect z to be
  // filled in.
  dYxy yxy{0, 0, 0, -7};
  ASSERT_EQ(rig.cal.RGBToYxy(&in, &yxy), 0);
  EXPECT_DOUBLE_EQ(yxy.x, conv.X / (conv.X + conv.Y + conv.Z));
  EXPECT_EQ(yxy.z, -7);  // not written
}

TEST(Measure, AFailingCommandPassesItsStatusThrough) {
  MeasureRig rig;
  // Each fault is tied to the opcode its mode sends first, 0x01 for automatic and 0x02 for period.
  // A status byte from the device becomes an error of its own kind, while a missing reply becomes
  // a communication error.
  rig.model().AddFault({Fault::kStatus, 0x01, -1, 129, 1});
  dYxy out;
  EXPECT_EQ(rig.cal.Measure(LUMUNITS_1, MEASMODE_AUTO, &out), i1d3ErrWrongDiffuserPosition);
  rig.model().AddFault({Fault::kNoReply, 0x02, -1, 0, 1});
  EXPECT_EQ(rig.cal.Measure(LUMUNITS_1, MEASMODE_PERIOD, &out), i1d3ErrUSBCommError);
  EXPECT_EQ(rig.d()->lastXYZ[1], 0.0);
}

TEST(Measure, AmbientUsesTheAmbientMatrixWithoutDarkOrLastData) {
  MeasureRig rig;
  const double* am = rig.d()->ambientMatrix;
  rig.model().sensorHz[0] = 1000;
  rig.model().sensorHz[1] = 2000;
  rig.model().sensorHz[2] = 500;
  dYxy out;
  ASSERT_EQ(rig.cal.MeasureAmbient(&out), 0);
  // The full rates are used with no dark rate subtracted; the ambient path differs from the
  // display path in this as well as in its matrix.
  double rgb[3] = {1000, 2000, 500};  // the counts are exact for these rates
  double X = am[0] * rgb[0] + am[1] * rgb[1] + am[2] * rgb[2];
  double Y = am[3] * rgb[0] + am[4] * rgb[1] + am[5] * rgb[2];
  double Z = am[6] * rgb[0] + am[7] * rgb[1] + am[8] * rgb[2];
  EXPECT_NEAR(out.Y, Y, 1e-9 * std::fabs(Y));
  EXPECT_NEAR(out.x, X / (X + Y + Z), 1e-12);
  // No display measurement has run in this rig, so a zero here shows that the ambient result was
  // not stored as the last measurement.
  EXPECT_EQ(rig.d()->lastXYZ[1], 0.0);
  EXPECT_NE(am[0], 1.0);  // computed from the ambient response at the open
}

TEST(Settings, IntegrationAndTargetTimes) {
  MeasureRig rig;
  ASSERT_EQ(rig.cal.SetIntegrationTimeSeconds(0.5), 0);
  // 0.5 s times 12,000,000 clocks a second gives 6,000,000.
  EXPECT_EQ(rig.d()->integrationClocks, 6000000u);
  double t = 0;
  rig.cal.GetIntegrationTimeSeconds(&t);
  EXPECT_EQ(t, 0.5);
  // Zero, negative, not-a-number and infinite times are refused before anything is stored, so the
  // 0.5 s set earlier is still in force afterwards.
  for (double bad : {0.0, -0.1, double(NAN), double(INFINITY)})
    EXPECT_EQ(rig.cal.SetIntegrationTimeSeconds(bad), i1d3ErrInvalidParameter) << bad;
  rig.cal.GetIntegrationTimeSeconds(&t);
  EXPECT_EQ(t, 0.5);
  ASSERT_EQ(rig.cal.SetTargetLCDTime(0.1), 0);
  EXPECT_DOUBLE_EQ(rig.d()->targetLCDClocks, 1200000.0);
  rig.model().ClearLog();
  dYxy out;
  ASSERT_EQ(rig.cal.Measure(LUMUNITS_1, MEASMODE_FREQUENCY, &out), 0);
  const auto& req = rig.model().Requests()[0].bytes;
  // The clock count travels low byte first from byte 1. 6,000,000 is 0x5B8D80, so the three bytes
  // read here hold all of it.
  EXPECT_EQ(req[1] | (req[2] << 8) | (req[3] << 16), 6000000);
}

TEST(Settings, LEDControl) {
  MeasureRig rig;
  EXPECT_EQ(rig.cal.SetLEDControl(1, 0.5, 1.0, 3), 0);
  const auto& req = rig.model().Requests().back().bytes;
  EXPECT_EQ(req[0], 0x21);
  // Times are sent as whole units of 0.043690667 s. 0.5 s is 11.44 units, and adding 0.5 and
  // cutting gives 11; 1.0 s is 22.89 units and gives 23.
  EXPECT_EQ(req[2], 11);  // 0.5 / 0.043690667 + 0.5
  EXPECT_EQ(req[3], 23);
  EXPECT_EQ(req[4], 3);
  unsigned char mode = 0, repeat = 0;
  double on = 0, off = 0;
  ASSERT_EQ(rig.cal.GetLEDControlSettings(&mode, &on, &off, &repeat), 0);
  EXPECT_EQ(mode, 1);
  // The times read back are those of the rounded units, so 0.5 s comes back as about 0.4806 s.
  // Callers cannot expect the value they set.
  EXPECT_DOUBLE_EQ(on, 11 * 0.043690667);
  EXPECT_DOUBLE_EQ(off, 23 * 0.043690667);
  // Mode 3 with 200 s off: refused after the mode and on count were stored.
  EXPECT_EQ(rig.cal.SetLEDControl(3, 1.0, 200, 1), i1d3ErrInvalidParameter);
  EXPECT_EQ(rig.d()->ledMode, 3);
  // 23 is the on time of 1.0 s from the refused call, while the off count of 23 remains from the
  // first call. After a refusal the stored settings can thus be a mixture of both calls.
  EXPECT_EQ(rig.d()->ledOn, 23);
  EXPECT_EQ(rig.d()->ledOff, 23);
  // 12 s would be 275 units, more than the 255 that one byte of the request can hold.
  EXPECT_EQ(rig.cal.SetLEDControl(1, 12.0, 0, 1), i1d3ErrInvalidParameter);
  EXPECT_EQ(rig.cal.SetLEDControl(1, -1.0, 0, 1), i1d3ErrInvalidParameter);
  EXPECT_EQ(rig.cal.SetLEDControl(0, 0.5, 5.0, 1), 0);  // off count 0, ledOff kept
  EXPECT_EQ(rig.model().Requests().back().bytes[3], 0);
  EXPECT_EQ(rig.d()->ledOff, 23);
  ASSERT_EQ(rig.cal.GetLEDControlSettings(&mode, &on, &off, &repeat), 0);
  // In mode 0 the off time is reported as zero, like the count that was sent, although ledOff
  // still holds 23 for later.
  EXPECT_EQ(off, 0.0);
  rig.model().AddFault({Fault::kWriteFail, 0x21, -1, 0, 1});
  EXPECT_EQ(rig.cal.SetLEDControl(1, 0.5, 0.5, 1), -1);
}

TEST(Settings, DeviceNumberAnalogSensorAndBootLoader) {
  MeasureRig rig;
  unsigned long number = 0;
  ASSERT_EQ(rig.cal.GetDeviceNumber(&number), 0);
  EXPECT_EQ(number, 0x01020304u);
  ASSERT_EQ(rig.cal.SetDeviceNumber(0xA0B0C0D0u), 0);
  ASSERT_EQ(rig.cal.GetDeviceNumber(&number), 0);
  EXPECT_EQ(number, 0xA0B0C0D0u);

  for (int i = 0; i < 40; ++i) rig.model().analogSamples.push_back(static_cast<uint16_t>(1000 + i));
  unsigned short size = 0, values[93] = {};
  ASSERT_EQ(rig.cal.GetAnalogSensorBufferSize(&size), 0);
  EXPECT_EQ(size, 40);
  ASSERT_EQ(rig.cal.MeasureAnalogSensor(1, 31, values), 0);
  EXPECT_EQ(values[0], 1000);
  EXPECT_EQ(values[39], 1039);
  EXPECT_EQ(values[40], 0);                  // only the samples held are copied
  rig.model().analogSamples.assign(200, 7);  // more than three pages: cut to 93
  unsigned short many[100];
  // The marker value in the 100 elements shows how far the call writes. A caller asking for three
  // pages of 31 samples needs room for 93, and element 93 must stay untouched.
  std::fill(std::begin(many), std::end(many), 0xEEEE);
  ASSERT_EQ(rig.cal.MeasureAnalogSensor(1, 31, many), 0);
  EXPECT_EQ(many[92], 7);
  EXPECT_EQ(many[93], 0xEEEE);

  ASSERT_EQ(rig.cal.EnterBootLoaderMode(), 0);
  EXPECT_TRUE(rig.model().inBootLoader);
  // The device has left its normal mode, so the calibrator counts itself closed without a
  // CloseCalibrator call, and later commands are refused, a second EnterBootLoaderMode included.
  EXPECT_EQ(rig.d()->openState, 0);
  EXPECT_EQ(rig.cal.GetDeviceNumber(&number), i1d3ErrCalibratorNotOpen);
  EXPECT_EQ(rig.cal.EnterBootLoaderMode(), i1d3ErrCalibratorNotOpen);
}

TEST(CalibrationMatrix, RecoversTheMatrixOfReferenceMeasurements) {
  MeasureRig rig;
  // The reference readings are computed from this known matrix, so the function has to return it,
  // whatever method it uses inside.
  const double truth[9] = {0.4, 0.2, 0.1, 0.25, 0.6, 0.05, 0.02, 0.1, 0.9};
  dRGB sensor[4] = {{100, 10, 5}, {8, 120, 12}, {4, 9, 150}, {80, 90, 70}};
  dYxy ref[4];
  double weight[4] = {1, 1, 1, 1};
  for (int k = 0; k < 4; ++k) {
    double v[3] = {sensor[k].R, sensor[k].G, sensor[k].B}, xyz[3];
    for (int r = 0; r < 3; ++r) xyz[r] = truth[3 * r] * v[0] + truth[3 * r + 1] * v[1] + truth[3 * r + 2] * v[2];
    double s = xyz[0] + xyz[1] + xyz[2];
    // The references are given as Y with chromaticities, so the function has to rebuild XYZ, for
    // example X as x * Y / y.
    ref[k] = {xyz[1], xyz[0] / s, xyz[1] / s, xyz[2] / s};
  }
  double m[9];
  // Three readings determine the matrix exactly. The fourth agrees with the same matrix, so the
  // fit over four must give the same answer.
  for (short n : {3, 4}) {
    ASSERT_EQ(rig.cal.CalculateCalibrationMatrix(ref, LUMUNITS_1, sensor, weight, n, m), 0);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], truth[i], 1e-9) << n;
  }
  EXPECT_EQ(rig.cal.CalculateCalibrationMatrix(ref, LUMUNITS_1, sensor, weight, 2, m), i1d3ErrInvalidParameter);
  // The arrays hold four elements, so a count of 33 has to be refused before any reading is
  // touched.
  EXPECT_EQ(rig.cal.CalculateCalibrationMatrix(ref, LUMUNITS_1, sensor, weight, 33, m), i1d3ErrInvalidParameter);
  // With y at zero the XYZ values cannot be recovered, as that would divide by zero. One such
  // reading among those used is enough for a refusal.
  ref[1].y = 0;
  EXPECT_EQ(rig.cal.CalculateCalibrationMatrix(ref, LUMUNITS_1, sensor, weight, 3, m), i1d3ErrInvalidParameter);
}

TEST(Settings, ClosedCalibratorRefusesWhatNeedsAnOpen) {
  MeasureRig rig(false);
  dYxy y;
  dXYZ x;
  dRGB r;
  unsigned long n;
  unsigned short s;
  unsigned char mode, rep;
  double on, off;
  measure_mode mm;
  luminance_units lu;
  EXPECT_EQ(rig.cal.Measure(&y), i1d3ErrCalibratorNotOpen);
  EXPECT_EQ(rig.cal.Measure(&x), i1d3ErrCalibratorNotOpen);
  EXPECT_EQ(rig.cal.Measure(&r), i1d3ErrCalibratorNotOpen);
  EXPECT_EQ(rig.cal.MeasureAmbient(&y), i1d3ErrCalibratorNotOpen);
  EXPECT_EQ(rig.cal.GetDeviceNumber(&n), i1d3ErrCalibratorNotOpen);
  EXPECT_EQ(rig.cal.GetAnalogSensorBufferSize(&s), i1d3ErrCalibratorNotOpen);
  EXPECT_EQ(rig.cal.SetLEDControl(1, 0.1, 0.1, 1), i1d3ErrCalibratorNotOpen);
  EXPECT_EQ(rig.cal.GetLEDControlSettings(&mode, &on, &off, &rep), i1d3ErrCalibratorNotOpen);
  EXPECT_EQ(rig.cal.GetMeasurementMode(&mm), i1d3ErrCalibratorNotOpen);
  EXPECT_EQ(rig.cal.SetLuminanceUnits(LUMUNITS_0), i1d3ErrCalibratorNotOpen);
  EXPECT_EQ(rig.cal.GetLuminanceUnits(&lu), i1d3ErrCalibratorNotOpen);
  // An open calibrator answers a null entry with an invalid-parameter error, so this result shows
  // that the open state is checked before the argument.
  EXPECT_EQ(rig.cal.SetCalibration(nullptr), i1d3ErrCalibratorNotOpen);
  EXPECT_EQ(rig.cal.SetIntegrationTimeSeconds(0.3), 0);  // times need nothing
  // The refusals come from the stored state alone: no command reaches the device, not even for the
  // calls that would need one.
  EXPECT_TRUE(rig.model().Requests().empty());
}

}  // namespace
