// Scaler application messages: building and sending them with retries, OSD
// requests, the single reply wait that the receiver thread completes, the
// sleep-control messages and the start-up reads of the scaler's setting groups.
#include "MIVArColorSpaceDB.h"
#include "MIVArEngineState.h"
#include "MIVArRegisterModel.h"
#include "TesmarAppMsg.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "MIVArCalibrationRecords.h"
#include "MIVArDBHandler.h"
#include "MIVArDebug.h"
#include "MIVArEngineRecords.h"
#include "MIVArErrStatus.h"
#include "MIVArFlash.h"
#include "MIVArMacAddress.h"
#include "TesmarConfig.h"
#include "TesmarGprobeCmd.h"
#include "TesmarRxHandler.h"
#include "platform/clock.h"

std::mutex gmTesmarResponseCondLock;
std::condition_variable CallbkCondition;
UINT8 CallbkMsgID = 0;
int gCondPredicate = 0;
UINT8 gResponseStatus = TESMAR_STATUS_NO_ANSWER;
INT16 TesmarResponseValue = 0;
int PendingSleep = 0;
std::mutex gmPendingSleepLock;

namespace {

// The firmware message (1, 21) that carries the 6-byte version text.
constexpr UINT8 FIRMWARE_MSG_VERSION_TEXT = 21;

// Set by ArmConfirmation, taken by the next WaitForConfirmation for that id.
bool gConfirmationArmed = false;
// The group a group-report wait is armed for (TESMAR_ANY_GROUP: any).
int gAwaitedGroup = TESMAR_ANY_GROUP;
// The message (CmdID) whose answer a wait is armed for (TESMAR_ANY_MESSAGE: any).
int gAwaitedMessage = TESMAR_ANY_MESSAGE;

// The reply slot. A wait of the daemon's own roads (the engine, a job, the
// receiver's threads) marks it from its arming to its end; the USB device
// link's own exchanges (its test patterns) take it only while no such wait
// is armed, and a road arming meanwhile waits for the link's exchange to end
// (its bound is the pattern answer's) instead of taking the slot from it.
bool gDaemonWaitArmed = false;
// The thread whose wait is armed, when its arming counts as stale, and whether it has gone
// on into its wait. One daemon wait at a time: a second thread's arming waits
// for that wait to end. An arming whose thread never went on into its wait
// (a send that failed and returned) is taken to be over once a whole send
// with its retries could have been made.
std::thread::id gDaemonWaitOwner;
platform::Clock::time_point gDaemonWaitStaleAt;
bool gDaemonWaitWaiting = false;
constexpr int REPLY_ARM_STALE_MS = TESMAR_SEND_TRIES * (TESMAR_SEND_RETRY_MS + 40) + 1000;
bool gLinkHoldsSlot = false;
std::thread::id gLinkSlotHolder;
// Never destroyed: a detached job thread may still signal it while the
// process ends.
std::condition_variable& gReplySlotFree = *new std::condition_variable;
// How often a link waiting for the slot looks again whether a job still runs.
constexpr int LINK_SLOT_POLL_MS = 20;

// Loops that resend until the scaler takes or answers a message end after
// these many rounds (each round already holds the 50 tries of a send).
constexpr int TESMAR_WAKE_ROUNDS = 30;          // 1 s apart
constexpr int TESMAR_IGNORE_SLEEP_ROUNDS = 50;  // 100 ms apart
constexpr int TESMAR_GROUP_READ_ROUNDS = 3;     // each a 5 s wait
constexpr int TESMAR_GROUP_WAIT_S = 5;
// A group whose report did not come in the start-up reads is asked for again
// after them: at most these many rounds, this far apart, each asking every
// group that still has no rows (its report inserts them; for group 12 each
// preset without its row). After the last round
// the group stays without rows until the scaler reports it on its own.
constexpr int TESMAR_MISSING_GROUP_ROUNDS = 6;
constexpr int TESMAR_MISSING_GROUP_SPACING_S = 10;

// The engine's clock thread starter (MivarSetClockThreadHook).
std::atomic<MivarClockThreadHook> gClockThreadHook{nullptr};

constexpr size_t TESMAR_MSG_MAX = 128;

// Sends one built message with the retries every application message gets.
// ackByte: for the LUT packet acknowledge, the byte cleared after a failed try.
int SendWithRetries(UINT8* msg, int n, UINT8* ackByte) {
  int status = -1;
  for (int attempt = 0; attempt < TESMAR_SEND_TRIES; ++attempt) {
    status = GprobeCmd(msg, n, GPROBE_WAIT_DEFAULT_US);
    if (status == 0) break;
    MIVAR_ERR("retrying GprobeCmd");
    if (ackByte) *ackByte = 0;
    platform::SleepMs(TESMAR_SEND_RETRY_MS);
  }
  return status;
}

void Put(UINT8* msg, int* n, const void* src, size_t len) {
  std::memcpy(msg + *n, src, len);
  *n += static_cast<int>(len);
}

}  // namespace

