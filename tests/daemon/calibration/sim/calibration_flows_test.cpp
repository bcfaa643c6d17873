// The calibration job against the simulated monitor, in process over the real
// bus with the receiver thread running, through the job thread's handler: the
// scaler's mode, the enabled flag, the requester, the request kind, the
// BrevikCal file's verdict, the instrument and the user's answers on the OSD
// decide the OSDs shown, the replies sent and the calibration states written.
// The procedures are scripted (their accuracy is tested on their own); the
// LUT jobs are the real ones.
#include <sys/ipc.h>
#include <sys/msg.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MIVArBrevikCal.h"
#include "MIVArCalibPeers.h"
#include "MIVArCalibration.h"
#include "MIVArCalibrationFlows.h"
#include "MIVArDBHandler.h"
#include "MIVArEngineRecords.h"
#include "MIVArErrStatus.h"
#include "MIVArFlash.h"
#include "MIVArLUTHandler.h"
#include "MIVArLUTJobs.h"
#include "MIVArLUTReceive.h"
#include "MIVArRegisterModel.h"
#include "MIVArUSBDetect.h"
#include "MIVArUSBJobs.h"
#include "MIVArWebDatabase.h"
#include "SimAppFixture.h"
#include "TesmarRxHandler.h"
#include "daemon/base/MIVArMsgQueueHandler.h"

