// EEPROM images: decoding the generator's images, write -> read round trips
// with the checksum, erased blocks, chunking, retries with their pauses, typed
// values and the open-state rules.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "FakeUsbBus.h"
#include "I1d3Fixtures.h"
#include "ProbeTestEnv.h"
#include "Xop2i1d3Calibrator.h"

using i1d3sim::Fault;
using probetest::FakeUsbBus;

namespace {

// The clock comes first, so the scaled time is in force before the calibrator exists and until
// after it is gone. A factor of 100 turns a 10 ms pause into 100 microseconds.
struct EepromRig {
  probetest::ScaledClock clock{100};
  FakeUsbBus usb{{1}};
  CXop2i1d3Calibrator cal;
  i1d3sim::Instrument& model() { return usb.Device(0, 0).model; }
  explicit EepromRig(int openState = 1) {
    EXPECT_TRUE(cal.Open(0x0765, 0x5020, 0));
    // Set directly, after Open, to put the calibrator in the state under test whatever Open left
    // there.
    cal.GetCalDataBlock()->openState = openState;
  }
};

i1d3sim::ExternalFixture TypicalExternal() {
  i1d3sim::ExternalFixture f;
  for (int b = 0; b < 4; ++b) {
    // Block and index both enter the value, so swapped blocks or entries show up: block 3, entry 8
    // is 0.5 * 4 + 8 = 10.
    for (int i = 0; i < 9; ++i) f.factory[b].matrix[i] = 0.5f * (b + 1) + i;
    f.factory[b].name = "Factory " + std::to_string(b);
    f.factory[b].value = 100 + b;
    f.factory[b].time = 1300000000 + b;
  }
  // Erased although its fields were filled above, so the image must come out empty for this block
  // and the others must not shift.
  f.factory[2].erased = true;
  return f;
}

TEST(InternalEE, DecodesTheGeneratorsImage) {
  EepromRig rig;
  i1d3sim::InternalFixture f;
  rig.model().internalEE = i1d3sim::MakeInternalEEPROM(f);
  i1d3INTERNAL_EEPROM r;
  ASSERT_EQ(rig.cal.ReadInternalEEStruct(&r), 0);
  EXPECT_EQ(r.deviceNumber, f.deviceNumber);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r.darkCount[i], f.darkCount[i]);
  EXPECT_STREQ(r.serialNumber, "12345678");
  EXPECT_EQ(r.auxWords[3], 44u);
  EXPECT_EQ(r.auxShort, 0xBEEF);
  EXPECT_EQ(r.auxByte, 0x5A);
  EXPECT_EQ(r.auxWordA, 0xA1A2A3A4u);
  EXPECT_EQ(r.auxWordB, 0xB1B2B3B4u);
  // Eight 32-byte reads.
  ASSERT_EQ(rig.model().CountOpcode(0x08), 8u);
  // Addresses 0, 32 and so on to 224, which all fit in the single address byte. Indexing from 0
  // relies on these reads being the first entries in the log.
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(rig.model().Requests()[i].bytes[1], 32 * i);
    EXPECT_EQ(rig.model().Requests()[i].bytes[2], 32);
  }
}

TEST(InternalEE, RecordWriteThenReadAndPauses) {
  EepromRig rig;
  i1d3INTERNAL_EEPROM w{};
  w.deviceNumber = 77;
  w.darkCount[1] = 123456;
  // 19 characters, so that the text and its terminator take 20 bytes.
  std::strcpy(w.serialNumber, "ABCDEFGHIJKLMNOPQRS");
  w.auxShort = 9;
  w.auxWordB = 0xCAFEBABE;
  ASSERT_EQ(rig.cal.WriteInternalEEStruct(&w), 0);
  // A successful write also updates the cached copy, without a read.
  EXPECT_EQ(rig.cal.CachedInternalEE().deviceNumber, 77u);
  // A reference to the live log: the read further down adds to it, so the size has to be checked
  // before that.
  const auto& reqs = rig.model().Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].bytes[2], 32);
  EXPECT_EQ(reqs[1].bytes[1], 32);
  // 32 + 31 = 63 bytes, the length of the record image.
  EXPECT_EQ(reqs[1].bytes[2], 31);
  EXPECT_EQ(rig.model().internalEE[63], 0xFF);  // byte 63 is not part of the image
  i1d3INTERNAL_EEPROM r;
  ASSERT_EQ(rig.cal.ReadInternalEEStruct(&r), 0);
  EXPECT_EQ(r.deviceNumber, 77u);
  EXPECT_EQ(r.darkCount[1], 123456u);
  EXPECT_STREQ(r.serialNumber, "ABCDEFGHIJKLMNOPQRS");
  EXPECT_EQ(r.auxWordB, 0xCAFEBABEu);
  // The pause after the first chunk (10 ms, scaled 100 times).
  EXPECT_GE(reqs[1].at - reqs[0].at, std::chrono::microseconds(100));
}

