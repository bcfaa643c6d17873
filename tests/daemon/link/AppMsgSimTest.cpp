// Application messages and the reply wait, through the real socket bus and the
// simulated scaler application: every argument layout with its Length, the 50
// tries, the waits (answer, silence, refusal, a deadline extended while the
// receiver is busy, an early answer), OSD confirmations, sleep control and the
// start-up reads into the settings database and the clock thread they start.
#include <sqlite3.h>

#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "MIVArCalibration.h"
#include "MIVArDBHandler.h"
#include "MIVArEngine.h"
#include "MIVArErrStatus.h"
#include "MIVArLUTHandler.h"
#include "SimAppFixture.h"
#include "platform/clock.h"

namespace {

using namespace simapp;

// Copies the object as it lies in memory, in the machine's byte order and with whatever padding
// the type has, so an expected argument can be written as the struct that was passed to the send
// call.
template <class T>
Bytes BytesOf(const T& v) {
  const auto* p = reinterpret_cast<const uint8_t*>(&v);
  return Bytes(p, p + sizeof v);
}

// One send call and the frame it must produce. The length column is the value of byte 0 and is
// kept apart from bytes because the two do not differ by the same amount in every row.
struct LayoutCase {
  const char* name;
  std::function<int()> send;
  size_t bytes;     // bytes on the wire inside the frame
  uint8_t length;   // byte 0
  uint8_t cmdId;    // byte 2
  uint8_t module;   // byte 3
  Bytes argPrefix;  // what the argument must start with
};

TEST_F(SimAppTest, ArgumentLayoutsAndLengths) {
  // The arguments are static so that the captureless lambdas in the table can name them; ordinary
  // locals would need a capture.
  static UINT8 one = 1;
  // 300 is 0x012C, so the rows that send it expect the bytes 0x2C, 0x01: low byte first.
  static INT16 lum = 300;
  static UINT32 word = 0x01020304;
  static ColorSet patch{10, 20, 30, 0.25f, 0.5f, 0.75f};
  static ColorSpacePresets preset{};
  preset.PresetNum = 3;
  preset.StoreIndex = 4;
  preset.RedXY = {640, 330};
  static SendPresetDetails details{2, 5, "Mine"};
  static LUTData lut{};
  lut.Header = 0x48;
  lut.PacketNum = 7;
  static LUTSteepData steep{};
  steep.Header = 0x88;
  static LUTMatrix matrix{};
  matrix.Header = 0xF0;
  matrix.Data[0] = 1024;
  static WebCmd set{};
  set.SequenceNo = 9;
  set.Count = 1;
  set.GroupId = 8;
  set.sRegdetails[0].Register = 120;
  set.sRegdetails[0].RegisterValue.Value = 2;
  static IPDetails ip{{127, 0, 10, 2}, {0x02, 0, 0, 0, 0, 0x42}};
  static MivarSelfTestAndMAC selftest{0, 1, 1, 1, 1, 1};
  static char six[] = "V1.2.3";
  static char ten[] = "2026-12-15";
  static FWVersion version{2, 3, "abc"};

  const Bytes presetHead{3, 4};
  // Byte 0 is normally the byte count plus 1, as in 5 for the 4-byte short form. Three rows have
  // it at the count plus 2: firmware 21 (10 and 12), the IP details (14 and 16) and the OSD
  // version (16 and 18). Byte 3 is not always the module passed in: 42, 43 and 44 go out as 4, the
  // self-test's 5 goes out as 0, and so do the OSD modules.
  const LayoutCase cases[] = {
      {"short form", [] { return SendCmdArgtoTesmar(7, 0, nullptr); }, 4, 5, 7, 0, {}},
      {"firmware 21: 6 bytes, Length 12", [] { return SendCmdArgtoTesmar(1, 21, six); }, 10, 12, 1, 21, {'V', '1'}},
      {"firmware other: 1 byte", [] { return SendCmdArgtoTesmar(1, 4, &one); }, 5, 6, 1, 4, {1}},
      {"patch: colours only", [] { return SendCmdArgtoTesmar(2, 2, &patch); }, 7, 8, 2, 2, {10, 20, 30}},
      {"PC patch", [] { return SendCmdArgtoTesmar(2, 14, &patch); }, 7, 8, 2, 14, {10, 20, 30}},
      {"preset head 3", [] { return SendCmdArgtoTesmar(2, 3, &preset); }, 6, 7, 2, 3, presetHead},
      {"preset head 5", [] { return SendCmdArgtoTesmar(2, 5, &preset); }, 6, 7, 2, 5, presetHead},
      {"preset head 13", [] { return SendCmdArgtoTesmar(2, 13, &preset); }, 6, 7, 2, 13, presetHead},
      {"packet acknowledge", [] { return SendCmdArgtoTesmar(2, 6, &one); }, 5, 6, 2, 6, {1}},
      {"luminance set point", [] { return SendCmdArgtoTesmar(2, 10, &lum); }, 6, 7, 2, 10, {0x2C, 0x01}},
      {"whole preset", [] { return SendCmdArgtoTesmar(2, 11, &preset); }, 59, 60, 2, 11, BytesOf(preset)},
      {"preset details", [] { return SendCmdArgtoTesmar(2, 12, &details); }, 21, 22, 2, 12, BytesOf(details)},
      {"luminance step", [] { return SendCmdArgtoTesmar(2, 17, &word); }, 8, 9, 2, 17, {4, 3, 2, 1}},
      {"offset start", [] { return SendCmdArgtoTesmar(2, 18, &word); }, 8, 9, 2, 18, {4, 3, 2, 1}},
      {"full drive", [] { return SendCmdArgtoTesmar(2, 19, &one); }, 5, 6, 2, 19, {1}},
      {"native maximum", [] { return SendCmdArgtoTesmar(2, 20, &lum); }, 6, 7, 2, 20, {0x2C, 0x01}},
      {"LUT packet as 4", [] { return SendCmdArgtoTesmar(2, 42, &lut); }, 105, 106, 2, 4, BytesOf(lut)},
      {"steep packet as 4", [] { return SendCmdArgtoTesmar(2, 43, &steep); }, 111, 112, 2, 4, BytesOf(steep)},
      {"matrix packet as 4", [] { return SendCmdArgtoTesmar(2, 44, &matrix); }, 23, 24, 2, 4, BytesOf(matrix)},
      {"switch preset: 1 byte", [] { return SendCmdArgtoTesmar(2, 9, &preset); }, 5, 6, 2, 9, {3}},
      {"register set", [] { return SendCmdArgtoTesmar(6, 0, &set); }, 35, 36, 6, 9, {}},
      {"IP details, Length 16", [] { return SendCmdArgtoTesmar(12, 0, &ip); }, 14, 16, 12, 0, BytesOf(ip)},
      {"self-test results, module 0", [] { return SendCmdArgtoTesmar(13, 5, &selftest); }, 10, 11, 13, 0,
       BytesOf(selftest)},
      {"ignore sleep", [] { return SendCmdArgtoTesmar(3, 1, &one); }, 5, 6, 3, 1, {1}},
      {"OSD version",
       [] { return GprobeShowTesmarOSD(1, 9, &version); },
       16,
       18,
       1,
       0,
       {2, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'}},
      {"OSD version date", [] { return GprobeShowTesmarOSD(1, 21, six); }, 11, 12, 1, 0, {'V', '1', '.', '2'}},
      {"OSD version text", [] { return GprobeShowTesmarOSD(1, 24, &version); }, 11, 12, 1, 0, {'a', 'b', 'c'}},
      {"OSD release date", [] { return GprobeShowTesmarOSD(1, 26, ten); }, 15, 16, 1, 0, {'2', '0', '2', '6'}},
      {"OSD calibration ignores its argument", [] { return GprobeShowTesmarOSD(2, 19, &patch); }, 5, 6, 2, 0, {}},
      {"OSD certificate", [] { return GprobeShowTesmarOSD(11, 1, nullptr); }, 5, 6, 11, 0, {}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The count before the call shows that each send puts exactly one message on the wire; a
    // silent second try would make it two.
    const size_t before = app_->Messages().size();
    ASSERT_EQ(c.send(), 0);
    const std::vector<tesmarsim::AppMessage> all = app_->Messages();
    ASSERT_EQ(all.size(), before + 1);
    const tesmarsim::AppMessage& m = all.back();
    EXPECT_EQ(m.bytes.size(), c.bytes);
    EXPECT_EQ(m.length, c.length);
    EXPECT_TRUE(m.lengthOk);
    EXPECT_EQ(m.bytes[1], 0xFF);
    EXPECT_EQ(m.bytes[2], c.cmdId);
    EXPECT_EQ(m.bytes[3], c.module);
    const Bytes& arg = m.arg;
    // This has to stop the test when it fails, because the range built below would otherwise run
    // past the end of arg. An empty prefix passes for an argument of any size.
    ASSERT_GE(arg.size(), c.argPrefix.size());
    EXPECT_EQ(Bytes(arg.begin(), arg.begin() + static_cast<long>(c.argPrefix.size())), c.argPrefix);
  }
  // The register set carries the whole WebCmd and one zero byte.
  tesmarsim::AppMessage setMsg;
  for (const tesmarsim::AppMessage& m : app_->Messages())
    if (m.cmdId == 6) setMsg = m;
  // The WebCmd starts at byte 3 of the frame, which is why the table expects 9, the SequenceNo, in
  // the module column. Three bytes of head, 31 of WebCmd (3 single bytes and four entries of 7)
  // and the zero byte make the 35 in the table.
  Bytes expected = BytesOf(set);
  expected.push_back(0);
  EXPECT_EQ(setMsg.arg, expected);
  // The simulated application has also carried the set out: group 8, register 120 now holds the 2
  // that was sent.
  EXPECT_EQ(app_->Register(8, 120), 2);
}

// Pins the limit on tries from both sides: with 49 refusals the 50th try is taken and the call
// returns 0; with 50 refusals the call gives up with -1 and there is no 51st message.
TEST_F(SimAppTest, FortyNineRefusalsThenTaken) {
  app_->NackNext(49);
  EXPECT_EQ(SendCmdArgtoTesmar(7, 1, nullptr), 0);
  std::vector<tesmarsim::AppMessage> m = app_->Messages();
  ASSERT_EQ(m.size(), 50u);
  for (size_t i = 0; i < 49; ++i) EXPECT_EQ(m[i].ack, tesmarsim::kAckRefused);
  EXPECT_EQ(m[49].ack, tesmarsim::kAckTaken);

  app_->ClearRecords();
  app_->NackNext(50);
  EXPECT_EQ(SendCmdArgtoTesmar(7, 1, nullptr), -1);
  EXPECT_EQ(app_->Messages().size(), 50u);

  // A refused LUT packet acknowledge goes again with its byte set to 0.
  app_->ClearRecords();
  app_->NackNext(1);
  UINT8 received = 1;
  EXPECT_EQ(SendCmdArgtoTesmar(2, 6, &received), 0);
  m = app_->Messages();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].arg, Bytes{1});
  EXPECT_EQ(m[1].arg, Bytes{0});
}

// A set with the single entry register 121 of group 8. Callers pass a different value each time,
// so the value reported back tells which set an answer belongs to.
WebCmd BezelSet(int value) {
  WebCmd w{};
  w.SequenceNo = 3;
  w.Count = 1;
  w.GroupId = 8;
  w.sRegdetails[0].Register = 121;
  w.sRegdetails[0].RegisterValue.Value = static_cast<int16_t>(value);
  return w;
}

// What the simulated application is told to do with the next set, and what the wait must then
// return and leave in gResponseStatus.
struct WaitCase {
  const char* name;
  std::function<void(tesmarsim::TesmarApp&)> inject;
  int result;
  UINT8 status;
  int waitS;
  bool late = false;  // the answer is held until the wait has ended
};

TEST_F(SimAppTest, RegisterSetWaits) {
  StartReceiver();
  // Result and status are separate: a refusal with 1 and a missing answer both return IGNORE and
  // are told apart only by the status, while a refusal with 5 returns -1.
  const WaitCase cases[] = {
      {"taken", [](tesmarsim::TesmarApp&) {}, 0, 0, kAnsweredWaitS},
      {"refused with 1", [](tesmarsim::TesmarApp& a) { a.RefuseSetsNext(1, 1); }, IGNORE, 1, kAnsweredWaitS},
      {"refused with 5", [](tesmarsim::TesmarApp& a) { a.RefuseSetsNext(1, 5); }, -1, 5, kAnsweredWaitS},
      {"silence", [](tesmarsim::TesmarApp& a) { a.SilenceNext(1); }, IGNORE, TESMAR_STATUS_NO_ANSWER, kTimeOutWaitS},
      {"answer after the time-out", [](tesmarsim::TesmarApp& a) { a.HoldAnswersNext(1); }, IGNORE,
       TESMAR_STATUS_NO_ANSWER, kTimeOutWaitS, true},
  };
  // Incremented before each set, so the cases send 41, 42 and so on, and no case can pass on a
  // value left by the one before.
  int value = 40;
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The injection applies to the next set or answer, so it has to come before the send.
    c.inject(*app_);
    WebCmd w = BezelSet(++value);
    // Arming comes before the send because the receiver thread may hand over the answer before
    // this thread gets to the wait.
    ArmConfirmation(TESMAR_MSG_REGISTER_SET);
    ASSERT_EQ(SendCmdArgtoTesmar(TESMAR_MSG_REGISTER_SET, 0, &w), 0);
    EXPECT_EQ(GetResponsefromTesmar(TESMAR_MSG_REGISTER_SET, c.waitS), c.result);
    EXPECT_EQ(gResponseStatus, c.status);
    if (c.status == 0) {
      EXPECT_EQ(TesmarResponseValue, value);
      EXPECT_EQ(app_->Register(8, 121), value);
    }
    if (c.late) {
      // One held answer proves that the application did reply and that the wait ended without it.
      // It is released only now, when no wait is left to take it.
      EXPECT_EQ(app_->Held(), 1u);
      app_->ReleaseHeld();
    }
    Settle();  // a late answer must not reach the next case
  }
}

TEST_F(SimAppTest, DeadlineExtendedWhileTheReceiverIsBusy) {
  // The receiver is "processing": the 1 s wait must run on past several of its
  // time-outs until the answer, held back meanwhile, is handed over.
  ProcessingTesmarCmd = 1;
  // The receiver thread is not started in this test, so the busy flag stays as set here and the
  // answer is handed over only when the test calls Dispatch.
  app_->HoldAnswersNext(1);
  WebCmd w = BezelSet(77);
  ArmConfirmation(TESMAR_MSG_REGISTER_SET);
  ASSERT_EQ(SendCmdArgtoTesmar(TESMAR_MSG_REGISTER_SET, 0, &w), 0);
  // The wait needs a thread of its own, since this one has to release the answer while the wait is
  // still running.
  auto wait = std::async(std::launch::async, [] { return WaitForConfirmation(TESMAR_MSG_REGISTER_SET, 1); });
  // Declared after the future: on an early return the wait can end before the
  // future's destructor joins it.
  struct NotBusyAtExit {
    ~NotBusyAtExit() { ProcessingTesmarCmd = 0; }
  } notBusyAtExit;
  // Three times the length of the wait has passed and it is still running, which it could not be
  // without the extension.
  EXPECT_EQ(wait.wait_for(3 * platform::Scaled(1s)), std::future_status::timeout);
  app_->ReleaseHeld();
  EXPECT_EQ(Dispatch(), 0);
  // Checked before get, which would block for as long as the wait does.
  ASSERT_EQ(wait.wait_for(kSettle), std::future_status::ready);
  EXPECT_EQ(wait.get(), 0);
  EXPECT_EQ(gResponseStatus, 0);
  EXPECT_EQ(TesmarResponseValue, 77);
  ProcessingTesmarCmd = 0;

  // Not processing: the same wait ends at its time-out with status 2.
  app_->SilenceNext(1);
  w = BezelSet(78);
  ArmConfirmation(TESMAR_MSG_REGISTER_SET);
  ASSERT_EQ(SendCmdArgtoTesmar(TESMAR_MSG_REGISTER_SET, 0, &w), 0);
  const auto t0 = std::chrono::steady_clock::now();
  // The return value is 0 here too; only the status tells a time-out from an answer. The elapsed
  // time is checked against four fifths of the scaled second, which leaves a margin for timer
  // inaccuracy.
  EXPECT_EQ(WaitForConfirmation(TESMAR_MSG_REGISTER_SET, 1), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, platform::Scaled(1s) * 4 / 5);
  EXPECT_EQ(gResponseStatus, TESMAR_STATUS_NO_ANSWER);
}

TEST_F(SimAppTest, AnswerBeforeTheWaitIsNotLost) {
  StartReceiver();
  WebCmd w = BezelSet(55);
  ArmConfirmation(TESMAR_MSG_REGISTER_SET);
  ASSERT_EQ(SendCmdArgtoTesmar(TESMAR_MSG_REGISTER_SET, 0, &w), 0);
  // The receiver has read and handed over the answer before anyone waits.
  Drain();
  ASSERT_TRUE(Eventually([] {
    // The receiver thread sets the predicate, so it is read under the mutex that goes with it.
    std::lock_guard<std::mutex> lock(gmTesmarResponseCondLock);
    return gCondPredicate == 1;
  }));
  EXPECT_EQ(GetResponsefromTesmar(TESMAR_MSG_REGISTER_SET, kAnsweredWaitS), 0);
  EXPECT_EQ(gResponseStatus, 0);
  EXPECT_EQ(TesmarResponseValue, 55);
}

TEST_F(SimAppTest, OsdConfirmations) {
  StartReceiver();
  // The scripted answers cover the three kinds of result: 0 is confirmed, 1 gives IGNORE and 9
  // gives -1. (2, 24) has no script, so its wait runs out. It has to stay last in the table,
  // because the status check after the loop sees what the last case left.
  app_->ScriptOsd(2, 19, {0});
  app_->ScriptOsd(11, 1, {1}, 300);
  app_->ScriptOsd(1, 1, {9});
  struct {
    UINT8 module, id;
    int result;
    int waitS;
  } const cases[] = {{2, 19, 0, kAnsweredWaitS},
                     {11, 1, IGNORE, kAnsweredWaitS},
                     {1, 1, -1, kAnsweredWaitS},
                     {2, 24, IGNORE, kTimeOutWaitS}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.module) + "/" + std::to_string(c.id));
    EXPECT_EQ(SendOSDForConfirmation(c.module, c.id, nullptr, c.waitS), c.result);
    Settle();  // (11, 1)'s answer carries id 1: it must not count for (1, 1)
  }
  EXPECT_EQ(gResponseStatus, TESMAR_STATUS_NO_ANSWER);  // the unscripted one timed out
}

