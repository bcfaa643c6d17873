// Calibration messages between the daemon and the simulated scaler over the
// real bus: the bytes of every outgoing sub-command, the OSD answers and their
// effect on the job's globals, the mapping of answers to results, the
// single-exchange senders, preset details and the LUT download hand-shake.
#include <cmath>
#include <cstring>

#include "MIVArBrevikCal.h"
#include "MIVArCalibMessages.h"
#include "MIVArCalibration.h"
#include "MIVArCalibrationState.h"
#include "MIVArEngineRecords.h"
#include "MIVArErrStatus.h"
#include "MIVArLUTCodec.h"
#include "MIVArLUTHandler.h"
#include "MIVArLUTReceive.h"
#include "SimAppFixture.h"
#include "platform/clock.h"

namespace {

using namespace simapp;

// The receiver started by StartReceiver works alongside the test body, so both helpers reach
// gCondPredicate and gResponseStatus under gmTesmarResponseCondLock. The mutex is not recursive:
// do not call them while holding it.
class CalibrationSimTest : public SimAppTest {
 protected:
  bool Handed() {
    std::lock_guard<std::mutex> lock(gmTesmarResponseCondLock);
    return gCondPredicate == 1;
  }
  // Empties the answer slot between table rows. Without it a row whose message hands over nothing
  // would still see the predicate left at 1 by the row before.
  void ResetAnswers() {
    std::lock_guard<std::mutex> lock(gmTesmarResponseCondLock);
    gCondPredicate = 0;
    gResponseStatus = TESMAR_STATUS_NO_ANSWER;
  }
};

// Argument and payload are kept apart because several sub-commands send just the front of what the
// caller passes: a patch hands over a whole ColorSet, and three bytes travel.
struct SendCase {
  const char* what;
  UINT8 sub;
  Bytes arg;      // what the caller passes (nullptr when empty)
  Bytes payload;  // what travels after the sub-command
  UINT8 wireSub;  // the module byte on the wire
};

TEST_F(CalibrationSimTest, EveryOutgoingPayload) {
  StartReceiver();  // takes the answers the scaler gives to some of them
  ColorSpacePresets preset;
  // The filler makes surplus bytes visible. Sub-commands 3, 5 and 13 must send just {4, 1}; if
  // more of the record leaked out, 0xA5 bytes would show up in the payload. Store preset (11) does
  // send the whole record, filler included.
  std::memset(&preset, 0xA5, sizeof preset);
  preset.PresetNum = 4;
  preset.StoreIndex = 1;
  Bytes presetBytes(reinterpret_cast<UINT8*>(&preset), reinterpret_cast<UINT8*>(&preset) + sizeof preset);
  Bytes colorSet(sizeof(ColorSet), 0x77);
  colorSet[0] = 10, colorSet[1] = 20, colorSet[2] = 30;
  SendPresetDetails details{3, 1, {'M', 'i', 'n', 'e'}};
  Bytes detailBytes(reinterpret_cast<UINT8*>(&details), reinterpret_cast<UINT8*>(&details) + sizeof details);
  Bytes lumStep = {48, 0, 2, 0};

  LUTData data{};
  data.Header = 0x18;
  data.TotalSize = 1024;
  data.PacketNum = 1;
  data.PacketSize = 96;
  // A counting pattern rather than a constant, so a shifted or cut copy of the packet no longer
  // compares equal.
  for (int i = 0; i < LUT_PACKET_DATA; ++i) data.Data[i] = static_cast<uint8_t>(i);
  Bytes dataBytes(reinterpret_cast<UINT8*>(&data), reinterpret_cast<UINT8*>(&data) + sizeof data);
  LUTMatrix matrix{};
  matrix.Header = LUT_MATRIX_HEADER;
  matrix.Data[0] = 1024;
  Bytes matrixBytes(reinterpret_cast<UINT8*>(&matrix), reinterpret_cast<UINT8*>(&matrix) + sizeof matrix);

  // The selector passed in is not always the module byte on the wire: LUT_SEL_DATA and
  // LUT_SEL_MATRIX both travel as module 4. Rows such as {5, 9} to {5} carry a spare second byte
  // to prove that one byte is taken. Two-byte values go low byte first, so 0x2C, 0x01 is 300.
  const SendCase cases[] = {
      {"mode", 1, {}, {}, 1},
      {"patch: three colour bytes, no floats", 2, colorSet, {10, 20, 30}, 2},
      {"preset tables", 3, presetBytes, {4, 1}, 3},
      {"LUT data packet", LUT_SEL_DATA, dataBytes, dataBytes, 4},
      {"LUT matrix packet", LUT_SEL_MATRIX, matrixBytes, matrixBytes, 4},
      {"download start", 5, presetBytes, {4, 1}, 5},
      {"acknowledge", 6, {1}, {1}, 6},
      {"patches done", 8, {}, {}, 8},
      {"switch preset", 9, {5, 9}, {5}, 9},
      {"luminance", 10, {0x2C, 0x01}, {0x2C, 0x01}, 10},
      {"store preset", 11, presetBytes, presetBytes, 11},
      {"preset upload", 12, detailBytes, detailBytes, 12},
      {"preset details", 13, presetBytes, {4, 1}, 13},
      {"PC patch", 14, colorSet, {10, 20, 30}, 14},
      {"PC pattern status", 15, {1}, {1}, 15},
      {"warm-up", 16, {}, {}, 16},
      {"luminance step", 17, lumStep, lumStep, 17},
      {"luminance offsets", 18, {}, {}, 18},
      {"full drive", 19, {1}, {1}, 19},
      {"native maximum", 20, {0xFA, 0x00}, {0xFA, 0x00}, 20},
      {"native gamut", 21, {6, 6}, {6}, 21},
      {"upload end", 22, {3, 3}, {3}, 22},
  };
  for (const SendCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The row is const, so the copy gives the call a writable buffer and keeps the table as it
    // was.
    Bytes arg = c.arg;
    ASSERT_EQ(SendCmdArgtoTesmar(TESMAR_MSG_CALIBRATION, c.sub, arg.empty() ? nullptr : arg.data()), 0);
    const tesmarsim::AppMessage m = LastMessage();
    EXPECT_FALSE(m.osd);
    EXPECT_EQ(m.cmdId, TESMAR_MSG_CALIBRATION);
    EXPECT_EQ(m.module, c.wireSub);
    EXPECT_EQ(m.arg, c.payload);
    EXPECT_TRUE(m.lengthOk);
    // The length counts five bytes besides the payload: 5 for the bare mode request, 8 for a patch
    // with its three colour bytes.
    EXPECT_EQ(m.length, c.payload.empty() ? 5u : c.payload.size() + 5);
    Settle();
  }
}

// One answer from the scaler together with the state before it and the state expected after it.
// The expected fields also cover what the answer must leave alone.
struct OsdCase {
  const char* what;
  UINT8 awaited;
  // Seeds UserResponse. Rows whose answer does not touch that field, such as ids 19 and 4, expect
  // this same value back.
  UINT8 priorResponse;
  Bytes data;  // from byte 9: the id, then the answer
  int result;
  bool handed;
  UINT8 status;
  bool flag;  // CalibUserResponse raised
  UINT8 userResponse;
  UINT8 calibrationType;
  bool recordCopied;  // the preset record of the answer reached sCalibrationParams
};

TEST_F(CalibrationSimTest, OsdAnswerTable) {
  // The answer to a prompt: UserResponse, CalibrationType, then a preset record.
  auto prompt = [](UINT8 id, UINT8 response, UINT8 type) {
    // The preset record begins at the 5, which is checked later as PresetNum. The resize fills
    // just the added bytes, and that 0x11 is what the test expects to find in Luminance.
    Bytes b = {id, response, type, 5, 1, 0};
    b.resize(1 + 50, 0x11);  // what fits the message of the 57-byte record
    return b;
  };
  // Among the prompts 1, 2 and 3, response 0 raises the flag and copies the record; the interim
  // responses 3 and 4 update UserResponse and CalibrationType and leave the record zeroed. The
  // factory prompt raises the flag on 0 as well, but copies no record. An answer whose id differs
  // from the awaited one gives ERROR_INVALID_PARAM and changes nothing checked here.
  const OsdCase cases[] = {
      {"factory prompt, its id", 0, 2, {0, 0}, 0, true, 2, true, 0, 0, false},
      {"factory prompt after an interim answer", 0, 3, {0, 1}, 0, true, 2, false, 1, 0, false},
      {"factory prompt, another id", 7, 2, {0, 0}, ERROR_INVALID_PARAM, false, 2, false, 2, 0xFF, false},
      {"standard prompt, real answer", 2, 2, prompt(2, 0, 2), 0, true, 0, true, 0, 2, true},
      {"standard prompt, show it again", 2, 2, prompt(2, 4, 2), 0, true, 0, false, 4, 2, false},
      {"BrevikCal prompt, interim", 1, 2, prompt(1, 3, 1), 0, true, 0, false, 3, 1, false},
      {"external prompt", 3, 2, prompt(3, 0, 3), 0, true, 0, true, 0, 3, true},
      {"connect the colorimeter", 19, 2, {19, 1}, 0, true, 0, false, 2, 0xFF, false},
      {"retry prompt", 26, 2, {26, 0}, 0, true, 2, false, 0, 0xFF, false},
      {"stick prompt", 25, 2, {25, 1}, 0, true, 2, false, 1, 0xFF, false},
      {"other id: its value", 4, 2, {4, 1}, 0, true, 1, false, 2, 0xFF, false},
  };
  for (const OsdCase& c : cases) {
    SCOPED_TRACE(c.what);
    ArmConfirmation(c.awaited);
    CalibUserResponse = 0;
    // The clearing has to come before the two seeds below. It also makes PresetNum 0 the sign that
    // no record was copied.
    std::memset(&sCalibrationParams, 0, sizeof sCalibrationParams);
    sCalibrationParams.UserResponse = c.priorResponse;
    // No row's answer carries 0xFF as a type, so finding it afterwards proves that the field was
    // not written.
    sCalibrationParams.CalibrationType = 0xFF;
    // This test does not start the receiver, so the message is left for the Dispatch call below
    // and its return value can be checked directly.
    app_->SendMessage(TESMAR_MSG_CALIBRATION, 0, c.data);
    EXPECT_EQ(Dispatch(), c.result);
    EXPECT_EQ(Handed(), c.handed);
    // The status has a meaning only once an answer was handed over. The rejected row lists 2 as
    // well, but that value is not compared.
    if (c.handed) {
      EXPECT_EQ(gResponseStatus, c.status);
    }
    EXPECT_EQ(CalibUserResponse == 1, c.flag);
    EXPECT_EQ(sCalibrationParams.UserResponse, c.userResponse);
    EXPECT_EQ(sCalibrationParams.CalibrationType, c.calibrationType);
    EXPECT_EQ(sCalibrationParams.sColorSpacePresets.PresetNum, c.recordCopied ? 5 : 0);
    if (c.recordCopied) {
      EXPECT_EQ(sCalibrationParams.sColorSpacePresets.Luminance, 0x11);
    }
    ResetAnswers();
  }
}

TEST_F(CalibrationSimTest, AnswersMapToResults) {
  StartReceiver();
  struct {
    int status;  // -1: no answer
    // Status 2 and a missing answer both end as IGNORE, so a caller cannot tell them apart from
    // this result. Any tested status from 3 up is a failure.
    int result;
  } const cases[] = {{0, 0}, {1, IGNORE}, {2, IGNORE}, {3, -1}, {200, -1}, {-1, IGNORE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Both branches script exactly one exchange (the final 1), so a row's behaviour does not carry
    // over to the next one.
    if (c.status < 0) app_->NeverAnswer(TESMAR_MSG_CALIBRATION, 15, 1);
    else
      app_->ScriptReply(TESMAR_MSG_CALIBRATION, 15, TESMAR_MSG_CALIBRATION, 15, {static_cast<uint8_t>(c.status)}, 0, 1);
    // Armed before the send, because the receiver may take the answer before GetResponsefromTesmar
    // is reached.
    ArmConfirmation(15);
    UINT8 on = 1;
    ASSERT_EQ(SendCmdArgtoTesmar(TESMAR_MSG_CALIBRATION, 15, &on), 0);
    EXPECT_EQ(GetResponsefromTesmar(15, c.status < 0 ? kTimeOutWaitS : kAnsweredWaitS), c.result);
    Settle();
  }
}

TEST_F(CalibrationSimTest, SingleExchangeSenders) {
  StartReceiver();
  // The patch is shown on the panel until the next one.
  ASSERT_EQ(DisplayPatch(200, 100, 50), 0);
  tesmarsim::Patch p = app_->CurrentPatch();
  EXPECT_TRUE(p.shown);
  EXPECT_EQ(p.r, 200);
  EXPECT_EQ(p.b, 50);
  EXPECT_GT(app_->MeasureCurrentPatch().Y, 0.0);
  Settle();
  // A patch whose answer never comes still counts as shown.
  app_->NeverAnswer(TESMAR_MSG_CALIBRATION, 2, 1);
  EXPECT_EQ(DisplayPatch(0, 0, 0), 0);
  Settle();
  // A refused patch (status 3) is a failure.
  app_->ScriptReply(TESMAR_MSG_CALIBRATION, 2, TESMAR_MSG_CALIBRATION, 2, {3}, 0, 1);
  EXPECT_EQ(DisplayPatch(1, 1, 1), -1);
  Settle();

  EXPECT_EQ(SwitchColorSpace(5), 0);
  EXPECT_EQ(app_->State().ActivePreset(), 5);
  Settle();
  EXPECT_EQ(SwitchColorSpace(9), -1);  // the scaler has no preset 9
  Settle();
  // The same silence that DisplayPatch accepts is a failure here: a switch of preset needs a real
  // confirmation.
  app_->NeverAnswer(TESMAR_MSG_CALIBRATION, 9, 1);
  EXPECT_EQ(SwitchColorSpace(2), -1);  // no answer within the wait
  Settle();

  EXPECT_EQ(SetLuminance(80), 0);
  // The luminance travels as two bytes, low byte first, so 80 becomes {80, 0}. The check has to
  // precede the next send, which replaces the last message.
  EXPECT_EQ(LastMessage().arg, (Bytes{80, 0}));
  EXPECT_EQ(SwitchToNativeCS(), 0);
  EXPECT_EQ(LastMessage().arg, (Bytes{6}));
  EXPECT_EQ(app_->State().ActivePreset(), 6);
  Settle();

  // A mode answer that never comes leaves status 2: SERVICE_MODE.
  app_->NeverAnswer(TESMAR_MSG_CALIBRATION, 1, 1);
  ArmConfirmation(1);
  ASSERT_EQ(SendCmdArgtoTesmar(TESMAR_MSG_CALIBRATION, 1, nullptr), 0);
  UINT8 mode = 0;
  // The wait returns 0 although nothing came, so the return value does not reveal the timeout; the
  // mode stored through the pointer is all the caller gets.
  EXPECT_EQ(WaitForConfirmation(1, kTimeOutWaitS, &mode), 0);
  EXPECT_EQ(mode, SERVICE_MODE);
  Settle();
  // With an answer this time, the mode must come from the scaler and replace the SERVICE_MODE
  // still held in the variable.
  app_->SetCalibrationMode(FACTORY_MODE);
  ArmConfirmation(1);
  ASSERT_EQ(SendCmdArgtoTesmar(TESMAR_MSG_CALIBRATION, 1, nullptr), 0);
  EXPECT_EQ(WaitForConfirmation(1, kAnsweredWaitS, &mode), 0);
  EXPECT_EQ(mode, FACTORY_MODE);
}

TEST_F(CalibrationSimTest, PresetDetailsReachTheBrevikRecord) {
  StartReceiver();
  // Puts the record into its starting state first, so the values checked below come from this
  // exchange and not from an earlier test.
  IntializeBrevikcalXMLVariables();
  ColorSpacePresets ask{};
  ask.PresetNum = 2;
  ask.StoreIndex = 1;
  ArmConfirmation(13);
  ASSERT_EQ(SendCmdArgtoTesmar(TESMAR_MSG_CALIBRATION, 13, &ask), 0);
  EXPECT_EQ(GetResponsefromTesmar(13, kAnsweredWaitS), 0);
  EXPECT_EQ(sBrevikCalXmlData.PresetNum, 2);
  // The length is bounded at 15 because a name that fills its field need not be followed by a
  // terminator.
  EXPECT_EQ(std::string(sBrevikCalXmlData.PresetName, strnlen(sBrevikCalXmlData.PresetName, 15)), "Adobe RGB");
  PrimaryDetails t;
  std::memcpy(&t, &sBrevikCalXmlData.TargetPrimaries, sizeof t);
  // 0.71 is the y coordinate of that colour space's green primary, so the check also shows that
  // the primaries arrive in the right order.
  EXPECT_NEAR(t.Green.y, 0.71, 1e-9);
  EXPECT_GT(t.Gamma, 1.0f);
}

// The download job's side of the hand-shake, as the download loop runs it:
// wait for a packet (5 s), acknowledge 1 when one came and 0 when none did,
// until the scaler reports the preset sent.
int RunDownload(UINT8 preset, std::vector<std::vector<uint8_t>>* packets, tesmarsim::TesmarApp* app) {
  // Set before the start command: a DOWNLOAD_COMPLETED left from an earlier run would end the loop
  // on its first round.
  SetEngineCalibrationStatus(CALIB_DOWNLOAD_INPROGRESS);
  // Taken before the start command and given up only inside the wait, so a signaller that takes
  // this lock cannot notify before the loop is waiting.
  std::unique_lock<std::mutex> lock(gmLUTDownloadCondLock);
  ColorSpacePresets ask{};
  ask.PresetNum = preset;
  ask.StoreIndex = 1;
  if (SendCmdArgtoTesmar(TESMAR_MSG_CALIBRATION, CALIB_SUB_DOWNLOAD_START, &ask) != 0) return -1;
  constexpr int kRounds = 400;  // more than any table set needs
  size_t seen = 0;
  for (int round = 0; round < kRounds; ++round) {
    // The wait has no predicate and its result is ignored: a packet, the completion, the timeout
    // and a spurious wake-up all return here. The lines below find out which it was from the
    // status and the simulator's record of sent messages.
    CallbkConditionLUTDownload.wait_until(lock,
                                          platform::DeadlineAfter(std::chrono::seconds(LUT_DOWNLOAD_PACKET_WAIT_S)));
    // Checked before the acknowledge, so the completion itself is not answered with one.
    if (EngineCalibrationStatus() == DOWNLOAD_COMPLETED) break;
    size_t now = 0;
    // Counts from the start of the record and compares with the previous round. Messages whose
    // read failed are left out, since the daemon did not get them. The record must hold no such
    // message on entry, or the first round would acknowledge it.
    for (const tesmarsim::SentMessage& s : app->Sent())
      if (!s.readFailed && s.bytes[7] == 2 && s.bytes[8] == 5) ++now;
    // With 3 packets seen and 4 now, the answer is 1; if the next round still finds 4, it is 0.
    UINT8 ack = now > seen ? 1 : 0;
    seen = now;
    if (SendCmdArgtoTesmar(TESMAR_MSG_CALIBRATION, CALIB_SUB_PACKET_ACK, &ack) != 0) return -1;
  }
  // Copies from byte 9 on, past the header and the two bytes tested here, which is the form
  // ReceiveLutPacket is given later.
  for (const tesmarsim::SentMessage& s : app->Sent())
    if (!s.readFailed && s.bytes[7] == 2 && s.bytes[8] == 5) packets->emplace_back(s.bytes.begin() + 9, s.bytes.end());
  // Running out of rounds also ends here, and then counts as a failure.
  return EngineCalibrationStatus() == DOWNLOAD_COMPLETED ? 0 : -1;
}

TEST_F(CalibrationSimTest, LutDownloadPieceByPiece) {
  // Upload tables to preset 3, then download them again.
  static LutAndMatrix luts;
  std::memset(&luts, 0, sizeof luts);
  static uint16_t raw[LUT_COLORS][LUT_TABLE_SIZE];
  // The three colours get the exponents 1.8, 2.0 and 2.2, so swapped colours would show. Index 0
  // gives 0 and index 1023 gives 16383; for the second colour index 512 gives 4104.
  for (int type = 0; type < LUT_TYPES; ++type) {
    for (int c = 0; c < LUT_COLORS; ++c)
      for (int i = 0; i < LUT_TABLE_SIZE; ++i)
        raw[c][i] = static_cast<uint16_t>(std::lround(std::pow(i / 1023.0, 1.8 + 0.2 * c) * 16383));
    ASSERT_EQ(
        CompressOstrelLut(raw, luts.MainLuts[type], luts.SteepLuts[type], &luts.Params[type], &luts.HasSteep[type]), 0);
  }
  // The diagonal, where i is 0, 4 and 8, becomes 1000, 1004 and 1008, and the other places hold
  // their own index. All nine values differ, so a transposed or shifted matrix fails the
  // comparison.
  for (int i = 0; i < 9; ++i) luts.Matrix[i / 3][i % 3] = static_cast<uint16_t>(i % 4 == 0 ? 1000 + i : i);
  ColorSpacePresets preset{};
  preset.PresetNum = 3;
  preset.StoreIndex = 1;
  ASSERT_EQ(SendCalDataToTesmar(&preset, &luts), 0);
  // The download below reads these tables back, so going on without them would make its failures
  // misleading.
  ASSERT_TRUE(app_->LutLoaded(3));

  StartReceiver();
  // Set before the download begins. The lost piece makes a round find nothing new and acknowledge
  // 0, which the nacks check below relies on.
  app_->LutPieceFaultNext(tesmarsim::PieceFault::kDrop, 1);  // the first piece is lost once
  std::vector<std::vector<uint8_t>> packets;
  ASSERT_EQ(RunDownload(3, &packets, app_), 0);
  const tesmarsim::LutDownloadStats d = app_->Downloads();
  EXPECT_EQ(d.completed, 1);
  // A lower bound, because a slow round may add another negative acknowledge without anything
  // being wrong.
  EXPECT_GE(d.nacks, 1);
  EXPECT_EQ(static_cast<size_t>(d.acks), packets.size());
  // Stopped before the packets are replayed, because the replay fills the receive globals from
  // this thread and the receiver must not write them at the same time.
  StopReceiver();

  // Every piece fits a message with its checksum, and put back together the
  // daemon's way they give the uploaded tables.
  ResetLutReceiveState();
  for (const auto& p : packets) ReceiveLutPacket(p.data(), p.size());
  for (int c = 0; c < LUT_COLORS; ++c) {
    EXPECT_EQ(std::memcmp(PreLutValue[c], luts.MainLuts[PRE_TYPE][c], LUT_TABLE_SIZE), 0) << c;
    EXPECT_EQ(std::memcmp(PostLutValue[c], luts.MainLuts[POST_TYPE][c], LUT_TABLE_SIZE), 0) << c;
    // Steep tables exist only when the compression produced them, so both they and their start
    // parameter are compared under this condition.
    if (luts.HasSteep[PRE_TYPE]) {
      EXPECT_EQ(std::memcmp(PreSteepLutValue[c], luts.SteepLuts[PRE_TYPE][c], sizeof PreSteepLutValue[c]), 0) << c;
    }
  }
  // MatrixData is flat and ordered row by row: index 5 is row 1, column 2.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(MatrixData[i], static_cast<int16_t>(luts.Matrix[i / 3][i % 3]));
  if (luts.HasSteep[PRE_TYPE]) {
    EXPECT_EQ(sParams[PRE_TYPE].Start, luts.Params[PRE_TYPE].Start);
  }
}

}  // namespace