TEST(InternalEE, RawTransfersAndTypedValues) {
  EepromRig rig;
  std::vector<unsigned char> image(256);
  // 7 is odd, so i * 7 modulo 256 takes each byte value exactly once. A misplaced or repeated
  // chunk cannot go unnoticed.
  for (int i = 0; i < 256; ++i) image[i] = static_cast<unsigned char>(i * 7);
  ASSERT_EQ(rig.cal.WriteInternalEEPROM(image.data()), 0);
  EXPECT_EQ(rig.model().CountOpcode(0x07), 8u);
  std::vector<unsigned char> back(256);
  // Without this the eight writes would be counted with the reads.
  rig.model().ClearLog();
  ASSERT_EQ(rig.cal.ReadInternalEEPROM(back.data()), 0);
  EXPECT_EQ(back, image);
  ASSERT_EQ(rig.model().Requests().size(), 5u);  // 4 x 59 + 20
  EXPECT_EQ(rig.model().Requests()[4].bytes[2], 20);

  // The cast picks the overload; a plain int literal would fit several of them equally well. The
  // addresses used below (0, 8, 20, 30) are spaced so that no value overwrites another.
  ASSERT_EQ(rig.cal.WriteInternalEEPROMValue(0, static_cast<unsigned long>(0x11223344)), 0);
  unsigned long ul = 0;
  ASSERT_EQ(rig.cal.ReadInternalEEPROMValue(0, &ul), 0);
  EXPECT_EQ(ul, 0x11223344u);
  EXPECT_EQ(rig.model().internalEE[0], 0x44);  // least significant first
  ASSERT_EQ(rig.cal.WriteInternalEEPROMValue(8, 3.25), 0);
  double d = 0;
  ASSERT_EQ(rig.cal.ReadInternalEEPROMValue(8, &d), 0);
  EXPECT_EQ(d, 3.25);
  ASSERT_EQ(rig.cal.WriteInternalEEPROMValue(20, -0.5f), 0);
  float f = 0;
  ASSERT_EQ(rig.cal.ReadInternalEEPROMValue(20, &f), 0);
  EXPECT_EQ(f, -0.5f);
  ASSERT_EQ(rig.cal.WriteInternalEEPROMValue(30, static_cast<unsigned short>(0xA1B2)), 0);
  unsigned short us = 0;
  ASSERT_EQ(rig.cal.ReadInternalEEPROMValue(30, &us), 0);
  EXPECT_EQ(us, 0xA1B2);
  unsigned char uc = 0;
  // Address 31 is the upper half of the short written at 30: 0xA1 of 0xA1B2.
  ASSERT_EQ(rig.cal.ReadInternalEEPROMValue(31, &uc), 0);
  EXPECT_EQ(uc, 0xA1);
}

TEST(InternalEE, DeviceNumberThroughTypedValue) {
  EepromRig rig(0);  // typed values need no open state
  rig.model().internalEE = i1d3sim::MakeInternalEEPROM({});
  unsigned long v = 0;
  ASSERT_EQ(rig.cal.ReadInternalEEPROMValue(0, &v), 0);
  EXPECT_EQ(v, 0x01020304u);
}