TEST_F(SimAppTest, SleepControl) {
  EXPECT_EQ(SendIgnoreSleepMsgToTesmar(0), 0);
  tesmarsim::SleepControl s = app_->Sleep();
  EXPECT_EQ(s.ignoreSleep, 0);
  EXPECT_EQ(s.wakes, 0);
  // Ignore: wake first (refused twice), then ignore sleep.
  app_->NackNext(2);
  EXPECT_EQ(SendIgnoreSleepMsgToTesmar(1), 0);
  s = app_->Sleep();
  EXPECT_EQ(s.wakes, 1);
  EXPECT_EQ(s.ignoreSleep, 1);
  std::vector<tesmarsim::AppMessage> m = app_->Messages();
  // One message from the first call, three tries of the wake (two refused, one taken) and one
  // ignore-sleep message. Only the wake that was taken counts in wakes.
  ASSERT_EQ(m.size(), 5u);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(m[i].bytes, (Bytes{5, 0xFF, 3, 0}));
  EXPECT_EQ(m[4].bytes, (Bytes{6, 0xFF, 3, 1, 1}));
  // A value other than 0 and 1 comes straight back as the result.
  EXPECT_EQ(SendIgnoreSleepMsgToTesmar(7), 7);
  // A pending sleep: the next exchange wakes the scaler first.
  PendingSleep = 1;
  WakeTesmarIfPending();
  EXPECT_EQ(PendingSleep, 0);
  EXPECT_EQ(app_->Sleep().wakes, 2);
  // The flag was cleared by the first call, so a second call wakes nothing and the count stays at
  // 2.
  WakeTesmarIfPending();
  EXPECT_EQ(app_->Sleep().wakes, 2);
}

