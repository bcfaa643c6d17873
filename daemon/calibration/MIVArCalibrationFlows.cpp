// The calibration job: the scaler's calibration mode picks the road (factory
// or service mode: the factory calibration; user mode: a stick's standard
// calibration or BrevikCal job, or the LUT job the web or the USB device link
// asked for), the user confirms on the scaler's OSD, the chosen procedure runs
// and its result is shown and logged; a failure offers a retry.
//
// The dialogue's request flag (CalibUserResponse) and sCalibrationParams are
// shared with the receiver thread, which stores the user's answers before it
// hands them over, and with USB detection, which sets them under the reply
// lock when a removal ends a dialogue: this job writes and reads them under the
// reply lock too.
#include "MIVArCalibrationFlows.h"
#include "MIVArCalibrationState.h"
#include "MIVArLUTDownload.h"
#include "MIVArLUTUpload.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "MIVArCalibPeers.h"
#include "MIVArCalibProcedures.h"
#include "MIVArCalibration.h"
#include "MIVArColorimeterHandler.h"
#include "MIVArDBHandler.h"
#include "MIVArDebug.h"
#include "MIVArErrStatus.h"
#include "MIVArFlash.h"
#include "MIVArLUTJobs.h"
#include "MIVArWebDatabase.h"
#include "MIVArWorkFolders.h"
#include "TesmarAppMsg.h"
#include "TesmarConfig.h"
#include "TesmarRxHandler.h"
#include "daemon/include/MIVArCommon.h"
#include "daemon/base/MIVArMsgQueueHandler.h"
#include "platform/clock.h"

CalibrationProcedureFn gPerformFactoryCalibration = PerformFactoryCalibrationAndValidation;
CalibrationProcedureFn gPerformBrevikCalibration = PerformBrevikCalibrationAndValidation;
CalibrationProcedureFn gPerformStandardCalibration = PerformStandardCalibrationAndValidation;
CalibrationProcedureFn gPerformThirdPartyCalibration = PerformThirdPartyCalibrationAndValidation;
CalibrationStateObserverFn gCalibrationStateObserver = nullptr;

void ResetCalibrationFlowHooks(void) {
  gPerformFactoryCalibration = PerformFactoryCalibrationAndValidation;
  gPerformBrevikCalibration = PerformBrevikCalibrationAndValidation;
  gPerformStandardCalibration = PerformStandardCalibrationAndValidation;
  gPerformThirdPartyCalibration = PerformThirdPartyCalibrationAndValidation;
  gCalibrationStateObserver = nullptr;
}