TEST(EEPROM, OpenStateRules) {
  struct Case {
    int state;
    bool internalRead, others;
  } cases[] = {{0, false, false}, {1, true, true}, {2, true, false}};
  for (const auto& c : cases) {
    EepromRig rig(c.state);
    i1d3INTERNAL_EEPROM in{};
    i1d3EXTERNAL_EEPROM* ex = new i1d3EXTERNAL_EEPROM();
    std::vector<unsigned char> buf(8192);
    auto ok = [](bool allowed) { return allowed ? 0 : i1d3ErrCalibratorNotOpen; };
    EXPECT_EQ(rig.cal.ReadInternalEEStruct(&in), ok(c.internalRead)) << c.state;
    EXPECT_EQ(rig.cal.WriteInternalEEStruct(&in), ok(c.others)) << c.state;
    EXPECT_EQ(rig.cal.ReadInternalEEPROM(buf.data()), ok(c.others)) << c.state;
    EXPECT_EQ(rig.cal.WriteInternalEEPROM(buf.data()), ok(c.others)) << c.state;
    // Only the refusals are checked here; in state 1 the external calls are covered by the tests
    // below.
    if (!c.others) {
      EXPECT_EQ(rig.cal.ReadExternalEEStruct(ex), i1d3ErrCalibratorNotOpen);
      EXPECT_EQ(rig.cal.WriteExternalEEStruct(ex), i1d3ErrCalibratorNotOpen);
      EXPECT_EQ(rig.cal.ReadExternalEEPROM(buf.data()), i1d3ErrCalibratorNotOpen);
      EXPECT_EQ(rig.cal.WriteExternalEEPROM(buf.data()), i1d3ErrCalibratorNotOpen);
    }
    delete ex;
  }
}

TEST(ExternalEE, DecodesTheGeneratorsImageAndLoadsSensorData) {
  EepromRig rig;
  auto fx = TypicalExternal();
  rig.model().externalEE = i1d3sim::MakeExternalEEPROM(fx);
  auto* r = new i1d3EXTERNAL_EEPROM();
  ASSERT_EQ(rig.cal.ReadExternalEEStruct(r), 0);
  EXPECT_EQ(r->header, 0x0102);
  unsigned sum = 0;
  // The checksum is the sum of bytes 4 to 6041, cut to 16 bits. The first four bytes stay out of
  // it, and so does everything from 6042 on.
  for (int i = 4; i < 6042; ++i) sum += rig.model().externalEE[i];
  EXPECT_EQ(r->ExtChecksum, sum & 0xFFFF);
  EXPECT_EQ(r->displayValues[2], 3u);
  EXPECT_EQ(r->displayEnable, 0xFF);
  EXPECT_EQ(r->ambientValue, 8u);
  EXPECT_EQ(r->capabilities, 0x07);
  EXPECT_EQ(r->extraByte, 11);
  EXPECT_EQ(r->extraValues[4], 1.0f);
  EXPECT_EQ(r->extraValues2[2], -3.0f);
  // First, middle and last of the 351 points, enough to catch a shifted or shortened curve.
  for (int i : {0, 175, 350}) {
    EXPECT_EQ(r->redSensitivity[i], i1d3sim::SensorCurve(0, i));
    EXPECT_EQ(r->blueSensitivity[i], i1d3sim::SensorCurve(2, i));
    EXPECT_EQ(r->ambientResponse[i], i1d3sim::AmbientCurve(i));
  }
  // Block 2 is left out because the fixture erased it; it is checked on its own below.
  for (int b : {0, 1, 3}) {
    EXPECT_FALSE(i1d3FactoryCalIsEmpty(r->factoryCal[b]));
    EXPECT_EQ(r->factoryCal[b].matrix[8], 0.5f * (b + 1) + 8);
    EXPECT_EQ(std::string(r->factoryCal[b].name), "Factory " + std::to_string(b));
    EXPECT_EQ(r->factoryCal[b].value, 100u + b);
    EXPECT_EQ(r->factoryCal[b].creationTime, 1300000000 + b);
  }
  EXPECT_TRUE(i1d3FactoryCalIsEmpty(r->factoryCal[2]));
  // 102 x 59 + 24 bytes.
  ASSERT_EQ(rig.model().CountOpcode(0x12), 103u);
  // 102 * 59 = 6018, and 24 more make the 6042 bytes of the image.
  EXPECT_EQ(rig.model().Requests().back().bytes[3], 24);
  // Sensor data for the matrix generator.
  double* s = rig.cal.MatrixGenerator().GetSensorDataBuffer();
  double* a = rig.cal.MatrixGenerator().GetAmbientSensorDataBuffer();
  // The buffer holds one run of 351 values per sensor, so 351 + 100 is point 100 of the second
  // sensor.
  EXPECT_EQ(s[351 + 100], static_cast<double>(i1d3sim::SensorCurve(1, 100)));
  // The ambient buffer holds the product of sensor curve and ambient response, here for the third
  // sensor, whose run starts at 702.
  EXPECT_DOUBLE_EQ(a[702 + 50], static_cast<double>(i1d3sim::SensorCurve(2, 50)) * i1d3sim::AmbientCurve(50));
  delete r;
}