int SendCmdArgtoTesmar(UINT8 CmdID, UINT8 ModuleID, void* Arg) {
  UINT8 msg[TESMAR_MSG_MAX] = {0};
  msg[1] = GPROBE_CMD_APPLICATION;
  msg[2] = CmdID;
  msg[3] = ModuleID;
  int n = 4;
  int length = -1;  // -1: bytes sent + 1
  UINT8* ackByte = nullptr;
  const UINT8* arg = static_cast<const UINT8*>(Arg);

  if (!arg) {
    msg[0] = 5;
    return SendWithRetries(msg, 4, nullptr);
  }

  switch (CmdID) {
    case TESMAR_MSG_FIRMWARE:
      if (ModuleID == FIRMWARE_MSG_VERSION_TEXT) {
        Put(msg, &n, arg, 6);
        length = 12;
      } else {
        Put(msg, &n, arg, 1);
      }
      break;
    case TESMAR_MSG_CALIBRATION:
      switch (ModuleID) {
        case CALIB_SUB_PATCH:
        case CALIB_SUB_PC_PATCH: {
          const ColorSet* c = static_cast<const ColorSet*>(Arg);
          msg[n++] = c->Red;
          msg[n++] = c->Green;
          msg[n++] = c->Blue;
          break;
        }
        case CALIB_SUB_PRESET_TABLES:
        case CALIB_SUB_DOWNLOAD_START:
        case CALIB_SUB_PRESET_DETAILS: {
          const ColorSpacePresets* p = static_cast<const ColorSpacePresets*>(Arg);
          msg[n++] = p->PresetNum;
          msg[n++] = p->StoreIndex;
          break;
        }
        case CALIB_SUB_PACKET_ACK:
          Put(msg, &n, arg, 1);
          ackByte = &msg[4];
          break;
        case CALIB_SUB_LUMINANCE: Put(msg, &n, arg, 2); break;
        case CALIB_SUB_STORE_PRESET: Put(msg, &n, arg, sizeof(ColorSpacePresets)); break;
        case CALIB_SUB_UPLOAD_PRESET: Put(msg, &n, arg, sizeof(SendPresetDetails)); break;
        case CALIB_SUB_LUM_STEP:
        case CALIB_SUB_LUM_OFFSETS: Put(msg, &n, arg, 4); break;
        case CALIB_SUB_FULL_DRIVE:
          MIVAR_PROG("Value of MAXIMUM_LUMINANCE is : %d \n", arg[0]);
          Put(msg, &n, arg, 1);
          break;
        case CALIB_SUB_NATIVE_MAX_LUM: {
          INT16 v;
          std::memcpy(&v, arg, 2);
          MIVAR_PROG("Value of NATIVE_MAXIMUM_LUMINANCE is : %d \n", v);
          Put(msg, &n, arg, 2);
          break;
        }
        case LUT_SEL_DATA:
          msg[3] = CALIB_SUB_LUT_PACKET;
          Put(msg, &n, arg, sizeof(LUTData));
          break;
        case LUT_SEL_STEEP:
          msg[3] = CALIB_SUB_LUT_PACKET;
          Put(msg, &n, arg, sizeof(LUTSteepData));
          break;
        case LUT_SEL_MATRIX:
          msg[3] = CALIB_SUB_LUT_PACKET;
          Put(msg, &n, arg, sizeof(LUTMatrix));
          break;
        default:
          MIVAR_PROG("default send ");
          Put(msg, &n, arg, 1);
          break;
      }
      break;
    case TESMAR_MSG_REGISTER_SET:
      // No module byte: the WebCmd starts at byte 3, then one zero byte.
      n = 3;
      Put(msg, &n, arg, sizeof(WebCmd));
      msg[n++] = 0;
      break;
    case TESMAR_MSG_CONFIGURATION:
      Put(msg, &n, arg, sizeof(IPDetails));
      length = 16;
      break;
    case TESMAR_MSG_SELFTEST:
      msg[3] = 0;
      Put(msg, &n, arg, 6);
      break;
    default: Put(msg, &n, arg, 1); break;
  }
  msg[0] = static_cast<UINT8>(length < 0 ? n + 1 : length);
  return SendWithRetries(msg, n, ackByte);
}