namespace {

constexpr UINT8 REPLY_DONE = 0;
constexpr UINT8 REPLY_FAILED = 0xFF;

// Whether the running job has answered its requester.
std::atomic<bool> gJobReplied{false};

int ShowOsd(UINT8 Id) {
  const int r = GprobeShowTesmarOSD(OSD_MODULE_CALIBRATION, Id, nullptr);
  if (r != 0) MIVAR_ERR("Failed to send OSD Message %d : %s \n", Id, "calibration");
  return r;
}

bool Remote(uint32_t source) { return source == WEB || source == USB_HOST; }

int ReadSetting(int RegisterId, int GroupId) {
  char text[MIVAR_SETTING_TEXT_LEN] = {0};
  if (RetrieveMivarSettingsDB(RegisterId, GroupId, text, sizeof text) != 0) return -1;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  return end == text ? -1 : static_cast<int>(v);
}

// ---- The dialogue's shared values (under the reply lock) ----

void SetDialogue(UINT8 Flag, int UserResponse, int CalibrationType) {
  std::lock_guard<std::mutex> lock(gmTesmarResponseCondLock);
  CalibUserResponse = Flag;
  if (UserResponse >= 0) sCalibrationParams.UserResponse = static_cast<UINT8>(UserResponse);
  if (CalibrationType >= 0) sCalibrationParams.CalibrationType = static_cast<UINT8>(CalibrationType);
}

void SetUserResponse(UINT8 UserResponse) {
  std::lock_guard<std::mutex> lock(gmTesmarResponseCondLock);
  sCalibrationParams.UserResponse = UserResponse;
}

UINT8 UserResponse() {
  std::lock_guard<std::mutex> lock(gmTesmarResponseCondLock);
  return sCalibrationParams.UserResponse;
}

UINT8 ChosenType() {
  std::lock_guard<std::mutex> lock(gmTesmarResponseCondLock);
  return sCalibrationParams.CalibrationType;
}

UINT8 LastAnswerStatus() {
  std::lock_guard<std::mutex> lock(gmTesmarResponseCondLock);
  return gResponseStatus;
}

// Makes the reply wait take the next answer to prompt Id (armed before the
// prompt goes out, so an early answer is kept).
void ArmPromptAnswer(UINT8 Id) {
  // The reply slot stays the job's through the dialogue (its waits end with
  // an answer or a wake, not with the slot): a pattern command of the device
  // link meanwhile waits for it and cannot take the person's answer.
  ArmOsdAnswer(OSD_MODULE_CALIBRATION, Id);
}

bool NeedsInstrument(int CalibrationType) { return CalibrationType != CALIBRATION_KIND_EXTERNAL; }

// The user's confirmation wait: no time limit. It ends with 0 on an answer to
// the armed prompt (taken, so the next wait waits for the next one) or once
// the request flag is raised (a final answer, or a removal of the stick or
// the instrument that woke the dialogue); with -1 when the instrument the
// calibration needs is gone without anyone ending the dialogue.
int WaitForUserAnswer(int CalibrationType) {
  std::unique_lock<std::mutex> lock(gmTesmarResponseCondLock);
  while (gCondPredicate == 0 && CalibUserResponse == 0) {
    if (NeedsInstrument(CalibrationType) && sCalibrationInfo.ColorimeterFound.load() == 0) return -1;
    platform::WaitFor(CallbkCondition, lock, std::chrono::milliseconds(CALIB_CONFIRMATION_POLL_MS),
                      [] { return gCondPredicate != 0 || CalibUserResponse != 0; });
  }
  gCondPredicate = 0;
  return 0;
}

// The stick is flushed after a calibration wrote its reports.
void FlushStick() {
  gSyncUSB();
  ::sync();
}

struct ProcedureRow {
  int state;
  CalibrationProcedureFn* procedure;
  bool closeInstrument;
  UINT8 failureOsd;
  int processType;
};

const ProcedureRow* RowFor(UINT8 ChosenType) {
  static const ProcedureRow factory = {CALIB_FACTORY_INPROGRESS, &gPerformFactoryCalibration, true,
                                       CALIB_OSD_FACTORY_RETRY, FACTORY_CALIB};
  static const ProcedureRow brevik = {CALIB_BREVIK_INPROGRESS, &gPerformBrevikCalibration, true, CALIB_OSD_BREVIK_RETRY,
                                      BREVIK_CALIB};
  static const ProcedureRow standard = {CALIB_STANDARD_INPROGRESS, &gPerformStandardCalibration, true,
                                        CALIB_OSD_STANDARD_RETRY, STANDARD_CALIB};
  static const ProcedureRow external = {THIRD_PARTY_INPROGRESS, &gPerformThirdPartyCalibration, false,
                                        CALIB_OSD_BREVIK_RETRY, THIRD_PARTY_CALIB};
  switch (ChosenType) {
    case FACTORY_CALIBRATION: return &factory;
    case USER_CALIBRATION: return &brevik;
    case STANDARD_CALIBRATION: return &standard;
    case THIRD_PARTY_CALIBRATION: return &external;
    default: return nullptr;
  }
}

UINT8 SuccessOsd(UINT8 ChosenType) {
  switch (ChosenType) {
    case FACTORY_CALIBRATION: return CALIB_OSD_FACTORY_DONE;
    case USER_CALIBRATION: return CALIB_OSD_BREVIK_DONE;
    case STANDARD_CALIBRATION: return gStickBusNumber() >= 0 ? CALIB_OSD_STANDARD_DONE_STICK : CALIB_OSD_STANDARD_DONE;
    default: return CALIB_OSD_EXTERNAL_DONE;
  }
}

// ---- The LUT jobs ----

int RunLutDownload() {
  const uint32_t source = sMivarState.Source;
  int result = InitiateLUTDownloadProcess();
  if (result == 0) result = ProcessLUTDownload();
  if (result == FAILURE) {
    // A failed send, a scaler that stopped answering within the download's
    // bounds, or a file that could not be written.
    ShowOsd(CALIB_OSD_DOWNLOAD_FAILED);
    return FAILURE;
  }
  if (result != 0) return result;  // the user declined on the stick
  if (source == USB) {
    ShowOsd(CALIB_OSD_DOWNLOAD_DONE);
  } else if (source == WEB) {
    ShowOsd(CALIB_OSD_REMOTE_DOWNLOAD_DONE);
    SendCalibrationReply(REPLY_DONE);
  } else if (source == USB_HOST) {
    SendCalibrationReply(REPLY_DONE);
  }
  CommitRecentActivity(CALIBRATION_PROCESS_STATUS, LUT_DOWNLOAD);
  return 0;
}

int RunLutUpload() {
  const uint32_t source = sMivarState.Source;
  int upload = InitiateLUTUploadProcess();
  if (upload == 0) {
    SetCalibrationState(CALIB_STARTED, true);
    upload = GetRawLutAndProcessLutUpload();
  }
  int result = upload;
  if (upload == 0) {
    result = ShowOsd(Remote(source) ? CALIB_OSD_REMOTE_UPLOAD_DONE : CALIB_OSD_UPLOAD_DONE);
    CommitRecentActivity(CALIBRATION_PROCESS_STATUS, LUT_UPLOAD);
  } else if (upload != IGNORE) {
    // IGNORE: the stick's user declined, or a file was refused (its OSD shown
    // already). Anything else is a failed upload.
    result = ShowOsd(CALIB_OSD_UPLOAD_FAILED);
  }
  // A refused file of the web has been answered by the upload already: the
  // requester gets that one reply, not a second one.
  if (Remote(source) && !(upload == IGNORE && source == WEB))
    SendCalibrationReply(upload == 0 ? REPLY_DONE : REPLY_FAILED);
  ClearTemporaryFolder();
  return result;
}

// The road of ProcessCalibration after the state is set.
int RunCalibrationJob() {
  UINT8 mode = SERVICE_MODE;
  if (ReadCalibrationModeFromTesmar(&mode) != 0) return 0;
  if (mode == FACTORY_MODE || mode == SERVICE_MODE) {
    if (sCalibrationInfo.ColorimeterFound.load() == 0 || sCalibrationInfo.BrevikCalFound.load() != 0) {
      MIVAR_ERR("factory calibration refused (instrument %d, BrevikCal file %d) %s\n",
                sCalibrationInfo.ColorimeterFound.load(), sCalibrationInfo.BrevikCalFound.load(), "ProcessCalibration");
      SendCalibrationReply(REPLY_FAILED);
      return 0;
    }
    return DoCalibration(CALIBRATION_KIND_FACTORY);
  }
  if (IsCalibrationEnabled() == 0) {
    ShowOsd(CALIB_OSD_DISABLED);
    return 0;
  }
  switch (sMivarState.Source.load()) {
    case USB:
      if (sCalibrationInfo.BrevikCalFound.load() != 0) {
        if (ParseBrevikCalXML() != 0) {
          ShowOsd(CALIB_OSD_BREVIK_INVALID);
          return IGNORE;
        }
        const BREVIK_CALIBRATION_TYPE verdict = ValidateBrevikCalXML();
        if (verdict == ERROR_VALIDATION) {
          ShowOsd(CALIB_OSD_BREVIK_INVALID);
          return IGNORE;
        }
        return ProcessBrevikXML(verdict);
      }
      if (sCalibrationInfo.ColorimeterFound.load() != 0) {
        DoCalibration(CALIBRATION_KIND_STANDARD);
        return 0;
      }
      return IGNORE;
    case USB_HOST:
    case WEB:
      if (sMivarState.Type == CALIB_REQUEST_LUT_UPLOAD) return ProcessBrevikXML(UPLOAD_LUT);
      if (sMivarState.Type == CALIB_REQUEST_LUT_DOWNLOAD) return ProcessBrevikXML(DOWNLOAD_LUT);
      MIVAR_ERR("calibration request of kind %u not known %s\n", sMivarState.Type.load(), "ProcessCalibration");
      return 0;
    default: return 0;
  }
}

}  // namespace

