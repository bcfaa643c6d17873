// The firmware update job: locate the package, wake the scaler, ask the user
// where due, check the package (signature, size, unpacking, content, version
// file, hardware and product, the Limit rules), choose the processors and hand
// the update to the engine with Cmd 12. Also the engine's side of the remote
// firmware requests: start, the user's answers and cancel.
//
// The job stops only at its waits and between its steps (a stop request, a
// cancel): never while it holds the scaler link's or a database's lock.
#include "MIVArFirmwareGlobals.h"
#include "MIVArFirmwareJob.h"
#include "MIVArFirmwareVersion.h"
#include "MIVArRegisterModel.h"
#include "MIVArUSBJobs.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "MIVArDBHandler.h"
#include "MIVArDebug.h"
#include "MIVArErrStatus.h"
#include "MIVArFirmwarePackage.h"
#include "MIVArFlash.h"
#include "MIVArPackageNames.h"
#include "MIVArUSBDetect.h"
#include "MIVArWorkFolders.h"
#include "TesmarAppMsg.h"
#include "TesmarRxHandler.h"
#include "daemon/base/MIVArMsgQueueHandler.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace {

// Where the update stands towards the engine: a cancel after the hand-over
// would empty the folders the finish reads, and a Cmd 12 that no job sent
// must not write a bank.
enum HandOverState { HANDOVER_NONE = 0, HANDOVER_POSTED = 1, HANDOVER_TAKEN = 2 };
std::atomic<int> gHandOver{HANDOVER_NONE};
std::atomic<bool> gCancelled{false};
std::atomic<int> gStatusRow{FWU_READY};
// The update kind of the running job (1, 2 or 13).
std::atomic<int> gJobKind{0};
// The question id the job awaits an answer to, and the remote answer handed
// over for it (all under gmTesmarResponseCondLock); 0 when it awaits none.
UINT8 gAwaitedQuestion = 0;
bool gRemoteAnswered = false;
UINT8 gRemoteStatus = TESMAR_STATUS_NO_ANSWER;
// The message a remote question's wait is armed for: none of the scaler's
// messages has CmdID 0, so only the remote answer completes it.
constexpr UINT8 FWU_ANSWER_NOT_FROM_SCALER = 0;

void SetStatusRow(int value) {
  gStatusRow = value;
  UpdateStatusDB(FWU_STATUS, value);
}

void SetRecordState(int state) {
  SetEngineFirmwareUpgradeStatus(state);
  CommitDatabase();
}

int ShowOsd(UINT8 id, void* arg = nullptr) { return GprobeShowTesmarOSD(OSD_MODULE_FIRMWARE, id, arg); }

bool Stopped() { return FirmwareJobStopRequested(); }

// A fixed pause that a stop request ends early. True when stopped.
bool Pause(std::chrono::microseconds d) { return FirmwareJobWait(d); }

void AwaitQuestion(UINT8 id) {
  std::lock_guard<std::mutex> lock(gmTesmarResponseCondLock);
  gAwaitedQuestion = id;
  gRemoteAnswered = false;
  gRemoteStatus = TESMAR_STATUS_NO_ANSWER;
  if (id == 0) EndReplyWaitLocked();  // the question is over, however it ended
}

// Hands a status to the job's question wait, under the reply lock, only when
// the job awaits exactly this question. Wakes the scaler's wait too (a stick
// question, woken by a cancel).
bool HandQuestion(UINT8 id, UINT8 status) {
  std::lock_guard<std::mutex> lock(gmTesmarResponseCondLock);
  if (gAwaitedQuestion == 0 || gAwaitedQuestion != id || CallbkMsgID != id) return false;
  gRemoteAnswered = true;
  gRemoteStatus = status;
  gResponseStatus = status;
  gCondPredicate = 1;
  CallbkCondition.notify_all();
  return true;
}

// Wakes the job's question wait with a refusal (a cancel); nothing when the
// job awaits no answer.
void WakeQuestion() {
  UINT8 id;
  {
    std::lock_guard<std::mutex> lock(gmTesmarResponseCondLock);
    id = gAwaitedQuestion;
  }
  if (id != 0) HandQuestion(id, 1);
}