int GprobeShowTesmarOSD(UINT8 OsdModule, UINT8 MsgID, void* Arg) {
  UINT8 msg[TESMAR_MSG_MAX] = {0};
  msg[1] = GPROBE_CMD_APPLICATION;
  msg[2] = OsdModule;
  msg[3] = 0;
  msg[4] = MsgID;
  int n = 5;
  int length = -1;
  if (Arg && OsdModule == OSD_MODULE_FIRMWARE) {
    switch (MsgID) {
      case 9: {
        const FWVersion* v = static_cast<const FWVersion*>(Arg);
        Put(msg, &n, &v->major, 4);
        Put(msg, &n, &v->minor, 4);
        size_t len = strnlen(v->build, 3);
        Put(msg, &n, v->build, len);
        length = 18;
        break;
      }
      case 21:
        Put(msg, &n, Arg, 6);
        length = 12;
        break;
      case 24:
      case 25: {
        const FWVersion* v = static_cast<const FWVersion*>(Arg);
        char text[32];
        std::snprintf(text, sizeof(text), "%.3s%d%c%c", v->build, static_cast<int>(sMivarEngineDB.HardwareVersion),
                      static_cast<char>('0' + v->major), static_cast<char>('0' + v->minor));
        UINT8 six[6] = {0};
        std::memcpy(six, text, strnlen(text, 6));
        Put(msg, &n, six, 6);
        length = 12;
        break;
      }
      case 26:
        Put(msg, &n, Arg, 10);
        length = 16;
        break;
      default: break;
    }
  }
  msg[0] = static_cast<UINT8>(length < 0 ? n + 1 : length);
  return SendWithRetries(msg, n, nullptr);
}

void ClaimReplyWaitLocked(std::unique_lock<std::mutex>& lock) {
  const std::thread::id self = std::this_thread::get_id();
  bool logged = false;
  for (;;) {
    const bool linkHolds = gLinkHoldsSlot && gLinkSlotHolder != self;
    const bool otherArmed = gDaemonWaitArmed && gDaemonWaitOwner != self;
    if (!linkHolds && !otherArmed) break;
    if (!linkHolds && !gDaemonWaitWaiting && platform::Clock::now() >= gDaemonWaitStaleAt) {
      MIVAR_ERR("reply wait armed for %d and never waited for: taken over %s\n", CallbkMsgID, "ClaimReplyWaitLocked");
      break;
    }
    if (otherArmed && !logged) {
      MIVAR_ERR("reply wait for %d in use: waiting for its end %s\n", CallbkMsgID, "ClaimReplyWaitLocked");
      logged = true;
    }
    gReplySlotFree.wait_until(lock, platform::DeadlineAfter(std::chrono::milliseconds(LINK_SLOT_POLL_MS)));
  }
  gDaemonWaitArmed = true;
  gDaemonWaitOwner = self;
  gDaemonWaitStaleAt = platform::DeadlineAfter(std::chrono::milliseconds(REPLY_ARM_STALE_MS));
  gDaemonWaitWaiting = false;
}