void SetCalibrationState(int State, bool commit) {
  SetEngineCalibrationStatus(State);
  if (commit) CommitDatabase();
  if (gCalibrationStateObserver) gCalibrationStateObserver(State);
}

void SendCalibrationReply(UINT8 Status) {
  MivarMessage m;
  std::memset(&m, 0, sizeof m);
  m.Type = 1;
  m.Data.Cmd = PROCESS_CALIBRATION;
  m.Data.Arg.sWebCmd.sRegdetails[0].Status = Status;
  SendStatusMessagetoSource(m);
  gJobReplied = true;
}

int ReadCalibrationModeFromTesmar(uint8_t* Mode) {
  ArmCalibrationAnswer(CALIB_SUB_MODE);
  if (SendCmdArgtoTesmar(TESMAR_MSG_CALIBRATION, CALIB_SUB_MODE, nullptr) != 0) {
    MIVAR_ERR("calibration mode not asked %s\n", "ReadCalibrationModeFromTesmar");
    return -1;
  }
  // No answer within the wait leaves the status at 2: service mode.
  UINT8 status = TESMAR_STATUS_NO_ANSWER;
  if (WaitForConfirmation(CALIB_SUB_MODE, CALIB_MODE_WAIT_S, &status) != 0) return -1;
  {
    std::lock_guard<std::mutex> lock(gmTesmarResponseCondLock);
    sTesmarCalibrationInfo.CalibrationMode = status;
  }
  if (Mode) *Mode = status;
  if (status == USER_MODE) IsCalibrationEnabled();
  return 0;
}