// Waits for the remote answer to question id, up to timeoutSeconds. Only the
// answer handed over for this question ends it: anything else the receiver
// hands to the reply wait meanwhile is no answer to it. The status as
// GetResponsefromTesmar gives it (2, no answer, counts as a refusal).
int AwaitRemoteAnswer(UINT8 id, int timeoutSeconds) {
  UINT8 status = TESMAR_STATUS_NO_ANSWER;
  {
    std::unique_lock<std::mutex> lock(gmTesmarResponseCondLock);
    const auto deadline = platform::DeadlineAfter(std::chrono::seconds(timeoutSeconds));
    auto answered = [id] { return gRemoteAnswered && gAwaitedQuestion == id; };
    while (!answered()) {
      if (CallbkCondition.wait_until(lock, deadline) == std::cv_status::timeout && !answered()) break;
    }
    if (answered()) status = gRemoteStatus;
    else MIVAR_ERR("MIVAr Timeout.....%s..\n", "ConfirmBackRevorSameFirmwareVersion");
    gAwaitedQuestion = 0;
    gRemoteAnswered = false;
  }
  if (status == 0) return 0;
  if (status == 1 || status == TESMAR_STATUS_NO_ANSWER) return IGNORE;
  MIVAR_ERR("Unknown Response  : %s \n", "GetResponsefromTesmar");
  return FAILURE;
}

// A sleeping scaler is woken before anything is shown. 0, or -1 when
// it took none of the bounded wake messages (or the job was stopped).
int WakeSleepingScaler() {
  if (TesmarSleep != 1) return 0;
  TesmarStatus = 0;
  bool taken = false;
  for (int round = 0; round < MIVAR_FW_WAKE_ROUNDS && !taken; ++round) {
    taken = SendCmdArgtoTesmar(TESMAR_MSG_SLEEP_CONTROL, 0, nullptr) == 0;
    if (!taken && Pause(std::chrono::seconds(MIVAR_FW_WAKE_GAP_S))) return -1;
  }
  if (!taken) {
    MIVAR_ERR("scaler did not take the wake message %s\n", "FlashFirmware");
    return -1;
  }
  TesmarStatus = 0;
  TesmarSleep = 0;
  return 0;
}

// The folder a package of this kind is found in (a fixed path).
const char* WorkFolder(int kind) {
  switch (kind) {
    case FWU_USB: return MIVAR_FW_USB_DIR;
    case FWU_WEB: return MIVAR_FW_WEB_DIR;
    case FWU_WSMAN: return MIVAR_FW_WSMAN_DIR;
    default: return nullptr;
  }
}

bool IsFirmwareKind(uint32_t state) { return state == FWU_USB || state == FWU_WEB || state == FWU_WSMAN; }

// The unpacking, the content and version-file checks, the checks that the
// package is for this monitor, the version rules and the choice of the
// processors; the package lies at packagePath (rooted). On success *folder is
// the package folder relative to the daemon's package folder ("name/"). 0, or
// the job's result.
int CheckPackage(int kind, char* packagePath, size_t pathSize, std::string* folder, FW_UPDATE_PREFERENCE* pref);

}  // namespace

// ---- Per-job state ----

void ResetFirmwareJob(void) {
  gHandOver = HANDOVER_NONE;
  gCancelled = false;
  gStatusRow = FWU_READY;
  AwaitQuestion(0);
}

bool TakeFirmwareHandOver(void) {
  // The job writes the package folder before it posts the hand-over: the flag
  // is read first, so the folder is read after the job's write of it (the
  // queue orders them too, but only the flag is seen by the race detector).
  if (gHandOver.load() == HANDOVER_TAKEN) return false;
  // A handed-over update names its package folder; the engine state is the
  // update kind until the finish is done.
  if (!IsFirmwareKind(sMivarState.State) || sMivarState.PathName[0] == '\0') return false;
  // Once only: a second Cmd 12 would write the banks again.
  return gHandOver.exchange(HANDOVER_TAKEN) != HANDOVER_TAKEN;
}

bool FirmwareJobCancelled(void) { return gCancelled; }

bool FirmwareJobHandedOver(void) { return gHandOver.load() != HANDOVER_NONE; }

int FirmwareStatusRow(void) { return gStatusRow; }

// ---- The question for a same or older package ----