void EndReplyWaitLocked(void) {
  // Only the wait's own thread ends it: a thread whose wait was over already
  // never ends the one armed after it.
  if (gDaemonWaitArmed && gDaemonWaitOwner != std::this_thread::get_id()) return;
  gDaemonWaitArmed = false;
  gDaemonWaitWaiting = false;
  gDaemonWaitOwner = std::thread::id();
  gReplySlotFree.notify_all();
}

namespace {

void ArmLocked(std::unique_lock<std::mutex>& lock, int CmdID, UINT8 MsgID, int Module) {
  ClaimReplyWaitLocked(lock);
  CallbkMsgID = MsgID;
  gAwaitedGroup = Module;
  gAwaitedMessage = CmdID;
  gCondPredicate = 0;
  gResponseStatus = TESMAR_STATUS_NO_ANSWER;
  gConfirmationArmed = true;
}

}  // namespace

void ArmConfirmation(UINT8 MsgID, int Group) {
  std::unique_lock<std::mutex> lock(gmTesmarResponseCondLock);
  ArmLocked(lock, TESMAR_ANY_MESSAGE, MsgID, Group);
}

void ArmConfirmationFrom(UINT8 CmdID, UINT8 MsgID, int AnswerModule) {
  std::unique_lock<std::mutex> lock(gmTesmarResponseCondLock);
  ArmLocked(lock, CmdID, MsgID, AnswerModule);
}

void ArmOsdAnswer(UINT8 OsdModule, UINT8 OsdID) {
  // The scaler answers OSD (m, id) with its message m, module 0, the id in byte 9.
  ArmConfirmationFrom(OsdModule, OsdID, 0);
}

void ArmCalibrationAnswer(UINT8 SubCommand) { ArmConfirmationFrom(TESMAR_MSG_CALIBRATION, SubCommand, SubCommand); }

bool AnswerAwaitedLocked(UINT8 CmdID, UINT8 MsgID, int AnswerModule) {
  return CallbkMsgID == MsgID && (gAwaitedMessage == TESMAR_ANY_MESSAGE || gAwaitedMessage == CmdID) &&
         (gAwaitedGroup == TESMAR_ANY_MODULE || gAwaitedGroup == AnswerModule);
}

bool TakeReplySlotForLink(int TimeoutSeconds) {
  std::unique_lock<std::mutex> lock(gmTesmarResponseCondLock);
  const auto deadline = platform::DeadlineAfter(std::chrono::seconds(TimeoutSeconds > 0 ? TimeoutSeconds : 0));
  // A wait armed while the engine is idle belongs to no job any more.
  auto free = [] { return !gLinkHoldsSlot && !(gDaemonWaitArmed && sMivarState.State != 0); };
  while (!free()) {
    if (platform::Clock::now() >= deadline) {
      MIVAR_ERR("reply wait in use: link exchange not sent %s\n", "TakeReplySlotForLink");
      return false;
    }
    gReplySlotFree.wait_until(
        lock, std::min(deadline, platform::DeadlineAfter(std::chrono::milliseconds(LINK_SLOT_POLL_MS))));
  }
  gLinkHoldsSlot = true;
  gLinkSlotHolder = std::this_thread::get_id();
  return true;
}

void GiveReplySlotBack(void) {
  std::lock_guard<std::mutex> lock(gmTesmarResponseCondLock);
  gLinkHoldsSlot = false;
  gLinkSlotHolder = std::thread::id();
  gReplySlotFree.notify_all();
}