uint8_t TesmarCalibrationMode(void) {
  std::lock_guard<std::mutex> lock(gmTesmarResponseCondLock);
  return sTesmarCalibrationInfo.CalibrationMode;
}

int IsCalibrationEnabled(void) {
  int value = ReadSetting(CALIBRATION_STATUS, CALIBRATION_ENABLED_GROUP);
  if (value < 0) value = 0;
  WithOstrelConfiguration([&](OstrelConfiguration& c) { c.CalibrationSupport = static_cast<uint8_t>(value); });
  return value == 1 ? 1 : 0;
}

int CheckForWarmUpTime(void) {
  if (ReadSetting(WARMUP_TIME_REMINDER, WARMUP_REMINDER_GROUP) != 1) {
    MIVAR_PROG("Warm up time disabled ");
    return 0;
  }
  ArmCalibrationAnswer(CALIB_SUB_WARM_UP);
  if (SendCmdArgtoTesmar(TESMAR_MSG_CALIBRATION, CALIB_SUB_WARM_UP, nullptr) != 0) return -1;
  UINT8 status = TESMAR_STATUS_NO_ANSWER;
  if (WaitForConfirmation(CALIB_SUB_WARM_UP, CALIB_WARM_UP_WAIT_S, &status) != 0) return -1;
  if (status == 0) {
    // The panel is warming up: the scaler answers again once it is warm.
    ArmCalibrationAnswer(CALIB_SUB_WARM_UP);
    if (WaitForConfirmation(CALIB_SUB_WARM_UP, CALIB_WARM_UP_WAIT_S, &status) != 0) return -1;
  }
  return 0;
}

int WaitForConnectingColorimeter(void) {
  ArmOsdAnswer(OSD_MODULE_CALIBRATION, CALIB_OSD_CONNECT_COLORIMETER);
  if (ShowOsd(CALIB_OSD_CONNECT_COLORIMETER) != 0) return -1;
  return WaitForConfirmation(CALIB_OSD_CONNECT_COLORIMETER, CALIB_OSD_ANSWER_WAIT_S) == 0 ? 0 : -1;
}

int ProcessCalibration(ProcessData) {
  gJobReplied = false;
  SetCalibrationState(CALIB_STARTED, true);
  SetUserResponse(USER_RESPONSE_ASKING);
  const int result = RunCalibrationJob();
  // The USB device link waits for the job's answer: every way out gives one.
  if (sMivarState.Source == USB_HOST && !gJobReplied) SendCalibrationReply(REPLY_FAILED);
  return result;
}

int ProcessBrevikXML(BREVIK_CALIBRATION_TYPE Type) {
  switch (Type) {
    case DOWNLOAD_LUT: return RunLutDownload();
    case UPLOAD_LUT: return RunLutUpload();
    case CALIBRATE_USING_COLORIMETER:
      if (sCalibrationInfo.ColorimeterFound.load() == 0) {
        WaitForConnectingColorimeter();
        if (sCalibrationInfo.ColorimeterFound.load() == 0) return IGNORE;
      }
      return DoCalibration(CALIBRATION_KIND_BREVIK);
    case CALIBRATE_USING_3RD_PARTY_MEASUREMENT: return DoCalibration(CALIBRATION_KIND_EXTERNAL);
    default: MIVAR_ERR("BrevikCal job %d not known %s\n", static_cast<int>(Type), "ProcessBrevikXML"); return 0;
  }
}