int ConfirmBackRevorSameFirmwareVersion(FW_VERSION_DIFF diff, FWVersion package) {
  if (diff != FW_SAME_VERSION && diff != FW_OLDER_VERSION) return 0;
  const bool older = diff == FW_OLDER_VERSION;
  int rc;
  if (gJobKind == FWU_USB) {
    const UINT8 id = older ? FWU_OSD_OLDER : FWU_OSD_SAME;
    AwaitQuestion(id);
    rc = SendOSDForConfirmation(OSD_MODULE_FIRMWARE, id, older ? &package : nullptr, MIVAR_FW_ANSWER_WAIT_S);
  } else {
    // The web application learns of the question from row 1 and answers with
    // sub-command 5 or 6; the wait is armed first so no answer is lost.
    const UINT8 id = older ? FWU_REMOTE_OLDER_ANSWER : FWU_REMOTE_SAME_ANSWER;
    // No scaler message answers it: only the web's answer (HandQuestion).
    ArmConfirmationFrom(FWU_ANSWER_NOT_FROM_SCALER, id);
    AwaitQuestion(id);
    if (Stopped()) {
      AwaitQuestion(0);
      return IGNORE;
    }
    SetStatusRow(older ? FWU_BACKREV : FWU_SAMEVERSION);
    rc = AwaitRemoteAnswer(id, MIVAR_FW_ANSWER_WAIT_S);
  }
  AwaitQuestion(0);
  return rc;
}

// ---- The validation job ----

int FlashFirmware(ProcessData* data, UINT8* ErrCode) {
  if (ErrCode) *ErrCode = 0;
  MIVArDebugPrint(1, 1);
  {
    std::lock_guard<std::mutex> lock(gmTesmarResponseCondLock);
    gResponseStatus = 1;
  }
  const int kind = data->Cmd;
  gJobKind = kind;

  // Where the package lies: on the stick of the bus, or in the web or
  // WS-Management work folder.
  std::string searchFolder;
  if (kind == FWU_USB) {
    char stick[64];
    std::snprintf(stick, sizeof(stick), USB_STICK_FOLDER_FMT, static_cast<int>(data->Arg.BusNumber));
    searchFolder = stick;
  } else if (kind == FWU_WEB || kind == FWU_WSMAN) {
    ShowOsd(FWU_OSD_REMOTE_START);
    searchFolder = WorkFolder(kind);
  } else {
    MIVAR_ERR("sMivarState.State not expected %d : %s \n", kind, "FlashFirmware");
    return FAILURE;
  }
  if (SearchForFile(searchFolder.c_str(), SEARCH_FIRMWARE_PACKAGE) != 1) {
    MIVAR_ERR("no firmware package in %s\n", searchFolder.c_str());
    return IGNORE;
  }
  char packagePath[MIVAR_FILE_PATH_SIZE];
  const std::string rooted = platform::RootedPath(searchFolder) + FirmwareFolderName();
  if (rooted.size() + 1 > sizeof(packagePath)) return FAILURE;
  std::memcpy(packagePath, rooted.c_str(), rooted.size() + 1);

  // The update has begun: the record and the status row say so.
  SetRecordState(FWU_STARTED);
  SetStatusRow(FWU_STARTED);

  // The scaler must be awake to show the questions and messages that follow.
  if (WakeSleepingScaler() != 0) {
    SetStatusRow(FWU_ERROR);
    return FAILURE;
  }
  if (Stopped()) return IGNORE;

  // The user at the monitor agrees to a stick update.
  if (kind == FWU_USB) {
    AwaitQuestion(FWU_OSD_STICK_FOUND);
    const int answer =
        SendOSDForConfirmation(OSD_MODULE_FIRMWARE, FWU_OSD_STICK_FOUND, nullptr, MIVAR_FW_ANSWER_WAIT_S);
    AwaitQuestion(0);
    if (Stopped()) return IGNORE;
    if (answer != 0) {
      SetStatusRow(FWU_READY);
      return answer;
    }
  }

  // Validation begins (shown on the monitor for a stick).
  SetRecordState(FWU_VALIDATION_INPROGRESS);
  SetStatusRow(FWU_VALIDATION_INPROGRESS);
  if (kind == FWU_USB && ShowOsd(FWU_OSD_VALIDATING) != 0) return FAILURE;

  // Every package is checked, unpacked and read in a folder made afresh that
  // only the daemon may write.
  if (PreparePackageFolder() != 0) return FAILURE;

  // On the stick, before anything of the package is copied: the size rule,
  // and the room for the copy.
  if (kind == FWU_USB) {
    const int64_t size = GetFirmwareSize(packagePath);
    if (size > MIVAR_STICK_PACKAGE_LIMIT || (size >= 0 && !PackageFolderHasRoom(size))) {
      MIVAR_ERR("stick package too large: %lld bytes\n", static_cast<long long>(size));
      ShowOsd(FWU_OSD_TOO_LARGE);
      return IGNORE;
    }
  }

  // The package's signature.
  const int signature = CheckSignature(packagePath);
  if (Stopped()) return IGNORE;
  if (signature != 1) {
    SetStatusRow(FWU_SIGNATURE_ERROR);
    if (Pause(std::chrono::seconds(MIVAR_FW_SIGNATURE_PAUSE_S))) return IGNORE;
    const int shown = ShowOsd(FWU_OSD_SIGNATURE);
    return (signature == -1 && shown != 0) ? FAILURE : IGNORE;
  }

  std::string folder;
  FW_UPDATE_PREFERENCE pref = FW_BOTH_MIVAR_AND_TESMAR;
  const int checked = CheckPackage(kind, packagePath, sizeof(packagePath), &folder, &pref);
  if (checked != 0) return checked;
  if (Stopped()) return IGNORE;

  // The hand-over: the engine gets the unpacked folder and the update
  // preference, and its finish writes the banks.
  std::snprintf(sMivarState.PathName, sizeof(sMivarState.PathName), "%s%s", MIVAR_FW_USB_DIR, folder.c_str());
  MIVAR_ALWAYS("%s\n", sMivarState.PathName);
  if (Pause(std::chrono::milliseconds(MIVAR_FW_HANDOVER_PAUSE_MS))) return IGNORE;
  MIVAR_ALWAYS("STARTING FIRMWARE UPDATE....!!!!!");
  sMivarState.Type = pref;
  MivarMessage m;
  std::memset(&m, 0, sizeof(m));
  m.Type = 1;
  m.Data.Cmd = PERFORM_FIRMWARE_UPDATE;
  m.Data.Source = static_cast<int16_t>(kind);
  gHandOver = HANDOVER_POSTED;
  if (MivarPostToEngine(m) != 0) {
    // Nothing will finish this update: end it as failed rather than wait.
    MIVAR_ERR("\"message send failed %s \n", "FlashFirmware");
    gHandOver = HANDOVER_NONE;
    SetStatusRow(FWU_ERROR);
    return FAILURE;
  }
  // The engine's finish stops the job once the banks are written.
  while (!Pause(std::chrono::seconds(MIVAR_FW_FINISH_STEP_S))) {}
  return 0;
}

