// The instrument command members: request bytes, reply decoding and results,
// both measurement byte orders, and the mapping of transport failures,
// time-outs, bad echoes and instrument errors.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "FakeUsbBus.h"
#include "ProbeTestEnv.h"
#include "Xop2i1d3Calibrator.h"

using i1d3sim::Fault;
using probetest::FakeUsbBus;

namespace {

// Members are built in this order and destroyed in reverse, so the calibrator is still torn down
// while the fake bus exists. Swapping the two would break that.
struct Rig {
  FakeUsbBus usb{{1}};
  CXop2i1d3Calibrator cal;
  i1d3sim::Instrument& model() { return usb.Device(0, 0).model; }
  // EXPECT instead of ASSERT, because ASSERT returns from the function and a constructor cannot do
  // that. A failed open is therefore reported and the test body still runs.
  Rig() {
    EXPECT_TRUE(cal.Open(0x0765, 0x5020, 0));
    cal.GetCalDataBlock()->measTimeout = I1D3_MEASURE_TIMEOUT_MS;
  }
  // Needs at least one logged request, since back() on an empty log is undefined. Tests check the
  // request count first or call this right after a command that has sent something.
  const std::array<uint8_t, 64>& LastRequest() { return model().Requests().back().bytes; }
};

// Bytes of a request that are set; all others must be zero.
void ExpectRequest(const std::array<uint8_t, 64>& got, std::initializer_list<int> want, const char* name) {
  size_t i = 0;
  // The macro evaluates its arguments once and before the message is built, so i has already moved
  // on and i - 1 names the byte just compared.
  for (int b : want) EXPECT_EQ(got[i++], b) << name << " byte " << (i - 1);
  // Continues where the expected bytes end. With two expected bytes, indexes 2 to 63 must be zero,
  // which catches leftovers from an earlier request in the buffer.
  for (; i < 64; ++i) EXPECT_EQ(got[i], 0) << name << " byte " << i;
}

TEST(Commands, RequestLayoutsAndResults) {
  // Must stay an aggregate: only then does the array behind each initializer_list live as long as
  // the table. With a constructor, or with cases copied out of the table, request would dangle.
  struct Case {
    const char* name;
    std::function<int(CXop2i1d3Calibrator&)> call;
    std::initializer_list<int> request;
    int result;
  };
  char text[64];
  unsigned short u16 = 0;
  unsigned char u8 = 0, data[64] = {}, src[64] = {1, 2, 3}, count = 0, caps[60];
  unsigned short analog[31];
  // Addresses show how arguments are packed. The internal read has one address byte, so 0x1D0 goes
  // out as 0xD0, and the status 96 is returned as it came. The external commands send the high
  // byte first (0x1234 as 0x12, 0x34), while the analog buffer argument 0x0304 goes low byte first
  // (0x04, 0x03). Capabilities keeps just the low byte of 0x105.
  const Case cases[] = {
      {"version", [&](auto& c) { return c.CmdGetVersionString(text); }, {0x00, 0x00}, 0},
      {"product name", [&](auto& c) { return c.CmdGetProductName(text); }, {0x00, 0x10}, 0},
      {"product type", [&](auto& c) { return c.CmdGetProductType(&u16); }, {0x00, 0x11}, 0},
      {"fw version", [&](auto& c) { return c.CmdGetFirmwareVersionString(text); }, {0x00, 0x12}, 0},
      {"fw date", [&](auto& c) { return c.CmdGetFirmwareDateString(text); }, {0x00, 0x13}, 0},
      {"fw revision", [&](auto& c) { return c.CmdGetFirmwareRevision(&u16); }, {0x00, 0x01}, 0},
      {"read int", [&](auto& c) { return c.CmdReadInternalEEPROMBuffer(0x1D0, 60, data); }, {0x08, 0xD0, 60}, 96},
      {"read int ok", [&](auto& c) { return c.CmdReadInternalEEPROMBuffer(4, 8, data); }, {0x08, 4, 8}, 0},
      {"write int", [&](auto& c) { return c.CmdWriteInternalEEPROMBuffer(16, 3, src); }, {0x07, 16, 3, 1, 2, 3}, 0},
      {"read ext",
       [&](auto& c) { return c.CmdReadExternalEEPROMBuffer(0x1234, 59, data, &count); },
       {0x12, 0x12, 0x34, 59},
       0},
      {"write ext",
       [&](auto& c) { return c.CmdWriteExternalEEPROMBuffer(0x0102, 2, src, &count); },
       {0x13, 0x01, 0x02, 2, 1, 2},
       0},
      {"capabilities", [&](auto& c) { return c.CmdGetCapabilities(0x105, caps); }, {0x20, 0x05}, 0},
      {"flash", [&](auto& c) { return c.CmdMeasureFlash(7, &u16); }, {0x33, 7}, 0},
      {"analog single",
       [&](auto& c) { return c.CmdMeasureAnalogSensorSingle(&u16); },
       {0x93, 0x00, I1D3_ANALOG_SINGLE_P0, I1D3_ANALOG_SINGLE_P1, I1D3_ANALOG_SINGLE_P2},
       0},
      {"analog buffer",
       [&](auto& c) { return c.CmdMeasureAnalogSensorBuffer(2, 9, 0x0304, analog); },
       {0x93, 2, 9, 0x04, 0x03},
       0},
      {"led", [&](auto& c) { return c.CmdSetLED(3); }, {0x21, 3}, 0},
      {"led control", [&](auto& c) { return c.CmdSetLEDControl(1, 20, 30, 128); }, {0x21, 1, 20, 30, 128}, 0},
      {"diffuser", [&](auto& c) { return c.CmdReadDiffuserPosition(&u8); }, {0x94}, 0},
      {"boot loader", [&](auto& c) { return c.CmdEnterBootLoaderMode(); }, {0xEE}, 0},
  };
  // Each case gets a new rig, so the log must hold exactly one request and no device state carries
  // over. ASSERT on the size protects LastRequest from an empty log.
  for (const auto& c : cases) {
    Rig rig;
    EXPECT_EQ(c.call(rig.cal), c.result) << c.name;
    ASSERT_EQ(rig.model().Requests().size(), 1u) << c.name;
    ExpectRequest(rig.LastRequest(), c.request, c.name);
  }
}

TEST(Commands, ReplyDecoding) {
  Rig rig;
  auto& m = rig.model();
  // The two bytes differ, so a swapped decode would give 0x0302 and fail.
  m.productType = 0x0203;
  m.firmwareRevision = 0x0228;
  m.diffuserPosition = 0;
  m.analogSamples = {0x1234, 0x0001, 0xFFFE};
  char text[64];
  ASSERT_EQ(rig.cal.CmdGetProductName(text), 0);
  EXPECT_STREQ(text, "i1Display3");
  ASSERT_EQ(rig.cal.CmdGetVersionString(text), 0);
  EXPECT_STREQ(text, "i1Display3 model 2.28");
  unsigned short v = 0;
  ASSERT_EQ(rig.cal.CmdGetProductType(&v), 0);
  EXPECT_EQ(v, 0x0203);
  ASSERT_EQ(rig.cal.CmdGetFirmwareRevision(&v), 0);
  EXPECT_EQ(v, 0x0228);
  // An unavailable revision is still a success. The result must be overwritten with 0, as v holds
  // 0x0228 from the call before.
  m.revisionUnavailable = true;
  ASSERT_EQ(rig.cal.CmdGetFirmwareRevision(&v), 0);
  EXPECT_EQ(v, 0);
  unsigned short samples[31];
  // With 0xFF as first argument the first slot holds the number of samples, here 3; with 0 the
  // samples themselves come back.
  ASSERT_EQ(rig.cal.CmdMeasureAnalogSensorBuffer(0xFF, 1, 1, samples), 0);
  EXPECT_EQ(samples[0], 3);
  ASSERT_EQ(rig.cal.CmdMeasureAnalogSensorBuffer(0, 1, 1, samples), 0);
  EXPECT_EQ(samples[0], 0x1234);
  EXPECT_EQ(samples[2], 0xFFFE);
  // The array was never initialised, so this zero shows that the call also fills the slots behind
  // the three samples.
  EXPECT_EQ(samples[30], 0);
  ASSERT_EQ(rig.cal.CmdMeasureAnalogSensorSingle(&v), 0);
  EXPECT_EQ(v, 0x1234);
  unsigned char caps[60];
  ASSERT_EQ(rig.cal.CmdGetCapabilities(5, caps), 0);
  EXPECT_EQ(caps[0], 5);
  // 5 at the start and 5 + 59 = 64 at the end pin both ends of the 60-byte payload.
  EXPECT_EQ(caps[59], 64);
  m.diffuserPosition = 1;
  // Starts at a value that is not expected, so a success that stores nothing is noticed.
  unsigned char pos = 9;
  ASSERT_EQ(rig.cal.CmdReadDiffuserPosition(&pos), 0);
  EXPECT_EQ(pos, 1);
}

TEST(Commands, TextsAreBoundedAndTerminated) {
  Rig rig;
  struct Case {
    const char* name;
    int (CXop2i1d3Calibrator::*cmd)(char*);
    // Size of the text field including its terminator. The toolkit limit counts characters only,
    // hence the + 1 in its row.
    size_t field;
  } cases[] = {{"name", &CXop2i1d3Calibrator::CmdGetProductName, I1D3_TEXT_FIELD},
               {"version", &CXop2i1d3Calibrator::CmdGetFirmwareVersionString, I1D3_TEXT_FIELD},
               {"date", &CXop2i1d3Calibrator::CmdGetFirmwareDateString, I1D3_TEXT_FIELD},
               {"toolkit", &CXop2i1d3Calibrator::CmdGetVersionString, I1D3_VERSION_TEXT_MAX + 1}};
  for (const auto& c : cases) {
    rig.model().AddFault({Fault::kLongText});
    char buf[80];
    // The filler is nonzero, so a missing terminator makes strlen too long, and the byte just
    // behind the field shows any overrun. The buffer must stay larger than the largest field.
    std::memset(buf, 0x55, sizeof buf);
    // The inner parentheses are required: a call binds tighter than the .* operator.
    ASSERT_EQ((rig.cal.*c.cmd)(buf), 0) << c.name;
    EXPECT_EQ(std::strlen(buf), c.field - 1) << c.name;
    EXPECT_EQ(static_cast<unsigned char>(buf[c.field]), 0x55) << c.name << ": wrote past the field";
  }
}

TEST(Commands, MeasurementByteOrders) {
  struct Case {
    uint16_t revision;
    // 2400000 is 0x00249F00. Revision 0 sends it high byte first as 00 24 9F 00, revision 0x0228
    // low byte first as 00 9F 24 00.
    std::initializer_list<int> clocks;
  } cases[] = {{0, {0x00, 0x24, 0x9F, 0x00}}, {0x0228, {0x00, 0x9F, 0x24, 0x00}}};
  for (const auto& c : cases) {
    Rig rig;
    rig.model().firmwareRevision = c.revision;
    rig.model().sensorHz[0] = 1000;
    rig.model().sensorHz[1] = 2500;
    rig.model().sensorHz[2] = 0;
    // Model and calibrator must hold the same revision. This test sends no revision command, so
    // both are set by hand.
    rig.cal.GetCalDataBlock()->firmwareRevision = c.revision;
    // Nonzero start values, so the 0 expected from the stopped third sensor has to be written by
    // the call.
    unsigned long counts[3] = {9, 9, 9};
    ASSERT_EQ(rig.cal.CmdMeasureFreqMode(2400000, 0, counts), 0);
    // Byte 0 is the opcode; the clock count takes bytes 1 to 4.
    size_t i = 1;
    for (int b : c.clocks) EXPECT_EQ(rig.LastRequest()[i++], b) << c.revision;
    // 0.2 s of a 1 kHz sensor: 400 edges.
    EXPECT_EQ(counts[0], 400u);
    // 2500 Hz over 0.2 s with two edges per period: 2500 * 0.2 * 2 = 1000.
    EXPECT_EQ(counts[1], 1000u);
    EXPECT_EQ(counts[2], 0u);

    unsigned short edges[3] = {0x0102, 2, 0};
    ASSERT_EQ(rig.cal.CmdMeasurePeriodMode(edges, 3, 0, counts), 0);
    const auto& req = rig.LastRequest();
    // Puts the first edge count together in the order expected for this revision. 0x0102 has two
    // different bytes, so the wrong order would read 0x0201.
    int sent = c.revision ? (req[1] | req[2] << 8) : (req[1] << 8 | req[2]);
    EXPECT_EQ(sent, 0x0102);
    // Three 16-bit edge counts fill bytes 1 to 6, which puts the second argument at byte 7.
    EXPECT_EQ(req[7], 3);
    EXPECT_EQ(counts[0], static_cast<unsigned long>(0x0102 * 6000));  // clocks for 258 edges
    // 2400000 clocks last 0.2 s, so the clock runs at 12 MHz. At 2500 Hz an edge comes every
    // 12000000 / 5000 = 2400 clocks, and two edges take 4800.
    EXPECT_EQ(counts[1], 4800u);
    EXPECT_EQ(counts[2], 0u);
  }
}

TEST(Commands, ResultMapping) {
  // Shrinks the waits 1000 times, so the case without a reply ends quickly.
  probetest::ScaledClock clock(1000);
  unsigned long counts[3];
  unsigned char data[64], count, pos;
  struct Case {
    const char* name;
    Fault fault;
    std::function<int(CXop2i1d3Calibrator&)> call;
    int result;
  };
  auto freq = [&](CXop2i1d3Calibrator& c) { return c.CmdMeasureFreqMode(2400000, 0, counts); };
  auto readInt = [&](CXop2i1d3Calibrator& c) { return c.CmdReadInternalEEPROMBuffer(0, 8, data); };
  auto readExt = [&](CXop2i1d3Calibrator& c) { return c.CmdReadExternalEEPROMBuffer(0, 8, data, &count); };
  auto writeExt = [&](CXop2i1d3Calibrator& c) { return c.CmdWriteExternalEEPROMBuffer(0, 8, data, &count); };
  auto diffuser = [&](CXop2i1d3Calibrator& c) { return c.CmdReadDiffuserPosition(&pos); };
  // The same status means different things by command: 0x81 becomes the diffuser error in a
  // measurement but stays 129 in the diffuser command, and 0xCD becomes a communication error for
  // the EEPROM commands. The last number in a Fault is the status or count sent back; all
  // transfers ask for 8 bytes, so counts of 7, 200 and 3 are each a mismatch.
  const Case cases[] = {
      {"write failure", {Fault::kWriteFail}, freq, i1d3ErrUSBCommError},
      {"read failure", {Fault::kReadFail}, freq, i1d3ErrUSBCommError},
      {"libusb time-out", {Fault::kNoReply}, freq, i1d3ErrUSBCommError},
      {"diffuser in measure", {Fault::kStatus, -1, -1, 0x81}, freq, i1d3ErrWrongDiffuserPosition},
      {"other status in measure", {Fault::kStatus, -1, -1, 0x80}, freq, 0x80},
      {"diffuser status elsewhere", {Fault::kStatus, -1, -1, 0x81}, diffuser, 129},
      {"ee comm status", {Fault::kStatus, -1, -1, 0xCD}, readInt, i1d3ErrUSBCommError},
      {"ee status", {Fault::kStatus, -1, -1, 96}, readInt, 96},
      {"ee bad echo", {Fault::kBadEcho}, readInt, i1d3ErrTransactionError},
      {"ext comm status", {Fault::kStatus, -1, -1, 0xCD}, readExt, i1d3ErrUSBCommError},
      {"ext bad echo", {Fault::kBadEcho}, readExt, i1d3ErrTransactionError},
      {"ext count differs", {Fault::kCount, -1, -1, 7}, readExt, i1d3ErrTransactionError},
      {"ext count beyond", {Fault::kCount, -1, -1, 200}, readExt, i1d3ErrTransactionError},
      {"ext write count", {Fault::kCount, -1, -1, 3}, writeExt, i1d3ErrTransactionError},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.model().AddFault(c.fault);
    std::memset(data, 0x77, sizeof data);
    EXPECT_EQ(c.call(rig.cal), c.result) << c.name;
  }
}

TEST(Commands, RefusedBeforeSending) {
  Rig rig;
  unsigned char data[256], count = 0;
  // The limit is 60 bytes for both internal transfers and the external write, and 59 for the
  // external read, so each call is one byte over.
  EXPECT_EQ(rig.cal.CmdReadInternalEEPROMBuffer(0, 61, data), i1d3ErrInvalidParameter);
  EXPECT_EQ(rig.cal.CmdWriteInternalEEPROMBuffer(0, 61, data), i1d3ErrInvalidParameter);
  EXPECT_EQ(rig.cal.CmdReadExternalEEPROMBuffer(0, 60, data, &count), i1d3ErrInvalidParameter);
  EXPECT_EQ(rig.cal.CmdWriteExternalEEPROMBuffer(0, 61, data, &count), i1d3ErrInvalidParameter);
  EXPECT_TRUE(rig.model().Requests().empty());
  // Exactly 60 is accepted, and the log now grows, which gives the empty log above its meaning.
  EXPECT_EQ(rig.cal.CmdReadInternalEEPROMBuffer(0, 60, data), 0);
  EXPECT_EQ(rig.model().Requests().size(), 1u);
}

TEST(Commands, NotAttachedGivesCommErrorWithoutTraffic) {
  FakeUsbBus usb({1});
  // The bus has a device, but without Open the members must not reach it.
  CXop2i1d3Calibrator cal;  // never opened on the bus
  char text[64];
  EXPECT_EQ(cal.CmdGetProductName(text), i1d3ErrUSBCommError);
  EXPECT_EQ(cal.CmdEnterBootLoaderMode(), i1d3ErrUSBCommError);
  EXPECT_TRUE(usb.Device(0, 0).model.Requests().empty());
}

TEST(Commands, RawExchangesReturnTransportResults) {
  Rig rig;
  unsigned char req[64] = {0x00, 0x10}, reply[64];
  EXPECT_EQ(rig.cal.DoCommand(req, 64, reply, 64), 0);
  // The text starts at byte 2 of the reply, behind two leading bytes.
  EXPECT_EQ(std::memcmp(reply + 2, "i1Display3", 10), 0);
  rig.model().AddFault({Fault::kReadFail});
  // The raw call returns -1 for the failure that the command members turn into
  // i1d3ErrUSBCommError.
  EXPECT_EQ(rig.cal.DoCommand(req, 64, reply, 64), -1);
  // Nothing is pending any more: the buffer empties at the first read.
  EXPECT_EQ(rig.cal.EmptyUSBBuffer(), -1);
}

}  // namespace