int WaitForConfirmation(UINT8 MsgID, int TimeoutSeconds, UINT8* Status) {
  // The receiver holds the lock only to hand an answer over: wait for it.
  std::unique_lock<std::mutex> lock(gmTesmarResponseCondLock);
  // The wait armed for this id is taken on by this thread, unless another
  // thread already waits in it (then this one arms its own, after that wait).
  const bool armed = gConfirmationArmed && gDaemonWaitArmed && CallbkMsgID == MsgID &&
                     (gDaemonWaitOwner == std::this_thread::get_id() || !gDaemonWaitWaiting);
  if (armed) gDaemonWaitOwner = std::this_thread::get_id();
  else ArmLocked(lock, TESMAR_ANY_MESSAGE, MsgID, TESMAR_ANY_MODULE);
  gConfirmationArmed = false;
  gDaemonWaitWaiting = true;
  const auto timeout = std::chrono::seconds(TimeoutSeconds > 0 ? TimeoutSeconds : 0);
  auto deadline = platform::DeadlineAfter(timeout);
  while (gCondPredicate == 0) {
    if (CallbkCondition.wait_until(lock, deadline) == std::cv_status::timeout && gCondPredicate == 0) {
      if (ProcessingTesmarCmd == 1) {
        deadline = platform::DeadlineAfter(timeout);
        continue;
      }
      gResponseStatus = TESMAR_STATUS_NO_ANSWER;
      if (Status) *Status = gResponseStatus;
      EndReplyWaitLocked();
      MIVAR_ERR("MIVAr Timeout.....%s..\n", "WaitForConfirmation");
      return 0;
    }
  }
  if (Status) *Status = gResponseStatus;
  EndReplyWaitLocked();
  return 0;
}

int GetResponsefromTesmar(UINT8 MsgID, int TimeoutSeconds) {
  UINT8 status = TESMAR_STATUS_NO_ANSWER;
  if (WaitForConfirmation(MsgID, TimeoutSeconds, &status) != 0) return TESMAR_WAIT_FAILED;
  if (status == 0) return 0;
  if (status == 1 || status == 2) return IGNORE;
  MIVAR_ERR("Unknown Response  : %s \n", "GetResponsefromTesmar");
  return -1;
}

int SendOSDForConfirmation(UINT8 OsdModule, UINT8 OsdID, void* Arg, int TimeoutSeconds) {
  MIVAR_PROG("Sending OSD Message  : %s \n", "SendOSDForConfirmation");
  ArmOsdAnswer(OsdModule, OsdID);
  if (GprobeShowTesmarOSD(OsdModule, OsdID, Arg) != 0) {
    MIVAR_ERR("Failed to send OSD Message : %s \n", "SendOSDForConfirmation");
    std::lock_guard<std::mutex> lock(gmTesmarResponseCondLock);
    gConfirmationArmed = false;
    EndReplyWaitLocked();
    return -1;
  }
  return GetResponsefromTesmar(OsdID, TimeoutSeconds);
}

void NotifyTesmarResponse(UINT8 Status) {
  std::lock_guard<std::mutex> lock(gmTesmarResponseCondLock);
  gResponseStatus = Status;
  gCondPredicate = 1;
  CallbkCondition.notify_all();
}

bool NotifyTesmarAnswer(UINT8 MsgID, int Group, UINT8 Status) {
  return NotifyTesmarAnswerFrom(MsgID, Group, MsgID, Status);
}

bool NotifyTesmarAnswerFrom(UINT8 CmdID, int AnswerModule, UINT8 MsgID, UINT8 Status) {
  std::lock_guard<std::mutex> lock(gmTesmarResponseCondLock);
  if (!AnswerAwaitedLocked(CmdID, MsgID, AnswerModule)) return false;
  gResponseStatus = Status;
  gCondPredicate = 1;
  CallbkCondition.notify_all();
  return true;
}