namespace {

int CheckPackage(int kind, char* packagePath, size_t pathSize, std::string* folder, FW_UPDATE_PREFERENCE* pref) {
  // Unpacked into the daemon's package folder, whatever the road (the
  // web and WS-Management folders can be written by others).
  const uint32_t state = sMivarState.State;
  if (!IsFirmwareKind(state)) {
    MIVAR_ERR("sMivarState.State not expected %d : %s \n", static_cast<int>(state), "FlashFirmware");
    return FAILURE;
  }
  const std::string work = platform::RootedPath(MIVAR_FW_USB_DIR);
  int unpacked = 0;
  if (kind == FWU_USB) unpacked = CopyFolderToTemp(packagePath, pathSize, work.c_str());
  if (unpacked == 0) unpacked = ExtractFWPackage(packagePath, work.c_str());
  if (Stopped()) return IGNORE;
  if (unpacked != 0) {
    SetStatusRow(FWU_SIGNATURE_ERROR);
    if (Pause(std::chrono::seconds(MIVAR_FW_UNPACK_PAUSE_S))) return IGNORE;
    ShowOsd(FWU_OSD_FAILED);
    return IGNORE;
  }

  // The package folder and its four files.
  char packageFolder[MIVAR_FILE_PATH_SIZE];
  if (work.size() + 1 > sizeof(packageFolder)) return FAILURE;
  std::memcpy(packageFolder, work.c_str(), work.size() + 1);
  if (ValidateExtractedFirmware(packageFolder, sizeof(packageFolder)) != 0) {
    MIVAR_ERR("Firmware Update files missing : %s\n", "FlashFirmware");
    ShowOsd(FWU_OSD_CONTENT);
    return IGNORE;
  }
  *folder = std::string(packageFolder + work.size() + (work.back() == '/' ? 0 : 1));

  // The package's version file.
  if (GetFirmwareVersion(packageFolder, &sOstrelVersion) != 0) {
    SetStatusRow(FWU_ERROR);
    return FAILURE;
  }

  // For this monitor: its hardware version and product build.
  if (sMivarEngineDB.HardwareVersion != gHardwareVersion) {
    ShowOsd(FWU_OSD_NOT_FOR_MONITOR);
    MIVAR_ERR("Hardware Version is : %d \n", gHardwareVersion);
    return IGNORE;
  }
  if (std::strncmp(sOstrelVersion.Package.build, MIVAR_FW_PRODUCT_BUILD, sizeof(sOstrelVersion.Package.build)) != 0) {
    ShowOsd(FWU_OSD_NOT_FOR_MONITOR);
    MIVAR_ERR("Build Version is : %s \n", sOstrelVersion.Package.build);
    return IGNORE;
  }

  // WS-Management installs whatever version it is given.
  if (kind == FWU_WSMAN) {
    MIVAR_ALWAYS("Firmware update WS Man %d \n ", kind);
    *pref = FW_BOTH_MIVAR_AND_TESMAR;
    return 0;
  }

  // The stick and the web: the version and Limit rules, the update
  // preference, and the user's consent to the same or an older version.
  MIVAR_ALWAYS("Firmware update other than WS Man %d \n ", kind);
  const OstrelVersion installed = sMivarEngineDB.MainVersion;
  const FW_VERSION_DIFF d = ValidateFirmwareVersion(sOstrelVersion.Package, installed.Package);
  if (ValidateVersionDependency(d, sOstrelVersion, installed) != 0) {
    if (d == FW_OLDER_VERSION) {
      FWVersion limit = installed.Limit;
      ShowOsd(FWU_OSD_INSTALLED_LIMIT, &limit);
    } else {
      FWVersion limit = sOstrelVersion.Limit;
      ShowOsd(FWU_OSD_PACKAGE_LIMIT, &limit);
    }
    return IGNORE;
  }
  *pref = ValidateMIVArTesmarVersion(d, sOstrelVersion);
  if (d == FW_SAME_VERSION || d == FW_OLDER_VERSION) {
    const int answer = ConfirmBackRevorSameFirmwareVersion(d, sOstrelVersion.Package);
    // A cancel is a refusal, however soon it comes; any other stop is not.
    if (Stopped() && !gCancelled) return IGNORE;
    if (answer != 0 || gCancelled) {
      SendIgnoreSleepMsgToTesmar(0);
      SetEngineFirmwareUpgradeStatus(FWU_READY);
      SetStatusRow(FWU_READY);
      CommitDatabase();
      return answer != 0 ? answer : IGNORE;
    }
    SetStatusRow(FWU_INPROGRESS);
  }
  return 0;
}

}  // namespace