namespace {

using namespace simapp;

// One number serves as the USB port, the bus StickBus reports and the digit ending the stick's
// mount directory, so the three cannot drift apart.
constexpr int kBus = 4;
constexpr int kNoAnswer = -1;  // the scaler does not answer the mode query

// ---- Scripted procedures and the state trail (the job thread writes them) ----

std::mutex gLock;
// Taken from the front by whichever procedure runs next. An empty queue counts as success, so a
// case lists results only as far as its last failure. gLock guards this and the records below.
std::deque<int> gResults;            // results of the procedure calls, in order (then 0)
std::vector<std::string> gCalls;     // procedures called
std::vector<int> gTrail;             // calibration states written
// Keys count from 1, because Observe raises gConfirmations before it looks here. Key 2 is thus the
// second time the job waits for the user, not the second answer.
std::map<int, Bytes> gLaterAnswers;  // the user's answer sent once confirmation k has started
int gConfirmations = 0;
// Run sets this per case. The count is at least 1 when compared, so 0 can never match.
int gRemoveInstrumentAt = 0;  // the instrument goes at confirmation k (0: never)
int gRemoveStickAt = 0;       // the stick in use is pulled at confirmation k (0: never)
// Observe sends through this pointer, so it must be set while the observer is installed and
// cleared only after the hooks are reset.
tesmarsim::TesmarApp* gApp = nullptr;

// Shared body of the four scripted procedures: it notes the name, then hands out the next result.
// The call is recorded before the empty check, so a run without scripted results still shows up in
// gCalls.
int Procedure(const char* name) {
  std::lock_guard<std::mutex> lock(gLock);
  gCalls.push_back(name);
  if (gResults.empty()) return 0;
  const int r = gResults.front();
  gResults.pop_front();
  return r;
}
int Factory() { return Procedure("factory"); }
int Brevik() { return Procedure("brevik"); }
int Standard() { return Procedure("standard"); }
int ThirdParty() { return Procedure("third party"); }

// Each later answer goes out once the dialogue waits again, so it cannot be
// taken for an answer of the run before.
void Observe(int state) {
  // Held until the function returns, also across the removal and the send below. The mutex is not
  // recursive, so nothing called here may write a calibration state or run a procedure on this
  // same thread.
  std::lock_guard<std::mutex> lock(gLock);
  // Recorded before the filter below and without merging repeats, which is why an upload's trail
  // can read {S, S, R}.
  gTrail.push_back(state);
  if (state != CALIB_USER_CONFIRMATION) return;
  ++gConfirmations;
  // Only a flag changes here, and the dialogue notices it while waiting. The prompt is therefore
  // already on screen, and the cases expect the prompt first and CALIB_OSD_DEVICE_REMOVED second.
  if (gConfirmations == gRemoveInstrumentAt) sCalibrationInfo.ColorimeterFound = 0;
  // The removal is handled right here, inside the state write and before the prompt goes out. The
  // expected order is therefore reversed against a lost instrument: CALIB_OSD_DEVICE_REMOVED
  // first, then the prompt.
  if (gConfirmations == gRemoveStickAt) HandleUSBRemoveBus(kBus);
  // Looked up with find, so a confirmation without an entry sends nothing and the job waits for a
  // scripted OSD answer instead.
  auto it = gLaterAnswers.find(gConfirmations);
  if (it != gLaterAnswers.end()) gApp->SendMessage(TESMAR_MSG_CALIBRATION, 0, it->second, 0);
}

int StickBus() { return kBus; }
int NoStick() { return -1; }
int NoSync() { return 0; }
// A stick slow to flush: done once the user's answer is in.
int SyncUntilAnswered() {
  // The wait is bounded, so a lost answer cannot hang the test. A timeout also returns 0 and shows
  // only through the case's expected OSDs and trail.
  const auto end = std::chrono::steady_clock::now() + kSettle;
  while (std::chrono::steady_clock::now() < end) {
    {
      // Taken anew for each poll and released before the sleep, so the thread that stores the
      // user's response can get in between.
      std::lock_guard<std::mutex> lock(gmTesmarResponseCondLock);
      if (CalibUserResponse != 0) return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}

// Differs from kExternalTarget only in the external attribute, which decides whether the job asks
// for the colorimeter or offers the external measurements.
const char* kTarget =
    R"(<target_primaries rx="0.64" ry="0.33" gx="0.3" gy="0.6" bx="0.15" by="0.06" wx="0.3127" wy="0.329" wY="120" external="false"/>)";
// The upper-case TRUE is deliberate input: the cases using it must reach the external prompt, so
// the attribute's value has to be accepted in this spelling.
const char* kExternalTarget =
    R"(<target_primaries rx="0.64" ry="0.33" gx="0.3" gy="0.6" bx="0.15" by="0.06" wx="0.3127" wy="0.329" wY="120" external="TRUE"/>)";
const char* kPreset = R"(<preset num="1" name="Soft Proof" store="user"/>)";
const char* kGamma = R"(<gamma value="2.2"/>)";
const char* kExternal =
    R"(<external_primaries rx="0.65" ry="0.33" gx="0.29" gy="0.61" bx="0.15" by="0.05" wx="0.31" wy="0.33"/>)";

std::string Doc(const std::string& body) { return "<?xml version=\"1.0\"?>\n<brevikcal>" + body + "</brevikcal>\n"; }
// FlowCase keeps pointers to these documents, so they live at namespace scope and outlast every
// case table.
const std::string kColorimeterFile = Doc(std::string(kTarget) + kPreset + kGamma);
// Carries no gamma and is still accepted, while the same omission gets kInvalidFile refused: with
// external primaries the gamma is not required.
const std::string kThirdPartyFile = Doc(std::string(kExternalTarget) + kPreset + kExternal);
const std::string kInvalidFile = Doc(std::string(kTarget) + kPreset);  // no gamma
// Not passed through Doc, so its tags stay unclosed and the parser itself fails, before any
// validation of the content.
const std::string kBrokenFile = "<brevikcal><preset";

// Answer bytes of a prompt: the answer, then the kind the user chose.
Bytes Prompt(UINT8 answer, UINT8 kind) { return {answer, kind}; }
// An answer the scaler sends on its own: the prompt's id, then its bytes.
Bytes Later(UINT8 id, Bytes answer) {
  // The vector is a copy, so the caller's bytes stay as they were. Prompt(1, 2) for
  // CALIB_OSD_STANDARD_PROMPT becomes {CALIB_OSD_STANDARD_PROMPT, 1, 2}.
  answer.insert(answer.begin(), id);
  return answer;
}

struct Answer {
  int id;             // OSD answered
  Bytes data;         // from byte 10
  // Needed when the job waits for another id than the OSD on screen.
  // CALIB_OSD_STANDARD_PROMPT_AGAIN, for instance, is answered under the id of
  // CALIB_OSD_STANDARD_PROMPT.
  int answerId = -1;  // id in byte 9 (-1: the OSD's own)
};

// The defaults describe a plain stick request in user mode: calibration enabled, instrument
// present, no file, no known stick. Expectations default to empty, so whatever a case leaves out
// must not happen. Designated initializers have to follow the declaration order, so moving a field
// breaks the tables below.
struct FlowCase {
  const char* what;
  int mode = USER_MODE;
  int enabled = 1;
  int warmUp = 0;        // register 103 of group 6
  // Used only when warmUp is 1; otherwise no warm-up reply is scripted.
  int warmUpStatus = 1;  // the scaler's answer to the warm-up check
  uint32_t source = USB;
  uint32_t type = 0;
  // Null means no file. A file also implies a known stick, whatever the stick field says.
  const std::string* brevik = nullptr;  // the stick's BrevikCal file
  bool instrument = true;
  bool stick = false;  // a stick is known to the job (a report lands there)
  std::vector<Answer> answers{};
  std::map<int, Bytes> later{};
  std::vector<int> results{};
  int removeInstrumentAt = 0;
  int removeStickAt = 0;
  // Makes the answer arrive before the job enters its next confirmation. The case using it proves
  // that such an early answer is kept and not discarded when the dialogue starts to wait.
  bool answerDuringFlush = false;  // the stick's flush lasts until the user has answered
  // What must happen.
  std::vector<int> osds{};
  std::vector<std::string> calls{};
  // Read from the web queue for WEB and from the device-link queue for every other source. A
  // request from USB gets no reply, so both queues must stay empty then.
  std::vector<int> replies{};  // statuses on the requester's reply queue
  std::vector<int> trail{};
};

class CalibrationFlowsTest : public SimAppTest {
 protected:
  void SetUp() override {
    SimAppTest::SetUp();
    // A fatal assertion in the base class only leaves the base SetUp, so without this check the
    // setup would go on with a half-built fixture.
    if (HasFatalFailure()) return;
    ASSERT_EQ(CreateWebDB(), 0);
    ASSERT_EQ(CreateStatusDB(), 0);
    ASSERT_EQ(CreateColorSpaceParamDB(), 0);
    CreateDB = 0;
    // Started before the two reads that follow, since their answers come back from the simulated
    // monitor over the bus.
    StartReceiver();
    ASSERT_EQ(ReadManagementDatafromTesmar(), 0);
    ASSERT_EQ(ReadColorSpaceParam(), 0);
    Settle();
    gSyncUSB = NoSync;
    gPerformFactoryCalibration = Factory;
    gPerformBrevikCalibration = Brevik;
    gPerformStandardCalibration = Standard;
    gPerformThirdPartyCalibration = ThirdParty;
    gCalibrationStateObserver = Observe;
    gApp = app_;
    ResetMivarStateRecord();
    ResetCalibrationInfo();
    SetEngineCalibrationStatus(CALIB_READY);
    ASSERT_EQ(MivarEngineMessageQueueCreate(MSG_QUEUE_WEB), 0);
    ASSERT_EQ(MivarEngineMessageQueueCreate(MSG_QUEUE_USB_HOST), 0);
    // System V queues outlive the process that made them. Draining both here keeps replies left by
    // an earlier run from being counted as those of the first case.
    Replies(gMsgqidWeb);
    Replies(gMsgqidHost);
  }
  void TearDown() override {
    // The hooks go first: Observe uses gApp, which is cleared below, and the application that the
    // base class then tears down.
    ResetCalibrationFlowHooks();
    ResetCalibPeerHooks();
    ResetMivarStateRecord();
    ResetCalibrationInfo();
    gApp = nullptr;
    SimAppTest::TearDown();
  }

  // Empties the queue without blocking and returns the statuses in arrival order. IPC_NOWAIT ends
  // the loop on an empty queue. MSG_NOERROR cuts an oversized message short; without it msgrcv
  // would fail, leave the message queued and end the loop early.
  static std::vector<int> Replies(int queue) {
    std::vector<int> out;
    MivarQueueMessage q{};
    while (msgrcv(queue, &q, sizeof q.text, 0, IPC_NOWAIT | MSG_NOERROR) >= 0) {
      MivarMessage m{};
      DecodeMivarMessage(q, &m);
      EXPECT_EQ(m.Type, 1);
      EXPECT_EQ(m.Data.Cmd, PROCESS_CALIBRATION);
      out.push_back(m.Data.Arg.sWebCmd.sRegdetails[0].Status);
    }
    return out;
  }

  // Gives the calibration OSDs in the order the monitor received them since the last ClearRecords,
  // leaving out other modules and messages that are not OSDs.
  std::vector<int> CalibrationOsds() {
    std::vector<int> ids;
    for (const tesmarsim::AppMessage& m : app_->Messages())
      if (m.osd && m.cmdId == OSD_MODULE_CALIBRATION) ids.push_back(m.msgId);
    return ids;
  }

  // Lies under the fixture's own root, not the real /media. With kBus at 4, "brevikcal.xml" gives
  // /media/zadozovizad4/brevikcal.xml below that root.
  std::string Stick(const std::string& rel = "") const {
    return root_->At("/media/zadozovizad" + std::to_string(kBus) + "/" + rel);
  }

  // Plays one case from setup to checks. A test runs many cases on one application, so each input
  // a case can change is set again here. The ASSERTs leave only this function, so the caller's
  // loop carries on with the next case.
  void Run(const FlowCase& c) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(UpdateWebDB(CALIBRATION_STATUS, c.enabled, CALIBRATION_ENABLED_GROUP), -1);
    ASSERT_NE(UpdateWebDB(WARMUP_TIME_REMINDER, c.warmUp, WARMUP_REMINDER_GROUP), -1);
    // Both must be cleared before the new scripts go in: a leftover answer could satisfy this
    // case's prompt, and leftover records would be counted among its OSDs.
    app_->ClearScripts();
    app_->ClearRecords();
    if (c.mode == kNoAnswer) {
      app_->NeverAnswer(TESMAR_MSG_CALIBRATION, CALIB_SUB_MODE, 1);
    } else {
      app_->SetCalibrationMode(static_cast<uint8_t>(c.mode));
    }
    if (c.warmUp == 1)
      app_->ScriptReply(TESMAR_MSG_CALIBRATION, CALIB_SUB_WARM_UP, TESMAR_MSG_CALIBRATION, CALIB_SUB_WARM_UP,
                        {static_cast<uint8_t>(c.warmUpStatus)}, 0, 1);
    for (const Answer& a : c.answers)
      app_->ThenScriptOsd(OSD_MODULE_CALIBRATION, a.id, a.answerId >= 0 ? a.answerId : a.id, a.data, 0, 1);
    {
      std::lock_guard<std::mutex> lock(gLock);
      gResults.assign(c.results.begin(), c.results.end());
      gCalls.clear();
      gTrail.clear();
      gLaterAnswers = c.later;
      gConfirmations = 0;
      gRemoveInstrumentAt = c.removeInstrumentAt;
      gRemoveStickAt = c.removeStickAt;
    }
    // The port has to be on record as holding a mass storage stick before the job starts, so that
    // HandleUSBRemoveBus has a stick to remove during the confirmation.
    if (c.removeStickAt) {
      SetUsbPortInfo(kBus, USB_CLASS_MASS_STORAGE);
      SetUsbStatus(kBus, 1);
    }
    gStickBusNumber = c.stick || c.brevik ? StickBus : NoStick;
    gSyncUSB = c.answerDuringFlush ? SyncUntilAnswered : NoSync;
    if (c.brevik) {
      // Nothing in Run deletes this file afterwards. A later case without a file relies on
      // BrevikCalFound and NoStick, not on an empty stick.
      ASSERT_TRUE(mivartest::WriteFile(Stick("brevikcal.xml"), *c.brevik));
    }
    // The condition groups as (file or USB_HOST) ? 1 : 0, so a device-link request sets the flag
    // even without a file on a stick.
    sCalibrationInfo.BrevikCalFound = c.brevik || c.source == USB_HOST ? 1 : 0;
    sCalibrationInfo.ColorimeterFound = c.instrument ? 1 : 0;

    ProcessData d{};
    d.Cmd = PROCESS_CALIBRATION;
    d.Source = static_cast<int16_t>(c.source);
    d.Arg.BusNumber = -1;
    // The request kind travels in the first register entry, the same entry whose Status carries
    // the reply back.
    d.Arg.sWebCmd.sRegdetails[0].Register = static_cast<uint8_t>(c.type);
    // The handler returns 0 for refused, declined and failed jobs too, so the outcome can be
    // judged only from the records below. Settle then lets the last bus messages arrive before
    // they are compared.
    EXPECT_EQ(CalibrationHandler(d), 0);
    Settle();

    EXPECT_EQ(CalibrationOsds(), c.osds);
    {
      std::lock_guard<std::mutex> lock(gLock);
      EXPECT_EQ(gCalls, c.calls);
      EXPECT_EQ(gTrail, c.trail);
    }
    // Both queues are drained each time: a reply sent to the wrong requester is caught here and
    // cannot leak into the next case.
    const std::vector<int> web = Replies(gMsgqidWeb), host = Replies(gMsgqidHost);
    EXPECT_EQ(c.source == WEB ? web : host, c.replies);
    EXPECT_TRUE((c.source == WEB ? host : web).empty());
    // Every way out leaves the engine and the calibration idle.
    EXPECT_EQ(EngineCalibrationStatus(), CALIB_READY);
    EXPECT_EQ(sMivarState.State, 0u);
    EXPECT_TRUE(gmMivarLock.IsFree());
    // Run may have set this to 1 above, so a 0 proves that the job cleared it, on refusals as
    // well.
    EXPECT_EQ(sCalibrationInfo.BrevikCalFound, 0);
  }
};

// Short forms that keep the trails readable. {S, C, R} is a job that asked the user and ended
// without running a procedure; {S, R} ended before asking.
constexpr int S = CALIB_STARTED, C = CALIB_USER_CONFIRMATION, R = CALIB_READY;

// DELTA_ERROR ends the job, while FAILURE offers a retry. The second C appears only once the retry
// is accepted: a declined one goes from CALIB_FACTORY_INPROGRESS straight to R. Refusals answer
// 0xFF to the web or the device link without showing an OSD.
TEST_F(CalibrationFlowsTest, FactoryAndServiceMode) {
  const FlowCase cases[] = {
      {.what = "a BrevikCal file refuses even with an instrument",
       .mode = FACTORY_MODE,
       .source = WEB,
       .type = CALIB_REQUEST_LUT_UPLOAD,
       .brevik = &kColorimeterFile,
       .replies = {0xFF},
       .trail = {S, R}},
      {.what = "no instrument refuses",
       .mode = SERVICE_MODE,
       .source = USB_HOST,
       .type = CALIB_REQUEST_LUT_DOWNLOAD,
       .instrument = false,
       .replies = {0xFF},
       .trail = {S, R}},
      {.what = "calibrated",
       .mode = FACTORY_MODE,
       .answers = {{CALIB_OSD_FACTORY_PROMPT, {0}}},
       .osds = {CALIB_OSD_FACTORY_PROMPT, CALIB_OSD_STARTING, CALIB_OSD_FACTORY_DONE},
       .calls = {"factory"},
       .trail = {S, C, CALIB_FACTORY_INPROGRESS, R}},
      {.what = "declined",
       .mode = SERVICE_MODE,
       .answers = {{CALIB_OSD_FACTORY_PROMPT, {1}}},
       .osds = {CALIB_OSD_FACTORY_PROMPT},
       .trail = {S, C, R}},
      {.what = "delta-E failure: OSD 34, no retry",
       .mode = FACTORY_MODE,
       .answers = {{CALIB_OSD_FACTORY_PROMPT, {0}}},
       .results = {DELTA_ERROR},
       .osds = {CALIB_OSD_FACTORY_PROMPT, CALIB_OSD_STARTING, CALIB_OSD_DELTA_E_FAILED},
       .calls = {"factory"},
       .trail = {S, C, CALIB_FACTORY_INPROGRESS, R}},
      {.what = "failure, retry, success",
       .mode = FACTORY_MODE,
       .answers = {{CALIB_OSD_FACTORY_PROMPT, {0}}, {CALIB_OSD_FACTORY_RETRY, {0}}},
       .results = {FAILURE, 0},
       .osds = {CALIB_OSD_FACTORY_PROMPT, CALIB_OSD_STARTING, CALIB_OSD_FACTORY_RETRY, CALIB_OSD_STARTING,
                CALIB_OSD_FACTORY_DONE},
       .calls = {"factory", "factory"},
       .trail = {S, C, CALIB_FACTORY_INPROGRESS, C, CALIB_FACTORY_INPROGRESS, R}},
      {.what = "failure, no retry",
       .mode = FACTORY_MODE,
       .answers = {{CALIB_OSD_FACTORY_PROMPT, {0}}, {CALIB_OSD_FACTORY_RETRY, {1}}},
       .results = {FAILURE},
       .osds = {CALIB_OSD_FACTORY_PROMPT, CALIB_OSD_STARTING, CALIB_OSD_FACTORY_RETRY},
       .calls = {"factory"},
       .trail = {S, C, CALIB_FACTORY_INPROGRESS, R}},
      {.what = "the instrument goes while the user is asked",
       .mode = FACTORY_MODE,
       .removeInstrumentAt = 1,
       .osds = {CALIB_OSD_FACTORY_PROMPT, CALIB_OSD_DEVICE_REMOVED},
       .trail = {S, C, R}},
  };
  for (const FlowCase& c : cases) Run(c);
}

// The factory prompt, not the standard one, shows which branch ran. Answer 1 declines it, so no
// procedure needs a result.
TEST_F(CalibrationFlowsTest, NoAnswerToTheModeQueryRunsTheFactoryBranch) {
  Run({.what = "mode query timed out",
       .mode = kNoAnswer,
       .answers = {{CALIB_OSD_FACTORY_PROMPT, {1}}},
       .osds = {CALIB_OSD_FACTORY_PROMPT},
       .trail = {S, C, R}});
}

// After a success the job returns to C with the done OSD serving as the next prompt, until the
// user declines. With two presets the first answer is scripted on the prompt, the second goes out
// at confirmation 2 and the refusal at confirmation 3, giving {S, C, in progress, C, in progress,
// C, R}.
TEST_F(CalibrationFlowsTest, StandardCalibrationFromAStick) {
  const FlowCase cases[] = {
      {.what = "calibration disabled: OSD 16 only", .enabled = 0, .osds = {CALIB_OSD_DISABLED}, .trail = {S, R}},
      {.what = "neither file nor instrument", .instrument = false, .trail = {S, R}},
      {.what = "one preset, then declined",
       .answers = {{CALIB_OSD_STANDARD_PROMPT, Prompt(0, 2)}},
       .later = {{2, Later(CALIB_OSD_STANDARD_PROMPT, Prompt(1, 2))}},
       .osds = {CALIB_OSD_STANDARD_PROMPT, CALIB_OSD_STARTING, CALIB_OSD_STANDARD_DONE},
       .calls = {"standard"},
       .trail = {S, C, CALIB_STANDARD_INPROGRESS, C, R}},
      {.what = "the next preset declined at once, while the stick is still flushed",
       .answers = {{CALIB_OSD_STANDARD_PROMPT, Prompt(0, 2)},
                   {CALIB_OSD_STANDARD_DONE, Prompt(1, 2), CALIB_OSD_STANDARD_PROMPT}},
       .answerDuringFlush = true,
       .osds = {CALIB_OSD_STANDARD_PROMPT, CALIB_OSD_STARTING, CALIB_OSD_STANDARD_DONE},
       .calls = {"standard"},
       .trail = {S, C, CALIB_STANDARD_INPROGRESS, C, R}},
      {.what = "two presets with a stick for the reports",
       .stick = true,
       .answers = {{CALIB_OSD_STANDARD_PROMPT, Prompt(0, 2)}},
       .later = {{2, Later(CALIB_OSD_STANDARD_PROMPT, Prompt(0, 2))},
                 {3, Later(CALIB_OSD_STANDARD_PROMPT, Prompt(1, 2))}},
       .osds = {CALIB_OSD_STANDARD_PROMPT, CALIB_OSD_STARTING, CALIB_OSD_STANDARD_DONE_STICK, CALIB_OSD_STARTING,
                CALIB_OSD_STANDARD_DONE_STICK},
       .calls = {"standard", "standard"},
       .trail = {S, C, CALIB_STANDARD_INPROGRESS, C, CALIB_STANDARD_INPROGRESS, C, R}},
      {.what = "failure answered 0 calibrates again without the prompt",
       .answers = {{CALIB_OSD_STANDARD_PROMPT, Prompt(0, 2)}, {CALIB_OSD_STANDARD_RETRY, {0}}},
       .later = {{3, Later(CALIB_OSD_STANDARD_PROMPT, Prompt(1, 2))}},
       .results = {FAILURE, 0},
       .osds = {CALIB_OSD_STANDARD_PROMPT, CALIB_OSD_STARTING, CALIB_OSD_STANDARD_RETRY, CALIB_OSD_STARTING,
                CALIB_OSD_STANDARD_DONE},
       .calls = {"standard", "standard"},
       .trail = {S, C, CALIB_STANDARD_INPROGRESS, C, CALIB_STANDARD_INPROGRESS, C, R}},
      {.what = "failure declined",
       .answers = {{CALIB_OSD_STANDARD_PROMPT, Prompt(0, 2)}, {CALIB_OSD_STANDARD_RETRY, {1}}},
       .results = {FAILURE},
       .osds = {CALIB_OSD_STANDARD_PROMPT, CALIB_OSD_STARTING, CALIB_OSD_STANDARD_RETRY},
       .calls = {"standard"},
       .trail = {S, C, CALIB_STANDARD_INPROGRESS, R}},
      {.what = "answer 4 prompts again",
       .answers = {{CALIB_OSD_STANDARD_PROMPT, Prompt(4, 2)},
                   {CALIB_OSD_STANDARD_PROMPT_AGAIN, Prompt(1, 2), CALIB_OSD_STANDARD_PROMPT}},
       .osds = {CALIB_OSD_STANDARD_PROMPT, CALIB_OSD_STANDARD_PROMPT_AGAIN},
       .trail = {S, C, R}},
      {.what = "warm-up check answered: the prompt follows",
       .warmUp = 1,
       .warmUpStatus = 1,
       .answers = {{CALIB_OSD_STANDARD_PROMPT, Prompt(1, 2)}},
       .osds = {CALIB_OSD_STANDARD_PROMPT},
       .trail = {S, C, R}},
      {.what = "warm-up check refused: no prompt",
       .warmUp = 1,
       .warmUpStatus = WARM_UP_REFUSED_STATUS,
       .trail = {S, C, R}},
      {.what = "the instrument goes while the user is asked",
       .removeInstrumentAt = 1,
       .osds = {CALIB_OSD_STANDARD_PROMPT, CALIB_OSD_DEVICE_REMOVED},
       .trail = {S, C, R}},
      {.what = "the stick is pulled as the dialogue starts: its removal ends it",
       .stick = true,
       .removeStickAt = 1,
       .osds = {CALIB_OSD_DEVICE_REMOVED, CALIB_OSD_STANDARD_PROMPT},
       .trail = {S, C, R}},
  };
  // An accepted retry counts as a confirmation as well. In the retry case it takes number 2, so
  // the final refusal is keyed 3 although only one preset was finished.
  for (const FlowCase& c : cases) Run(c);
}

// An unreadable and a refused file end alike, before the user is asked. Unlike the standard
// dialogue, a successful job stops after one calibration, so its trail has a single C. The
// external cases run without an instrument, since the file brings the measurements.
TEST_F(CalibrationFlowsTest, BrevikCalJobsFromAStick) {
  const FlowCase cases[] = {
      {.what = "unreadable file", .brevik = &kBrokenFile, .osds = {CALIB_OSD_BREVIK_INVALID}, .trail = {S, R}},
      {.what = "file refused by the validator",
       .brevik = &kInvalidFile,
       .osds = {CALIB_OSD_BREVIK_INVALID},
       .trail = {S, R}},
      {.what = "calibration with the colorimeter",
       .brevik = &kColorimeterFile,
       .answers = {{CALIB_OSD_BREVIK_PROMPT, Prompt(0, 1)}},
       .osds = {CALIB_OSD_BREVIK_PROMPT, CALIB_OSD_STARTING, CALIB_OSD_BREVIK_DONE},
       .calls = {"brevik"},
       .trail = {S, C, CALIB_BREVIK_INPROGRESS, R}},
      {.what = "colorimeter asked for and not plugged in",
       .brevik = &kColorimeterFile,
       .instrument = false,
       .answers = {{CALIB_OSD_CONNECT_COLORIMETER, {0}}},
       .osds = {CALIB_OSD_CONNECT_COLORIMETER},
       .trail = {S, R}},
      {.what = "external measurements",
       .brevik = &kThirdPartyFile,
       .instrument = false,
       .answers = {{CALIB_OSD_EXTERNAL_PROMPT, Prompt(0, 3)}},
       .osds = {CALIB_OSD_EXTERNAL_PROMPT, CALIB_OSD_STARTING, CALIB_OSD_EXTERNAL_DONE},
       .calls = {"third party"},
       .trail = {S, C, THIRD_PARTY_INPROGRESS, R}},
      {.what = "external measurements failed, declined",
       .brevik = &kThirdPartyFile,
       .instrument = false,
       .answers = {{CALIB_OSD_EXTERNAL_PROMPT, Prompt(0, 3)}, {CALIB_OSD_BREVIK_RETRY, {1}}},
       .results = {FAILURE},
       .osds = {CALIB_OSD_EXTERNAL_PROMPT, CALIB_OSD_STARTING, CALIB_OSD_BREVIK_RETRY},
       .calls = {"third party"},
       .trail = {S, C, THIRD_PARTY_INPROGRESS, R}},
  };
  for (const FlowCase& c : cases) Run(c);
}

TEST_F(CalibrationFlowsTest, RemoteLutJobsAnswerOnce) {
  // The raw tables get a linear ramp, entry 3 holding 48 for example, so the device-link upload
  // has valid data to send without any files.
  for (int c = 0; c < LUT_COLORS; ++c)
    for (int i = 0; i < LUT_TABLE_SIZE; ++i) RawLutPre[c][i] = RawLutPost[c][i] = static_cast<uint16_t>(i * 16);
  // Walks the 3x3 matrix row by row. Among 0 to 8 only 0, 4 and 8 divide by 4, and those are the
  // diagonal, so this is an identity matrix scaled by 1024.
  for (int i = 0; i < 9; ++i) RawMatrix[i / 3][i % 3] = i % 4 == 0 ? 1024 : 0;
  const FlowCase cases[] = {
      {.what = "web upload with its files missing: the upload's one refusal",
       .source = WEB,
       .type = CALIB_REQUEST_LUT_UPLOAD,
       .osds = {CALIB_OSD_LUT_FILE_BAD},
       .replies = {0xFF},
       .trail = {S, S, R}},
      {.what = "device-link upload",
       .source = USB_HOST,
       .type = CALIB_REQUEST_LUT_UPLOAD,
       .osds = {CALIB_OSD_UPLOAD_IN_PROGRESS, CALIB_OSD_REMOTE_UPLOAD_DONE},
       .replies = {0},
       .trail = {S, S, R}},
      {.what = "device-link download",
       .source = USB_HOST,
       .type = CALIB_REQUEST_LUT_DOWNLOAD,
       .osds = {CALIB_OSD_DOWNLOAD_IN_PROGRESS},
       .replies = {0},
       .trail = {S, R}},
      {.what = "unknown kind from the device link", .source = USB_HOST, .type = 12, .replies = {0xFF}, .trail = {S, R}},
      {.what = "calibration disabled, device link",
       .enabled = 0,
       .source = USB_HOST,
       .type = CALIB_REQUEST_LUT_UPLOAD,
       .osds = {CALIB_OSD_DISABLED},
       .replies = {0xFF},
       .trail = {S, R}},
  };
  for (const FlowCase& c : cases) Run(c);
  // Checked after all cases: the upload must have reached the active preset, and the download and
  // the refusals that followed must not have undone it.
  EXPECT_TRUE(app_->LutLoaded(ReadActivePreset()));
}

TEST_F(CalibrationFlowsTest, AFailedDownloadShowsItsOsdsAndTheDeviceLinkHearsOfIt) {
  // Has to stay in force while the handler runs. Run would drop it through ClearScripts, so this
  // test carries out the steps itself.
  app_->NeverAnswer(TESMAR_MSG_CALIBRATION, CALIB_SUB_PRESET_DETAILS);
  // Serves only as a holder for the name and the expected lists; the request itself is filled in
  // by hand below.
  FlowCase c{.what = "download without the scaler's answers",
             .source = USB_HOST,
             .type = CALIB_REQUEST_LUT_DOWNLOAD,
             .osds = {CALIB_OSD_DOWNLOAD_IN_PROGRESS, CALIB_OSD_DOWNLOAD_FAILED, CALIB_OSD_JOB_FAILED},
             .replies = {0xFF},
             .trail = {S, R}};
  // Run() clears the scripts: the silence is set up again once it has.
  SCOPED_TRACE(c.what);
  ASSERT_NE(UpdateWebDB(CALIBRATION_STATUS, 1, CALIBRATION_ENABLED_GROUP), -1);
  // Clears the records alone, since clearing the scripts as well would let the monitor answer
  // again.
  app_->ClearRecords();
  gStickBusNumber = NoStick;
  sCalibrationInfo.BrevikCalFound = 1;
  ProcessData d{};
  d.Cmd = PROCESS_CALIBRATION;
  d.Source = USB_HOST;
  d.Arg.BusNumber = -1;
  d.Arg.sWebCmd.sRegdetails[0].Register = CALIB_REQUEST_LUT_DOWNLOAD;
  EXPECT_EQ(CalibrationHandler(d), 0);
  Settle();
  EXPECT_EQ(CalibrationOsds(), c.osds);
  EXPECT_EQ(Replies(gMsgqidHost), c.replies);
  EXPECT_EQ(EngineCalibrationStatus(), CALIB_READY);
}

TEST_F(CalibrationFlowsTest, ModeQueryAndEnabledFlag) {
  app_->SetCalibrationMode(FACTORY_MODE);
  ASSERT_EQ(ReadCalibrationModeFromTesmar(), 0);
  EXPECT_EQ(sTesmarCalibrationInfo.CalibrationMode, FACTORY_MODE);
  ASSERT_NE(UpdateWebDB(CALIBRATION_STATUS, 1, CALIBRATION_ENABLED_GROUP), -1);
  // The call does more than return the flag: it also copies it to CalibrationSupport, which the
  // next line checks in both directions.
  EXPECT_EQ(IsCalibrationEnabled(), 1);
  EXPECT_EQ(sOstrelConfiguration.CalibrationSupport, 1);
  ASSERT_NE(UpdateWebDB(CALIBRATION_STATUS, 0, CALIBRATION_ENABLED_GROUP), -1);
  EXPECT_EQ(IsCalibrationEnabled(), 0);
  EXPECT_EQ(sOstrelConfiguration.CalibrationSupport, 0);
  // User mode reads the enabled flag too.
  ASSERT_NE(UpdateWebDB(CALIBRATION_STATUS, 1, CALIBRATION_ENABLED_GROUP), -1);
  app_->SetCalibrationMode(USER_MODE);
  ASSERT_EQ(ReadCalibrationModeFromTesmar(), 0);
  EXPECT_EQ(sTesmarCalibrationInfo.CalibrationMode, USER_MODE);
  // The field was left at 0 by the check above and IsCalibrationEnabled has not been called since,
  // so the 1 can only come from the mode read.
  EXPECT_EQ(sOstrelConfiguration.CalibrationSupport, 1);
  Settle();
}

}  // namespace