// Counts over a read-only connection of its own. The result is -1 when the database cannot be
// opened or the query fails, so a missing table is not mistaken for an empty one. The table name
// is joined into the text because SQL cannot bind an identifier; pass literals only.
int CountRows(const std::string& db, const char* table) {
  sqlite3* h = nullptr;
  int n = -1;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(h, 5000);  // the receiver may be writing
    sqlite3_stmt* st = nullptr;
    const std::string q = std::string("SELECT COUNT(*) FROM ") + table;
    if (sqlite3_prepare_v2(h, q.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
  }
  // Outside the if because SQLite usually hands out a handle even when the open fails, and that
  // handle has to be closed too.
  sqlite3_close(h);
  return n;
}

TEST_F(SimAppTest, StartUpReadsFillTheSettingsDatabase) {
  ASSERT_EQ(CreateWebDB(), 0);
  ASSERT_EQ(CreateStatusDB(), 0);
  ASSERT_EQ(CreateColorSpaceParamDB(), 0);
  // ReadTesmarConfiguration leaves this flag at 1, so it is reset in case another test ran that
  // earlier in the same process.
  CreateDB = 0;
  StartReceiver();
  EXPECT_EQ(ReadManagementDatafromTesmar(), 0);
  EXPECT_EQ(ReadTestPatternfromTesmar(), 0);
  EXPECT_EQ(ReadColorSpaceParam(), 0);
  // The rows are written as the receiver handles the answers, so the counts are taken only once it
  // has settled.
  Settle();
  const std::string db = root_->At("/home/divudazorivEdo/tmpfs/mivarsettings.db");
  EXPECT_EQ(CountRows(db, "monitorsettings"), 108);
  EXPECT_EQ(CountRows(db, "colorspacedetails"), 7);
  char text[64] = {};
  ASSERT_EQ(RetrieveMivarSettingsDB(121, 8, text, sizeof text), 0);
  EXPECT_STREQ(text, "50");
  ASSERT_EQ(RetrieveMivarSettingsDB(133, 9, text, sizeof text), 0);
  EXPECT_STREQ(text, "MV24A00042");
  ASSERT_EQ(RetrieveColorspaceName(5, text, sizeof text), 0);
  EXPECT_STREQ(text, "DCI-P3");
  // One request per group and preset, each answered once.
  int groupRequests = 0;
  for (const tesmarsim::AppMessage& m : app_->Messages()) groupRequests += m.cmdId == 7;
  // 19 requests for the three reads together; a request sent a second time would raise the count.
  EXPECT_EQ(groupRequests, 11 + 1 + 7);
}

// The clock thread is the engine's: ReadTesmarConfiguration starts it through
// the hook the daemon's start-up installs, once, after the last group read and
// before the configuration message (12, 0).
tesmarsim::TesmarApp* gClockApp = nullptr;
std::vector<size_t> gClockStartedAfter;  // messages the scaler had when the clock was started
// The hook takes no arguments, so it finds the application through gClockApp. Messages are indexed
// from 0, so the count stored here is also the index of the next message to be sent.
void RecordClockStart() { gClockStartedAfter.push_back(gClockApp->Messages().size()); }

class StartUpConfigurationTest : public SimAppTest {
 protected:
  void SetUp() override {
    SimAppTest::SetUp();
    // A fatal failure inside CreateStores returns only from that function; the macro makes SetUp
    // stop as well, before the receiver is started.
    ASSERT_NO_FATAL_FAILURE(CreateStores());
    gClockApp = app_;
    gClockStartedAfter.clear();
    StartReceiver();
  }
  void TearDown() override {
    // The hook goes first, because it dereferences gClockApp, which is cleared below. Removing it
    // also gives the test without a hook its starting point, whatever order the tests run in.
    MivarSetClockThreadHook(nullptr);
    CreateDB = 0;
    gClockApp = nullptr;
    SimAppTest::TearDown();
  }
  // Index of the first message (cmdId, module); the message count when none.
  size_t First(uint8_t cmdId, uint8_t module) {
    const std::vector<tesmarsim::AppMessage> m = app_->Messages();
    // OSD messages are passed over because they go out with module 0 and could be taken for an
    // application message with the same cmdId.
    for (size_t i = 0; i < m.size(); ++i)
      if (!m[i].osd && m[i].cmdId == cmdId && m[i].module == module) return i;
    return m.size();
  }
  // Counts the indexes below end, without end itself. An end past the last message is harmless, so
  // the count that First returns for a missing message may be passed in.
  size_t GroupRequestsBefore(size_t end) {
    const std::vector<tesmarsim::AppMessage> m = app_->Messages();
    size_t n = 0;
    for (size_t i = 0; i < end && i < m.size(); ++i) n += !m[i].osd && m[i].cmdId == TESMAR_MSG_GROUP_REQUEST;
    return n;
  }
};

TEST_F(StartUpConfigurationTest, StartsTheClockAfterTheReadsAndBeforeTheConfiguration) {
  MivarSetClockThreadHook(RecordClockStart);
  EXPECT_EQ(ReadTesmarConfiguration(), 0);
  Settle();
  const size_t configuration = First(12, 0);
  // First returns the message count when nothing matches, so this comparison is the test that the
  // message exists, and the index arithmetic below depends on it.
  ASSERT_LT(configuration, app_->Messages().size()) << "(12, 0) not sent";
  EXPECT_EQ(First(13, 1), configuration + 1) << "(13, 1) right after (12, 0)";
  ASSERT_EQ(gClockStartedAfter.size(), 1u) << "the clock thread is started once";
  // With n messages sent before the clock started, the next one has index n; equality therefore
  // means that nothing was sent between the clock's start and (12, 0).
  EXPECT_EQ(gClockStartedAfter[0], configuration) << "started right before (12, 0)";
  EXPECT_EQ(GroupRequestsBefore(gClockStartedAfter[0]), 11u + 1 + 7) << "every group read before the clock";
  EXPECT_EQ(CreateDB, 1);
}

TEST_F(StartUpConfigurationTest, WithoutAClockHookSaysSoAndGoesOn) {
  testing::internal::CaptureStdout();
  const int rc = ReadTesmarConfiguration();
  // The capture is ended before the first check, since GoogleTest prints failures to the same
  // standard output.
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 0);
  Settle();
  EXPECT_NE(out.find("MIVArApp: the start-up reads found no clock thread hook installed: the 15-minute clock "
                     "thread is not started\n"),
            std::string::npos)
      << out;
  EXPECT_TRUE(gClockStartedAfter.empty());
  // Together with the next check this shows that both messages were sent: a missing one would have
  // the message count as its index.
  EXPECT_LT(First(12, 0), First(13, 1));
  EXPECT_LT(First(13, 1), app_->Messages().size()) << "(13, 1) not sent";
  EXPECT_EQ(CreateDB, 1);
}

}  // namespace