namespace {

// Sends (3, 0) until the scaler takes it, 1 s after each failed send.
int WakeTesmar() {
  for (int round = 0; round < TESMAR_WAKE_ROUNDS; ++round) {
    if (SendCmdArgtoTesmar(TESMAR_MSG_SLEEP_CONTROL, 0, nullptr) == 0) return 0;
    platform::SleepS(1);
  }
  // At the bound the scaler is taken to be unreachable; callers decide.
  MIVAR_ERR("scaler did not take the wake message %s\n", "WakeTesmar");
  return -1;
}

}  // namespace

int WakeTesmarIfPending(void) {
  {
    // The lock only guards the flag: the receiver's control commands take it
    // too and must not wait through the wake's sends.
    std::lock_guard<std::mutex> lock(gmPendingSleepLock);
    if (PendingSleep != 1) return 0;
  }
  if (WakeTesmar() != 0) return -1;  // still pending: the next exchange tries again
  std::lock_guard<std::mutex> lock(gmPendingSleepLock);
  PendingSleep = 0;
  return 0;
}

int SendIgnoreSleepMsgToTesmar(int value) {
  if (value == 0) {
    UINT8 arg = 0;
    return SendCmdArgtoTesmar(TESMAR_MSG_SLEEP_CONTROL, 1, &arg);
  }
  if (value != 1) return value;
  if (WakeTesmar() != 0) return -1;
  UINT8 arg = 1;
  bool taken = false;
  for (int round = 0; round < TESMAR_IGNORE_SLEEP_ROUNDS && !taken; ++round) {
    taken = SendCmdArgtoTesmar(TESMAR_MSG_SLEEP_CONTROL, 1, &arg) == 0;
    if (!taken) platform::SleepMs(TESMAR_SEND_RETRY_MS);
  }
  if (!taken) {
    // At the bound: the scaler may still sleep; the caller learns it did not take it.
    MIVAR_ERR("scaler did not take the ignore-sleep message %s\n", "SendIgnoreSleepMsgToTesmar");
    return -1;
  }
  platform::SleepS(1);
  return 0;
}

namespace {

// Requests one group (with an optional one-byte argument) until its report
// comes, a wait fails or the rounds are used up. Returns the last wait result.
// At the bound the group stays unread (its rows keep what they had) and the
// reads go on with the next group.
int ReadGroup(UINT8 group, UINT8* arg) {
  int wait = 0;
  UINT8 status = TESMAR_STATUS_NO_ANSWER;
  for (int round = 0; round < TESMAR_GROUP_READ_ROUNDS && status == TESMAR_STATUS_NO_ANSWER; ++round) {
    ArmConfirmationFrom(TESMAR_MSG_GROUP_REQUEST, TESMAR_MSG_GROUP_REQUEST, group);
    SendCmdArgtoTesmar(TESMAR_MSG_GROUP_REQUEST, group, arg);
    wait = WaitForConfirmation(TESMAR_MSG_GROUP_REQUEST, TESMAR_GROUP_WAIT_S, &status);
    if (wait != 0) break;
  }
  if (status == TESMAR_STATUS_NO_ANSWER) MIVAR_ERR("group %d not read %s\n", group, "ReadGroup");
  return wait;
}

}  // namespace

// Each read arms its own wait (status 2 until the report is handed over), so
// the status left by one group cannot count for the next.
int ReadManagementDatafromTesmar(void) {
  int wait = 0;
  for (UINT8 group = 0; group <= 10; ++group) {
    WakeTesmarIfPending();
    wait = ReadGroup(group, nullptr);
    if (wait != 0) break;
  }
  return wait;
}