TEST(ExternalEE, ErasedImageHasNoSensorDataAndEmptyBlocks) {
  EepromRig rig;
  i1d3sim::ExternalFixture fx;
  fx.sensorsErased = true;
  for (auto& b : fx.factory) b.erased = true;
  rig.model().externalEE = i1d3sim::MakeExternalEEPROM(fx);
  auto* r = new i1d3EXTERNAL_EEPROM();
  ASSERT_EQ(rig.cal.ReadExternalEEStruct(r), 0);
  // Four 0xFF bytes read as an IEEE float give a NaN, which compares unequal even to itself, hence
  // isnan.
  EXPECT_TRUE(std::isnan(r->redSensitivity[0]));
  for (const auto& b : r->factoryCal) EXPECT_TRUE(i1d3FactoryCalIsEmpty(b));
  delete r;
}

TEST(ExternalEE, WriteThenReadGivesEveryFieldAndTheChecksum) {
  EepromRig rig;
  auto* w = new i1d3EXTERNAL_EEPROM();
  w->header = 0x0A0B;
  w->ExtChecksum = 0x1111;  // replaced by the computed sum in the image
  // Eight different bytes, so any error in the byte order changes the value.
  w->displayValues[0] = 0x0102030405060708ull;
  w->displayByte = 1;
  w->displayEnable = 0xFF;
  w->displayValue = ~0ull;
  for (int i = 0; i < 351; ++i) {
    w->redSensitivity[i] = i * 0.5f;
    w->greenSensitivity[i] = -i * 0.25f;
    w->blueSensitivity[i] = 1.0f / (i + 1);
    w->ambientResponse[i] = 2.0f;
  }
  w->ambientValues[1] = 42;
  w->ambientByte = 3;
  w->ambientEnable = 0;
  w->ambientValue = 5;
  w->extraValues[9] = 9.5f;
  w->extraValues2[4] = 4.5f;
  w->extraByte = 0x77;
  w->capabilities = 0x05;
  for (int b = 0; b < 4; ++b) {
    for (int i = 0; i < 9; ++i) w->factoryCal[b].matrix[i] = b * 10.0f + i;
    // The text has 23 characters; with the terminator it stays within the 25 bytes allowed.
    std::snprintf(w->factoryCal[b].name, 25, "block-%d-with-long-name!", b);
    w->factoryCal[b].value = 0xDEAD0000u + b;
    // Negative for all four blocks, so the sign has to survive the image as well.
    w->factoryCal[b].creationTime = -5 + b;
    w->factoryCal[b].creationTimeHigh = 0x01000000u * b;
  }
  ASSERT_EQ(rig.cal.WriteExternalEEStruct(w), 0);
  // 188 * 32 = 6016, and 26 more make 6042. Writes go in chunks of 32 bytes, while reads use 59.
  EXPECT_EQ(rig.model().CountOpcode(0x13), 189u);  // 188 x 32 + 26
  EXPECT_EQ(rig.model().Requests().back().bytes[3], 26);
  EXPECT_EQ(rig.model().externalEE[6042], 0xFF);  // beyond the image: untouched

  auto* r = new i1d3EXTERNAL_EEPROM();
  ASSERT_EQ(rig.cal.ReadExternalEEStruct(r), 0);
  unsigned sum = 0;
  for (int i = 4; i < 6042; ++i) sum += rig.model().externalEE[i];
  EXPECT_EQ(r->ExtChecksum, sum & 0xFFFF);
  EXPECT_NE(r->ExtChecksum, 0x1111);
  // The record read back holds the computed sum, so the two are made equal first. Comparing
  // encoded images and not the structs keeps padding bytes out of the comparison.
  r->ExtChecksum = w->ExtChecksum;
  unsigned char a[6042], b[6042];
  i1d3EncodeExternalImage(*w, a);
  i1d3EncodeExternalImage(*r, b);
  EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << "every image field comes back";
  EXPECT_EQ(r->factoryCal[3].creationTimeHigh, 0x03000000u);
  EXPECT_STREQ(r->factoryCal[1].name, w->factoryCal[1].name);
  delete w;
  delete r;
}