namespace {

// One daemon wait at a time: a second thread's arming waits until the armed
// wait has ended, so the answer it awaits can never be taken by the other
// wait, nor the other's by it.
TEST(ReplySlot, ASecondThreadArmsOnlyOnceTheArmedWaitHasEnded) {
  // There is no simulated application here; the test arms the waits and plays the receiver itself
  // through the Notify calls.
  ArmCalibrationAnswer(CALIB_SUB_PRESET_DETAILS);
  auto second = std::async(std::launch::async, [] {
    ArmConfirmationFrom(TESMAR_MSG_REGISTER_SET, TESMAR_MSG_REGISTER_SET);
    // A value that neither answer carries, so a status the wait never wrote would show. Each
    // thread passes its own variable, which keeps the two results apart.
    UINT8 status = 0xAA;
    WaitForConfirmation(TESMAR_MSG_REGISTER_SET, 30, &status);
    return status;
  });
  EXPECT_EQ(second.wait_for(platform::Scaled(200ms)), std::future_status::timeout) << "armed over the first wait";
  EXPECT_FALSE(NotifyTesmarAnswer(TESMAR_MSG_REGISTER_SET, TESMAR_ANY_GROUP, 0)) << "a set's answer, nobody's yet";
  ASSERT_TRUE(NotifyTesmarAnswerFrom(TESMAR_MSG_CALIBRATION, CALIB_SUB_PRESET_DETAILS, CALIB_SUB_PRESET_DETAILS, 0));
  UINT8 status = 0xAA;
  // The answer is already there, so this returns without waiting; it is the end of this wait that
  // lets the second thread arm.
  ASSERT_EQ(WaitForConfirmation(CALIB_SUB_PRESET_DETAILS, 5, &status), 0);
  EXPECT_EQ(status, 0);
  // The first wait is over: the second arms, and its own answer ends it.
  const auto end = std::chrono::steady_clock::now() + 10s;
  bool handed = false;
  // The second thread arms at a moment this one cannot see, so the answer is offered again every
  // millisecond until a wait takes it, for at most 10 seconds. The loop stops at the first
  // success, so the answer is handed over once.
  while (!(handed = NotifyTesmarAnswer(TESMAR_MSG_REGISTER_SET, TESMAR_ANY_GROUP, 5)) &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(handed) << "the second wait never armed";
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(second.get(), 5);
}

}  // namespace