int DoCalibration(int CalibrationType) {
  SetDialogue(0, -1, 0xFF);
  SetCalibrationState(CALIB_USER_CONFIRMATION, true);
  if (CalibrationType != CALIBRATION_KIND_FACTORY && CalibrationType != CALIBRATION_KIND_EXTERNAL) {
    CheckForWarmUpTime();
    if (LastAnswerStatus() == WARM_UP_REFUSED_STATUS) return IGNORE;
  }
  const UINT8 prompt = static_cast<UINT8>(CalibrationType);
  ArmPromptAnswer(prompt);
  // Nobody can answer a prompt that never showed.
  if (ShowOsd(prompt) != 0) return IGNORE;
  for (;;) {
    while (true) {
      {
        std::lock_guard<std::mutex> lock(gmTesmarResponseCondLock);
        if (CalibUserResponse != 0) break;
      }
      if (WaitForUserAnswer(CalibrationType) != 0) {
        MIVAR_ERR("instrument gone during the confirmation %s\n", "DoCalibration");
        SetUserResponse(USER_RESPONSE_ASKING);
        ShowOsd(CALIB_OSD_DEVICE_REMOVED);
        break;
      }
      if (UserResponse() == USER_RESPONSE_PROMPT_AGAIN) {
        const UINT8 chosen = ChosenType();
        // Taken: a wake without a new answer does not prompt again.
        SetUserResponse(USER_RESPONSE_INTERIM);
        if (chosen == STANDARD_CALIBRATION) ShowOsd(CALIB_OSD_STANDARD_PROMPT_AGAIN);
        if (chosen == USER_CALIBRATION) ShowOsd(CALIB_OSD_BREVIK_PROMPT_AGAIN);
      }
    }
    if (UserResponse() != USER_RESPONSE_AGREED) return IGNORE;
    SetDialogue(0, USER_RESPONSE_CALIBRATING, -1);
    const bool standard = ChosenType() == STANDARD_CALIBRATION;
    const int result = CalibrateDisplay(CalibrationType);
    FlushStick();
    if (result == 0 && standard) {
      // The user may calibrate the next preset: the answer is awaited from
      // before the done OSD showed (CalibrateDisplay).
      SetCalibrationState(CALIB_USER_CONFIRMATION, true);
    } else if (result == RETRY_PROCESS) {
      SetDialogue(1, USER_RESPONSE_AGREED, -1);
      SetCalibrationState(CALIB_USER_CONFIRMATION, true);
    } else {
      return IGNORE;
    }
  }
}

int CalibrateDisplay(int CalibrationType) {
  ShowOsd(CALIB_OSD_STARTING);
  platform::SleepMs(CALIB_START_PAUSE_MS);
  if (CalibrationType == CALIBRATION_KIND_EXTERNAL) SetDialogue(0, -1, THIRD_PARTY_CALIBRATION);
  const UINT8 chosen = ChosenType();
  const ProcedureRow* row = RowFor(chosen);
  if (row == nullptr) {
    MIVAR_ERR("Calibration Type invalid ");
    return 0;
  }
  SetCalibrationState(row->state, false);
  const int result = (*row->procedure)();
  if (row->closeInstrument) CloseCalibrationDevice();
  if (result == 0) {
    // The standard calibration's done OSD asks for the next preset as well.
    // Its answer is awaited before the OSD shows: the stick's flush after the
    // report can outlast a quick user, whose answer would be wiped.
    if (chosen == STANDARD_CALIBRATION) {
      SetDialogue(0, USER_RESPONSE_CALIBRATING, 0xFF);
      ArmPromptAnswer(static_cast<UINT8>(CalibrationType));
    }
    ShowOsd(SuccessOsd(chosen));
    CommitRecentActivity(CALIBRATION_PROCESS_STATUS, row->processType);
    return 0;
  }
  if (chosen == FACTORY_CALIBRATION && result == DELTA_ERROR) {
    // The presets are outside the factory's limits: no retry is offered.
    ShowOsd(CALIB_OSD_DELTA_E_FAILED);
    return DELTA_ERROR;
  }
  // The failure OSD's answer carries the user's choice: 0 calibrates again.
  SetUserResponse(USER_RESPONSE_CALIBRATING);
  if (SendOSDForConfirmation(OSD_MODULE_CALIBRATION, row->failureOsd, nullptr, CALIB_OSD_ANSWER_WAIT_S) ==
      TESMAR_WAIT_FAILED)
    return IGNORE;
  return UserResponse() == USER_RESPONSE_AGREED ? RETRY_PROCESS : IGNORE;
}