TEST(ExternalEE, BusyStatusIsRetriedWithPauses) {
  EepromRig rig;
  // The write command (0x13) is answered with status 81 twice, then normally.
  rig.model().AddFault({Fault::kStatus, 0x13, -1, 81, 2});
  std::vector<unsigned char> image(8192, 0x3C);
  ASSERT_EQ(rig.cal.WriteExternalEEPROM(image.data()), 0);
  const auto& reqs = rig.model().Requests();
  // 8192 / 32 = 256 chunks, plus the two repeats.
  ASSERT_EQ(reqs.size(), 256u + 2);
  // The first chunk went three times, 10 ms (scaled) apart.
  EXPECT_EQ(reqs[0].bytes[2], 0);
  EXPECT_EQ(reqs[2].bytes[2], 0);
  // Only after the third try does the address move on to the next chunk.
  EXPECT_EQ(reqs[3].bytes[2], 32);
  EXPECT_GE(reqs[1].at - reqs[0].at, std::chrono::microseconds(100));
  EXPECT_GE(reqs[2].at - reqs[1].at, std::chrono::microseconds(100));
  EXPECT_EQ(rig.model().externalEE[8191], 0x3C);
}

TEST(ExternalEE, RetryLimitsAndOtherStatuses) {
  // Statuses 80 and 81 are tried three times in all, then returned; 96 is returned at once.
  struct Case {
    const char* name;
    int status, times;
    int result;
    size_t requests;
  } cases[] = {
      {"80 three times", 80, 3, 80, 3},
      {"81 three times", 81, 3, 81, 3},
      {"96 ends at once", 96, 1, 96, 1},
  };
  for (const auto& c : cases) {
    EepromRig rig;
    // The fault lasts for exactly the expected tries. One try more would get a normal answer and
    // change both the result and the request count.
    rig.model().AddFault({Fault::kStatus, 0x12, -1, c.status, c.times});
    std::vector<unsigned char> buf(8192);
    EXPECT_EQ(rig.cal.ReadExternalEEPROM(buf.data()), c.result) << c.name;
    EXPECT_EQ(rig.model().Requests().size(), c.requests) << c.name;
  }
  // Internal transfers never retry.
  EepromRig rig;
  // A single fault: a retry would succeed and return 0, so the 81 shows that there was none.
  rig.model().AddFault({Fault::kStatus, 0x08, -1, 81, 1});
  std::vector<unsigned char> buf(256);
  EXPECT_EQ(rig.cal.ReadInternalEEPROM(buf.data()), 81);
  EXPECT_EQ(rig.model().Requests().size(), 1u);
}

TEST(ExternalEE, RawReadChunksAndCountMismatch) {
  EepromRig rig;
  auto fx = TypicalExternal();
  rig.model().externalEE = i1d3sim::MakeExternalEEPROM(fx);
  std::vector<unsigned char> buf(8192);
  ASSERT_EQ(rig.cal.ReadExternalEEPROM(buf.data()), 0);
  // The raw read covers all 8192 bytes, beyond the 6042 that the record uses: 138 * 59 = 8142,
  // plus 50.
  EXPECT_EQ(rig.model().CountOpcode(0x12), 139u);  // 138 x 59 + 50
  EXPECT_EQ(rig.model().Requests().back().bytes[3], 50);
  EXPECT_EQ(std::memcmp(buf.data(), rig.model().externalEE.data(), 8192), 0);

  // A chunk whose reported count differs from the request ends the read.
  rig.model().ClearLog();
  // Reports 58 bytes where the first chunk asks for 59.
  rig.model().AddFault({Fault::kCount, 0x12, -1, 58});
  auto* r = new i1d3EXTERNAL_EEPROM();
  EXPECT_EQ(rig.cal.ReadExternalEEStruct(r), i1d3ErrTransactionError);
  // A wrong count is not retried, unlike statuses 80 and 81.
  EXPECT_EQ(rig.model().Requests().size(), 1u);
  delete r;
}

}  // namespace