// ---- Cmd 2 from the web application and WS-Management ----

int ValidateWebFWUpgrade(ProcessData data, int source) {
  if (source != WEB && source != WSMAN) return FAILURE;
  const UINT8 sub = data.Arg.sWebCmd.sRegdetails[0].Register;
  switch (sub) {
    case FWU_REMOTE_START: {
      data.Cmd = static_cast<int16_t>(source == WEB ? FWU_WEB : FWU_WSMAN);
      data.Source = static_cast<int16_t>(source);
      // The slot and the state are taken before the answer: "accepted" means
      // the job runs.
      const bool started = StartFirmwareJob(data);
      MivarMessage reply = MivarZeroReply();
      reply.Data.Arg.sWebCmd.sRegdetails[0].Register = 0;
      reply.Data.Arg.sWebCmd.sRegdetails[0].Status = started ? FWU_START_ACCEPTED : FWU_START_BUSY;
      SendStatusMessagetoRequester(source, reply);
      return 0;
    }
    case FWU_REMOTE_OLDER_ANSWER:
    case FWU_REMOTE_SAME_ANSWER: {
      const uint32_t state = sMivarState.State;
      if (state != FWU_WEB && state != FWU_WSMAN) return FAILURE;
      MIVAR_ALWAYS("fwu web FWU_BACKREV / FWU_SAMEVERSION");
      // Only the job's own requester answers its question.
      if (static_cast<uint32_t>(source) != sMivarState.Source) return FAILURE;
      return HandQuestion(sub, data.Arg.sWebCmd.sRegdetails[0].Status) ? 0 : FAILURE;
    }
    case FWU_REMOTE_CANCEL: {
      MIVAR_ALWAYS("cancel");
      if (gHandOver != HANDOVER_NONE) {
        MIVAR_ERR("cancel: the update is being written %s\n", "ValidateWebFWUpgrade");
        return 0;
      }
      const uint32_t state = sMivarState.State;
      if (state != 0 && state != FWU_WEB && state != FWU_WSMAN) {
        MIVAR_ERR("cancel: no remote firmware update runs (%d)\n", static_cast<int>(state));
        return 0;
      }
      ClearFirmwareFolders();
      if (state != 0) {
        gCancelled = true;
        CancelFirmwareHandler();
        WakeQuestion();
      }
      // A running job clears the state and frees its slot when it stops, at
      // its next wait; with none running nothing else will.
      if (gmMivarLock.IsFree()) ClearState();
      return 0;
    }
    default: MIVAR_ERR("else failed : %d \n", sub); return FAILURE;
  }
}