int ReadTestPatternfromTesmar(void) {
  bool wasPending;
  {
    std::lock_guard<std::mutex> lock(gmPendingSleepLock);
    wasPending = PendingSleep == 1;
  }
  {
    std::lock_guard<std::mutex> lock(gmTesmarResponseCondLock);
    gResponseStatus = TESMAR_STATUS_NO_ANSWER;
  }
  WakeTesmarIfPending();
  if (wasPending) {
    std::lock_guard<std::mutex> lock(gmTesmarResponseCondLock);
    if (gResponseStatus != TESMAR_STATUS_NO_ANSWER) {
      gResponseStatus = TESMAR_STATUS_NO_ANSWER;
      return 0;
    }
  }
  return ReadGroup(15, nullptr);
}

int ReadColorSpaceParam(void) {
  int wait = 0;
  for (UINT8 preset = 0; preset <= 6; ++preset) {
    WakeTesmarIfPending();
    UINT8 arg = preset;
    wait = ReadGroup(12, &arg);
    platform::SleepMs(1);
  }
  return wait;
}

namespace {

// Runs beside the engine: the requests are sent without a wait of their own,
// so the engine's waits for its reports are never taken over; a round is
// passed over while a job or request runs.
void AskMissingGroupsAgain() {
  for (int round = 1; round <= TESMAR_MISSING_GROUP_ROUNDS; ++round) {
    platform::SleepS(TESMAR_MISSING_GROUP_SPACING_S);
    std::vector<int> missing = MivarGroupsWithoutRows();
    if (missing.empty()) return;
    if (sMivarState.State != 0) continue;
    for (int group : missing) {
      MIVAR_ERR("group %d asked again, round %d %s\n", group, round, "AskMissingGroupsAgain");
      WakeTesmarIfPending();
      if (group != COLORSPACE_PARAMETER_ID) {
        SendCmdArgtoTesmar(TESMAR_MSG_GROUP_REQUEST, static_cast<UINT8>(group), nullptr);
        continue;
      }
      // The preset table: one request per preset without its row.
      for (int preset : MivarPresetsWithoutRows()) {
        UINT8 arg = static_cast<UINT8>(preset);
        SendCmdArgtoTesmar(TESMAR_MSG_GROUP_REQUEST, COLORSPACE_PARAMETER_ID, &arg);
      }
    }
  }
  platform::SleepS(TESMAR_MISSING_GROUP_SPACING_S);
  for (int group : MivarGroupsWithoutRows()) MIVAR_ERR("group %d has no rows %s\n", group, "AskMissingGroupsAgain");
}

}  // namespace

void MivarSetClockThreadHook(MivarClockThreadHook Hook) { gClockThreadHook.store(Hook); }

int ReadTesmarConfiguration(void) {
  WithOstrelConfiguration([](OstrelConfiguration& c) { c.FWURights = 0; });
  ReadManagementDatafromTesmar();
  ReadTestPatternfromTesmar();
  ReadColorSpaceParam();
  if (const MivarClockThreadHook startClock = gClockThreadHook.load()) {
    startClock();
  } else {
    MIVAR_ALWAYS(
        "MIVArApp: the start-up reads found no clock thread hook installed: the 15-minute clock thread is not "
        "started\n");
  }

  IPDetails ip;
  std::memset(&ip, 0, sizeof(ip));
  GetMacAddress(ip.MacAddress);
  SendCmdArgtoTesmar(TESMAR_MSG_CONFIGURATION, 0, &ip);
  SendCmdArgtoTesmar(TESMAR_MSG_SELFTEST, 1, nullptr);
  CreateDB = 1;
  if (!MivarGroupsWithoutRows().empty()) std::thread(AskMissingGroupsAgain).detach();
  // Every kind of completed update is reported once; one left standing would
  // make every later stick package be passed over.
  if (EngineFirmwareUpgradeStatus() == FWU_COMPLETED || EngineFirmwareUpgradeStatus() == FWU_COMPLETED_WEB ||
      EngineFirmwareUpgradeStatus() == FWU_COMPLETED_WSMAN) {
    SetEngineFirmwareUpgradeStatus(FWU_READY);
    CommitDatabase();
  }
  return 0;
}
