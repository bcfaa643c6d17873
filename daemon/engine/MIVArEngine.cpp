// The engine: start-up checks, the handling of one inbox message by its
// command, and the set road (send the registers to the scaler, wait for the
// answer, apply the side effects, re-read what changed, reply).
#include "MIVArColorSpaceDB.h"
#include "MIVArEngine.h"
#include "MIVArUSBJobs.h"
#include "TesmarComm.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "MIVArCalibration.h"
#include "MIVArCertificates.h"
#include "MIVArDBHandler.h"
#include "MIVArDateTime.h"
#include "MIVArDebug.h"
#include "MIVArErrStatus.h"
#include "MIVArEthernetHandler.h"
#include "MIVArFirmwareJob.h"
#include "MIVArFirmwareUpdate.h"
#include "MIVArFlash.h"
#include "MIVArMenuLanguage.h"
#include "MIVArSafeFiles.h"
#include "MIVArUSBDetect.h"
#include "MIVArWebDatabase.h"
#include "MIVArWorkFolders.h"
#include "TesmarAppMsg.h"
#include "TesmarConfig.h"
#include "TesmarGprobeCmd.h"
#include "TesmarRxHandler.h"
#include "daemon/include/MIVArCommon.h"
#include "daemon/base/MIVArMsgQueueHandler.h"
#include "platform/clock.h"
#include "platform/command.h"
#include "platform/i2c.h"
#include "platform/paths.h"

MivarSelfTestAndMAC sMivarSelfTestAndMAC = {};
UINT8 u8ErrStatus = 0;

namespace {

std::mutex gEngineThreadsLock;
std::jthread TesmarRxrHandlerId;
std::jthread pLED;

// The register of the reset group whose set asks for a factory reset.
constexpr UINT8 RESET_GROUP_FACTORY_RESET = 9;

// Static address settings of set requests, applied when the gateway arrives:
// one record per requester (the request's Source), so that what one requester
// left half-done is never applied by another's gateway. Sources outside the
// known ones share the last record.
constexpr int PENDING_IP_SOURCES = WSMAN + 2;
RemoteConfig gPendingIpSettings[PENDING_IP_SOURCES] = {};

RemoteConfig& PendingIpSettingsOf(int source) {
  const bool known = source >= 0 && source <= WSMAN;
  return gPendingIpSettings[known ? source : PENDING_IP_SOURCES - 1];
}

// Register writes of a set request are sent with Source 0 and Cmd 0 in replies.
MivarMessage EchoReply(const WebCmd& req, UINT8 status) {
  MivarMessage m;
  std::memset(&m, 0, sizeof(m));
  m.Type = 1;
  m.Data.Arg.sWebCmd = req;
  m.Data.Arg.sWebCmd.sRegdetails[0].Status = status;
  return m;
}

void ReplyZero() { SendStatusMessagetoSource(MivarZeroReply()); }

MivarMessage StatusReply(UINT8 status) {
  MivarMessage m = MivarZeroReply();
  m.Data.Arg.sWebCmd.sRegdetails[0].Status = status;
  return m;
}

int StoredRegister(int reg, int group, int fallback) {
  char text[MIVAR_SETTING_TEXT_LEN] = {0};
  if (RetrieveMivarSettingsDB(reg, group, text, sizeof(text)) != 0) return fallback;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text) return fallback;
  return static_cast<int>(v);
}

// Requests a group report and waits for that group's report. Returns the
// wait's result; *status the status handed over (2: no report in time).
int RequestGroup(UINT8 group, UINT8* arg, int waitSeconds, UINT8* status = nullptr) {
  ArmConfirmationFrom(TESMAR_MSG_GROUP_REQUEST, TESMAR_MSG_GROUP_REQUEST, group);
  SendCmdArgtoTesmar(TESMAR_MSG_GROUP_REQUEST, group, arg);
  return WaitForConfirmation(TESMAR_MSG_GROUP_REQUEST, waitSeconds, status);
}

// A set answered by a group re-read: the group's writer replies when its
// report comes. A report that never comes must not leave the engine busy.
void ReReadGroupForReply(const WebCmd& req, UINT8 group) {
  MivarExpectGroupReport(group);
  RequestGroup(group, nullptr, MIVAR_SET_ANSWER_WAIT_S);
  if (MivarExpectedGroupReport() == group) {
    MivarExpectGroupReport(MIVAR_NO_GROUP_REPORT);
    SendStatusMessagetoSource(EchoReply(req, TESMAR_STATUS_NO_ANSWER));
    ClearState();
  }
}

void PowerOffAfterFactoryReset() {
  DeleteRecentActivityDB();
  ResetDateFormat();
  SetTheCurrentTimetoDB();
  ResetAdminPassWord();
  ResetSetupPage();
  SetEngineFirmwareUpgradeStatus(FWU_READY);
  CommitDatabase();
}

void StartJobThread(int (*job)(ProcessData), const ProcessData& data, const char* name) {
  try {
    std::thread(job, data).detach();
  } catch (...) {
    MIVAR_ERR("Thread Creation Failed : %s\n", name);
  }
}

void ApplyWsManagement(int on, bool quietStop) {
  if (on == 1) {
    platform::RunFixedCommand("/etc/init.d/sfcb start &");
    platform::RunFixedCommand("openwsmand -S");
  } else {
    platform::RunFixedCommand(quietStop ? "/etc/init.d/sfcb stop " : "/etc/init.d/sfcb stop &");
    platform::RunFixedCommand("killall openwsmand");
  }
}

}  // namespace

// ---- Start-up ----

int MivarEngineInitialize(void) {
  MIVAR_ALWAYS("## Starting ZadozOvizad MIVAr Application Version %s%d%d%d ##\n", "Q8V", 2, 2, 0);
  ClearTemporaryFolder();
  CreateWebDB();
  CreateStatusDB();
  CreateColorSpaceParamDB();
  for (int type :
       {DB_TABLE_USERS, DB_TABLE_RECENT_ACTIVITY, DB_TABLE_ACTIVITY_TIME, DB_TABLE_WEBSETUP, DB_TABLE_CERTIFICATES})
    ValidateDatabaseDetail(type);
  EnableInterface();
  SetDateandTime();
  return 0;
}

int GetMACValidity(void) {
  sMivarSelfTestAndMAC.MACResult = 2;
  int fd = platform::I2cOpen(TESMAR_I2C_DEVICE);
  UINT8 mac[7] = {0};
  bool read = false;
  if (fd >= 0 && platform::I2cSetSlave(fd, MIVAR_I2C_ADDR_MAC_EEPROM) == 0) {
    platform::SleepMs(10);
    UINT8 address = 0;
    read = platform::I2cWrite(fd, &address, 1) == 1 && platform::I2cRead(fd, mac, sizeof(mac)) == sizeof(mac);
  }
  if (fd >= 0) platform::I2cClose(fd);
  MIVAR_ALWAYS("MAC address is : ");
  for (int i = 0; i < 6; ++i) MIVAR_ALWAYS("%02x ", mac[i]);
  platform::SleepMs(10);
  bool pass = read && std::memcmp(mac, MIVAR_MAC_PREFIX, sizeof(MIVAR_MAC_PREFIX)) == 0;
  MIVAR_ALWAYS(pass ? "PASS " : "FAIL ");
  sMivarSelfTestAndMAC.MACResult = pass ? 1 : 2;
  return pass ? 0 : -1;
}

int ReadMivarConfiguration(void) {
  if (ReadEngineDatabase() != 0) {
    MIVAR_ERR("Error opening MTD...%s\n", "ReadMivarConfiguration");
    return -1;
  }
  const OstrelVersion& v = sMivarEngineDB.MainVersion;
  char build[5] = {0};
  std::memcpy(build, v.Package.build, 3);
  MIVAR_ERR("value of Package version in flash %d.%d.%s\n", v.Package.major, v.Package.minor, build);
  std::memcpy(build, v.Mivar.build, 3);
  MIVAR_ERR("value of MIVAr version in flash %d.%d.%s\n", v.Mivar.major, v.Mivar.minor, build);
  std::memcpy(build, v.Tesmar.build, 3);
  MIVAR_ERR("value of Tesmar version in flash %d.%d.%s\n", v.Tesmar.major, v.Tesmar.minor, build);
  std::memcpy(build, v.Limit.build, 3);
  MIVAR_ERR("value of limit version in flash %d.%d.%s\n", v.Limit.major, v.Limit.minor, build);
  if (EngineFirmwareUpgradeStatus() == FWU_STARTED) {
    SetEngineFirmwareUpgradeStatus(FWU_READY);
    CommitDatabase();
  } else if (EngineFirmwareUpgradeStatus() == FWU_COMPLETED) {
    CommitRecentActivity(FIRMWARE_UPDATE_STATUS, 2);
  } else if (EngineFirmwareUpgradeStatus() == FWU_COMPLETED_WEB) {
    CommitRecentActivity(FIRMWARE_UPDATE_STATUS, 1);
  }
  GetFirmwareBank();
  return 0;
}

int SpawnThreads(void) {
  try {
    std::thread([] { MIVArUSBDetect(); }).detach();
  } catch (...) {
    MIVAR_ERR("Thread Creation Failed : VireonHandler %s\n", "SpawnThreads");
    return -1;
  }
  return 0;
}

int InitiateTesmarRxrHandler(void) {
  std::lock_guard<std::mutex> lock(gEngineThreadsLock);
  try {
    TesmarRxrHandlerId = std::jthread(pTesmarRxrHandler);
  } catch (...) {
    MIVAR_ERR("Thread Creation Failed : TesmarRxrHandler %s\n", "InitiateTesmarRxrHandler");
    return -1;
  }
  return 0;
}

void StopLEDBlink(void) {
  std::lock_guard<std::mutex> lock(gEngineThreadsLock);
  if (pLED.joinable()) {
    pLED.request_stop();
    pLED.join();
  }
}

int GetTesmarBankVersion(void) {
  platform::SleepS(1);
  gResponseStatus = TESMAR_STATUS_NO_ANSWER;
  WakeTesmarIfPending();
  ArmOsdAnswer(OSD_MODULE_FIRMWARE, FWU_OSD_BANK_QUESTION);
  GprobeShowTesmarOSD(OSD_MODULE_FIRMWARE, FWU_OSD_BANK_QUESTION, nullptr);
  UINT8 status = TESMAR_STATUS_NO_ANSWER;
  WaitForConfirmation(FWU_OSD_BANK_QUESTION, MIVAR_BANK_ANSWER_WAIT_S, &status);
  if (status == 0) sMivarState.Type = 2;
  return status;
}

int ValidateLastProcessStatus(void) {
  int status = GetTesmarBankVersion();
  MIVAR_ALWAYS(" GetTesmarBankVersion %d \n", status);
  bool inFactory = status == 0;
  MIVAR_ALWAYS(inFactory ? "Tesmar in factory" : "Tesmar not in factory");
  if (inFactory && gFirmwareBankKnown && gCurrentFirmwareBank != FW_BANK_EMPTY) {
    MIVAR_ALWAYS("mivar not int FW_BANK_EMPTY");
  } else if (!inFactory && gFirmwareBankKnown && gCurrentFirmwareBank == FW_BANK_EMPTY) {
    MIVAR_ALWAYS("previous bank %d \n", sMivarEngineDB.MivarPreviousBank);
  }
  if (ReconcileFirmwareBank(inFactory ? 1 : 0) == 1) {
    TesmarCommExit();
    platform::RunFixedCommand("reboot -nf");
  }
  return 0;
}

int ValidateLastFWUStatus(void) {
  int state = EngineFirmwareUpgradeStatus();
  MIVAR_ERR("value of FirmwareUpgradeStatus %d\n", state);
  // A completed WS-Management update is no interrupted one.
  if (state == -1 || state == FWU_READY || state == FWU_COMPLETED || state == FWU_COMPLETED_WEB ||
      state == FWU_COMPLETED_WSMAN)
    return 0;
  if (state == FWU_INPROGRESS) {
    sMivarEngineDB.MainVersion = sMivarEngineDB.sFactoryVersion;
    CommitDatabase();
  }
  MIVAR_PROG("Sending OSD Message FW7 : %s \n", "ValidateLastFWUStatus");
  MIVAR_PROG("Send Tesmar_wake up ");
  bool woken = false;
  for (int round = 0; round < MIVAR_WAKE_ROUNDS && !woken; ++round) {
    woken = SendCmdArgtoTesmar(TESMAR_MSG_SLEEP_CONTROL, 0, nullptr) == 0;
    if (!woken) platform::SleepS(1);
  }
  // At either bound the failure is shown all the same: the user must learn of
  // the interrupted update even when the scaler answers late.
  if (!woken) MIVAR_ERR("scaler did not take the wake message %s\n", "ValidateLastFWUStatus");
  int waited = 0;
  for (; TesmarStatus == 0 && waited < MIVAR_TESMAR_STATUS_WAIT_MS; ++waited) platform::SleepMs(1);
  if (TesmarStatus == 0) MIVAR_ERR("no scaler status %s\n", "ValidateLastFWUStatus");
  TesmarStatus = 0;
  if (GprobeShowTesmarOSD(OSD_MODULE_FIRMWARE, state == FWU_INPROGRESS ? FWU_OSD_INTERRUPTED : FWU_OSD_FAILED,
                          nullptr) != 0)
    MIVAR_ERR("Failed to send OSD Message FW7 : %s \n", "ValidateLastFWUStatus");
  {
    std::lock_guard<std::mutex> lock(gmPendingSleepLock);
    PendingSleep = 0;
  }
  SetEngineFirmwareUpgradeStatus(FWU_READY);
  CommitDatabase();
  return 0;
}

int ValidateLastCalibrationStatus(void) {
  int osd = 0;
  switch (EngineCalibrationStatus()) {
    case CALIB_UPLOAD_INPROGRESS: osd = 12; break;
    case CALIB_DOWNLOAD_INPROGRESS: osd = 14; break;
    case CALIB_FACTORY_INPROGRESS: osd = 22; break;
    case CALIB_BREVIK_INPROGRESS: osd = 24; break;
    case CALIB_STANDARD_INPROGRESS: osd = 26; break;
    default: return 0;
  }
  GprobeShowTesmarOSD(OSD_MODULE_CALIBRATION, static_cast<UINT8>(osd), nullptr);
  SetEngineCalibrationStatus(CALIB_READY);
  CommitDatabase();
  return 0;
}

int ReadMivarSelfTestResult(void) {
  WakeTesmarIfPending();
  if (ReadSelfTestRecord() != 0) {
    MIVAR_ERR("Error opening MTD...%s\n", "ReadMivarSelfTestResult");
    return -1;
  }
  const MivarSelfTest stored = SelfTestRecord();
  MIVAR_ERR("self test results in flash are: %d, %d, %d, %d\n", stored.DDRResult, stored.NANDResult,
            stored.EthernetResult, stored.USBResult);
  WakeTesmarIfPending();
  sMivarSelfTestAndMAC.TestStatus = stored.TestStatus;
  sMivarSelfTestAndMAC.DDRResult = stored.DDRResult;
  sMivarSelfTestAndMAC.NANDResult = stored.NANDResult;
  sMivarSelfTestAndMAC.EthernetResult = stored.EthernetResult;
  sMivarSelfTestAndMAC.USBResult = stored.USBResult;
  return SendCmdArgtoTesmar(TESMAR_MSG_SELFTEST, 0, &sMivarSelfTestAndMAC);
}

// ---- Set road ----

int CheckFirmwareUpdateStatus(int source) {
  int rights = StoredRegister(FW_STATUS, 5, -1);
  WithOstrelConfiguration([&](OstrelConfiguration& c) { c.FWURights = static_cast<UINT8>(rights); });
  if (source != USB) return 0;
  return (rights == ENABLE_FWU || rights == ENABLE_FWU_USB_ONLY) ? 0 : -1;
}

int UpdateQuickActionDetails(WebCmd* req) {
  switch (req->sRegdetails[0].Register) {
    case VIDEO_LEVEL_ON_OFF: UpdateWebDB(VIDEO_LEVEL_STATUS, TesmarResponseValue, IMAGE_ADJ_SETTINGS_ID); break;
    case OVERSCAN_ON_OFF: UpdateWebDB(OVERSCAN_STATUS, TesmarResponseValue, IMAGE_ADJ_SETTINGS_ID); break;
    case BLUE_CHANNEL_ON_OFF: UpdateWebDB(BLUE_CHANNELS_STATUS, TesmarResponseValue, IMAGE_ADJ_SETTINGS_ID); break;
    case PIP_ON_OFF: UpdateWebDB(PIP_STATE, TesmarResponseValue, PIP_INFO_ID); break;
    default: break;
  }
  return 0;
}

int SetMIVArConfiguration(int entry, WebCmd* req) {
  const RegisterDetails& r = req->sRegdetails[entry];
  int value = r.RegisterValue.Value;
  int group = req->GroupId;
  switch (r.Register) {
    case LUMINANCE: {
      UpdateWebDB(r.Register, value, group);
      CommitRecentActivity(r.Register, value);
      int preset = StoredRegister(ACTIVE_COLORSPACE, COLOR_SPACE_ID, -1);
      if (preset >= 0) UpdateLuminanceColorspaceDB(value, preset);
      break;
    }
    case WEBSERVER_STATUS:
      if (value == 1) {
        platform::RunFixedCommand("httpd -k restart &");
        if (StoredRegister(WS_MANAGEMENT_STATUS, REMOTE_MGMENT_ID, 0) == 1) ApplyWsManagement(1, false);
      } else {
        platform::RunFixedCommand("httpd -k stop ");
        ApplyWsManagement(0, true);
      }
      UpdateWebDB(r.Register, value, group);
      break;
    case IP_CONFIGURATION_MODE:
      if (value == 0) platform::RunFixedCommand("udhcpc &");
      UpdateWebDB(r.Register, value, group);
      break;
    case IP_ADDRESS:
    case SUBNET_MASK:
    case GATEWAY: {
      char text[MIVAR_IP_TEXT_SIZE] = {0};
      WithOstrelConfiguration([&](OstrelConfiguration& c) {
        IpConfig& ip = c.sRemoteManagement.sIPConfig;
        UINT8* bytes = r.Register == IP_ADDRESS ? ip.IPAddress : r.Register == SUBNET_MASK ? ip.SubnetMask : ip.Gateway;
        std::memcpy(bytes, r.RegisterValue.DataValue, 4);
        SetRemoteConfiguration(r.Register, text, sizeof(text), &ip);
      });
      RemoteConfig& pending = PendingIpSettingsOf(static_cast<int>(sMivarState.Source.load()));
      char* field = r.Register == IP_ADDRESS    ? pending.IPAddress
                    : r.Register == SUBNET_MASK ? pending.SubnetMask
                                                : pending.Gateway;
      std::memset(field, 0, MIVAR_IP_TEXT_LEN);
      std::memcpy(field, text, strnlen(text, MIVAR_IP_TEXT_LEN));
      UpdateWebDBString(r.Register, text, group);
      if (r.Register == GATEWAY) {
        SetIPConfiguration(&pending);
        std::memset(&pending, 0, sizeof(pending));
      }
      break;
    }
    case WS_MANAGEMENT_STATUS:
      ApplyWsManagement(value, false);
      UpdateWebDB(r.Register, value, group);
      break;
    case MENU_LANGUAGE:
      // The request carries the scaler's code; the database holds the menu index.
      UpdateWebDB(r.Register, MenuLanguageIndex(value), group);
      break;
    case INFO_FIRMWARE_REVISION: break;
    default:
      MIVAR_ALWAYS("default value ");
      UpdateWebDB(r.Register, value, group);
      CommitRecentActivity(r.Register, value);
      break;
  }
  return 0;
}

namespace {
int ProcessRegisterResponse(WebCmd* req, UINT8 status);
}

int ProcessRegisterResponseCommand(WebCmd* req) { return ProcessRegisterResponse(req, gResponseStatus); }

namespace {

// The web server's error log lies in a folder the web account owns: it is
// removed from a descriptor of that folder, reached without following links,
// so a link planted there is removed itself, never what it points at.
void RemoveWebErrorLog() {
  UniqueFd logs(OpenFolderBelow(platform::RootedPath(MIVAR_WEB_HOME), MIVAR_WEB_LOG_FOLDER, false));
  if (logs.ok() ? RemoveAt(logs.get(), MIVAR_WEB_ERROR_LOG) == 0 : errno == ENOENT) return;
  if (errno != ENOENT) MIVAR_ERR("web error log cannot be removed...%s\n", std::strerror(errno));
}

int ProcessRegisterResponse(WebCmd* req, UINT8 status) {
  MivarMessage reply = EchoReply(*req, status);
  if (status != 0) {
    SendStatusMessagetoSource(reply);
    ClearState();
    return IGNORE;
  }
  UINT8 group = req->GroupId;
  if (group == PIP_INFO_ID) {
    platform::SleepS(2);
    ReReadGroupForReply(*req, PIP_INFO_ID);
    return 0;
  }
  if (req->sRegdetails[0].Register == ACTIVE_COLORSPACE && group != RESET_GROUP_ID) {
    ReReadGroupForReply(*req, group);
    return 0;
  }
  if (group == RESET_GROUP_ID && req->sRegdetails[0].Register == RESET_GROUP_FACTORY_RESET) {
    MivarMessage m;
    std::memset(&m, 0, sizeof(m));
    m.Type = 1;
    m.Data.Cmd = PROCESS_FACTORY_RESET;
    m.Data.Source = WEB;
    if (MivarPostToEngine(m) != 0) MIVAR_ERR("\"message send failed %s \n", "ProcessRegisterResponseCommand");
    ClearState();
    return 0;
  }
  if (group == RESET_GROUP_ID) {
    RequestGroup(COLOR_SPACE_ID, nullptr, MIVAR_SET_ANSWER_WAIT_S);
    UINT8 preset = static_cast<UINT8>(StoredRegister(ACTIVE_COLORSPACE, COLOR_SPACE_ID, 0));
    int wait = RequestGroup(COLORSPACE_PARAMETER_ID, &preset, MIVAR_SET_ANSWER_WAIT_S);
    SendStatusMessagetoSource(reply);
    RemoveWebErrorLog();
    ClearState();
    return wait;
  }
  if (group == QUICK_ACTION_ID) {
    UpdateQuickActionDetails(req);
  } else {
    int count = req->Count <= MIVAR_MAX_REGISTERS ? req->Count : MIVAR_MAX_REGISTERS;
    for (int i = 0; i < count; ++i) SetMIVArConfiguration(i, req);
  }
  SendStatusMessagetoSource(reply);
  platform::SleepMs(200);
  ClearState();
  return 0;
}

}  // namespace

int SendSetRequestToTesmar(WebCmd* req) {
  for (int attempt = 0;; ++attempt) {
    gResponseStatus = TESMAR_STATUS_NO_ANSWER;
    ArmConfirmationFrom(TESMAR_MSG_REGISTER_SET, TESMAR_MSG_REGISTER_SET);
    SendCmdArgtoTesmar(TESMAR_MSG_REGISTER_SET, 0, req);
    UINT8 reg0 = req->sRegdetails[0].Register;

    if (reg0 == FACTORY_RESET_START) {
      ReplyZero();
      ClearState();
      PowerOffAfterFactoryReset();
      TesmarCommExit();
      platform::RunFixedCommand("httpd -k stop");
      platform::RunFixedCommand("poweroff");
      return 0;
    }
    if (reg0 == MANAGEMENT_INTERNAL_PROCESSOR) {
      sMivarState.Source = WEB;
      ReplyZero();
      TesmarCommExit();
      platform::SleepS(1);
      platform::RunFixedCommand("httpd -k stop");
      platform::RunFixedCommand("poweroff");
      return 0;
    }
    UINT8 status = TESMAR_STATUS_NO_ANSWER;
    if (req->GroupId == TEST_PATTERN_ID) {
      int wait = WaitForConfirmation(TESMAR_MSG_REGISTER_SET, MIVAR_SET_ANSWER_WAIT_S, &status);
      if (wait == 0) {
        int count = req->Count <= MIVAR_MAX_REGISTERS ? req->Count : MIVAR_MAX_REGISTERS;
        for (int i = 0; i < count; ++i) {
          const RegisterDetails& r = req->sRegdetails[i];
          MIVAR_ALWAYS("sWebCmd->GroupId: %d,Reg: %d, sWebCmd->sRegdetails[Count].RegisterValue.Value :%d \n",
                       req->GroupId, r.Register, r.RegisterValue.Value);
          UpdateWebDB(r.Register, r.RegisterValue.Value, TEST_PATTERN_ID);
        }
      }
      ReplyZero();
      ClearState();
      return 0;
    }
    int wait = WaitForConfirmation(TESMAR_MSG_REGISTER_SET, MIVAR_SET_ANSWER_WAIT_S, &status);
    if (wait == 0 || status != TESMAR_STATUS_NO_ANSWER) return ProcessRegisterResponse(req, status);
    if (attempt + 1 >= MIVAR_SET_RESEND_MAX) {
      SendStatusMessagetoSource(EchoReply(*req, TESMAR_STATUS_NO_ANSWER));
      ClearState();
      return FAILURE;
    }
  }
}

// ---- One inbox message ----

namespace {

void BusyReply(int source, int cmd) {
  SendStatusMessagetoRequester(source, MivarBusyReply());
  if (cmd == PROCESS_SET_REQUEST || cmd == PROCESS_CALIBRATION || cmd == PROCESS_GET_REQUEST)
    MIVAR_PROG("state nor free %d \n", sMivarState.State.load());
}

// A request the main thread serves itself: while the engine is busy, or when
// it was claimed meanwhile, the requester gets the busy reply; else the engine
// is claimed as State and the request's requester recorded.
bool ClaimForRequest(const ProcessData& d, uint32_t State, bool busy) {
  if (busy || !ClaimState(State)) {
    BusyReply(d.Source, d.Cmd);
    return false;
  }
  sMivarState.Source = static_cast<uint32_t>(d.Source);
  return true;
}

void HandleGetRequest(const ProcessData& d) {
  UINT8 group = d.Arg.sWebCmd.GroupId;
  for (int attempt = 0; attempt < MIVAR_GET_RESEND_MAX; ++attempt) {
    platform::SleepMs(1);
    MivarExpectGroupReport(group);
    UINT8 status = TESMAR_STATUS_NO_ANSWER;
    RequestGroup(group, nullptr, MIVAR_GET_ANSWER_WAIT_S, &status);
    if (MivarExpectedGroupReport() != group) return;  // the writer replied
    if (status == 0) {
      // Reports that no writer answers for: the report is in, reply here;
      // done only when the group's rows are there (the presets of group 12).
      MivarExpectGroupReport(MIVAR_NO_GROUP_REPORT);
      const bool missing = group == COLORSPACE_PARAMETER_ID && !MivarGroupRowsStored(group);
      SendStatusMessagetoSource(StatusReply(missing ? TESMAR_STATUS_NO_ANSWER : 0));
      ClearState();
      return;
    }
  }
  MivarExpectGroupReport(MIVAR_NO_GROUP_REPORT);
  SendStatusMessagetoSource(StatusReply(TESMAR_STATUS_NO_ANSWER));
  ClearState();
}

void HandleFactoryReset(const ProcessData& d) {
  MIVAR_ALWAYS(" PROCESS_FACTORY_RESET in mivar engine ");
  sMivarState.State = PROCESS_FACTORY_RESET;
  ClearState();
  PowerOffAfterFactoryReset();
  platform::RunFixedCommand("httpd -k stop");
  TesmarCommExit();
  if (d.Source == WEB) {
    MivarMessage m = MivarZeroReply();
    m.Data.Arg.sWebCmd.sRegdetails[0].Register = 11;
    SendStatusMessagetoRequester(WEB, m);
  }
  platform::RunFixedCommand("poweroff");
}

void HandleResetGroup() {
  const uint32_t state = sMivarState.State;
  // The notification claimed the state for this message; without that claim
  // the state belongs to someone else and stays theirs.
  if (state != RESET_FACTORY_CALIBRATION && state != RESET_LAST_CALIBRATION) {
    MIVAR_ERR("calibration reset without its state (%d) %s\n", static_cast<int>(state), "HandleResetGroup");
    return;
  }
  UINT8 preset = static_cast<UINT8>(StoredRegister(ACTIVE_COLORSPACE, COLOR_SPACE_ID, 0));
  RequestGroup(COLOR_SPACE_ID, nullptr, MIVAR_GET_ANSWER_WAIT_S);
  if (state == RESET_FACTORY_CALIBRATION) RequestGroup(COLORSPACE_PARAMETER_ID, &preset, MIVAR_GET_ANSWER_WAIT_S);
  ClearState();
}

}  // namespace

int ProcessMivarEngineMessage(MivarMessage* msg) {
  MIVAR_TRACE("\n Entering function............. :%s\n", "ProcessMivarEngineMessage");
  ProcessData& d = msg->Data;
  bool busy = sMivarState.State != 0;
  switch (d.Cmd) {
    case SYSTEM_REBOOT:
      TesmarCommExit();
      CancelUSBDetectThread();
      platform::RunFixedCommand("reboot -nf");
      break;
    case PROCESS_FWU:
      if (d.Source == USB) {
        if (CheckFirmwareUpdateStatus(USB) == 0) {
          ProcessData copy = d;
          copy.Cmd = FWU_USB;
          StartFirmwareJob(copy);
        } else {
          GprobeShowTesmarOSD(OSD_MODULE_FIRMWARE, FWU_OSD_RIGHTS, nullptr);
        }
      } else if (d.Source == WEB || d.Source == WSMAN) {
        ValidateWebFWUpgrade(d, d.Source);
      }
      break;
    case PROCESS_SET_REQUEST:
      if (busy) {
        BusyReply(d.Source, d.Cmd);
        break;
      }
      if (d.Arg.sWebCmd.Count > MIVAR_MAX_REGISTERS) {
        // A record holds four entries: more cannot be sent, only refused.
        SendStatusMessagetoRequester(d.Source, EchoReply(d.Arg.sWebCmd, MIVAR_STATUS_REFUSED));
        break;
      }
      // A USB device's handling may have claimed the engine meanwhile.
      if (!ClaimForRequest(d, PROCESS_SET_REQUEST, false)) break;
      SendSetRequestToTesmar(&d.Arg.sWebCmd);
      break;
    case PROCESS_CALIBRATION:
      if (busy) {
        BusyReply(d.Source, d.Cmd);
        break;
      }
      // The job's slot and state are taken before the next message is read.
      if (!StartCalibrationJob(d)) BusyReply(d.Source, d.Cmd);
      break;
    case PROCESS_GET_REQUEST:
      if (busy) {
        SendStatusMessagetoRequester(d.Source, MivarZeroReply());
        MIVAR_PROG("state nor free %d \n", sMivarState.State.load());
        break;
      }
      if (d.Arg.sWebCmd.GroupId > MIVAR_LAST_GROUP) {
        SendStatusMessagetoRequester(d.Source, StatusReply(MIVAR_STATUS_REFUSED));
        break;
      }
      if (!ClaimState(PROCESS_GET_REQUEST)) {
        SendStatusMessagetoRequester(d.Source, MivarZeroReply());
        break;
      }
      sMivarState.Source = static_cast<uint32_t>(d.Source);
      HandleGetRequest(d);
      break;
    case PROCESS_FACTORY_RESET: HandleFactoryReset(d); break;
    case INSTALL_CERTIFICATE_FOUND:
      if (sInstallCertificateInfo.Present != 0) {
        StartJobThread(InstallCertificateHandler, d, "InstallCertificateHandler");
      } else if (d.Source == SOURCE_CLIENT_CERTIFICATE) {
        GprobeShowTesmarOSD(OSD_MODULE_CERTIFICATE, OSD_CERT_NO_CLIENT_ARCHIVE, nullptr);
      } else if (d.Source == SOURCE_SERVER_CERTIFICATE) {
        GprobeShowTesmarOSD(OSD_MODULE_CERTIFICATE, OSD_CERT_NO_SERVER_ARCHIVE, nullptr);
      }
      break;
    case UPDATE_IP_SETTINGS: {
      RemoteConfig rc;
      std::memset(&rc, 0, sizeof(rc));
      if (RetrieveIPConfigfromMIVAr(&rc) == 0) {
        UpdateWebDBString(IP_ADDRESS, std::string(rc.IPAddress, strnlen(rc.IPAddress, MIVAR_IP_TEXT_LEN)).c_str(),
                          REMOTE_MGMENT_ID);
        UpdateWebDBString(SUBNET_MASK, std::string(rc.SubnetMask, strnlen(rc.SubnetMask, MIVAR_IP_TEXT_LEN)).c_str(),
                          REMOTE_MGMENT_ID);
        UpdateWebDBString(GATEWAY, std::string(rc.Gateway, strnlen(rc.Gateway, MIVAR_IP_TEXT_LEN)).c_str(),
                          REMOTE_MGMENT_ID);
      }
      break;
    }
    case PERFORM_FIRMWARE_UPDATE: {
      // Only an update a firmware job handed over is written.
      if (!TakeFirmwareHandOver()) {
        MIVAR_ERR("no firmware update handed over %s\n", "ProcessMivarEngineMessage");
        break;
      }
      {
        std::lock_guard<std::mutex> lock(gEngineThreadsLock);
        if (!pLED.joinable()) pLED = std::jthread(BlinkLED);
      }
      // The LED blinks on while the scaler's own flashing runs; the finish
      // stops it when the bank write fails.
      UpdateOstrelFW();
      // The firmware job waits for this to end; it gives back its slot.
      CancelFirmwareHandler();
      break;
    }
    case PERFORM_MIVAR_SELFTEST: {
      // The self-test waits for the scaler's answer in the one reply slot:
      // it claims the engine, so no set request or job shares the slot.
      MivarStateClaim claim = 0;
      if (!ClaimState(THREAD_BUSY, &claim)) {
        MIVAR_ERR("state nor free %d \n", sMivarState.State.load());
        break;
      }
      try {
        std::thread([claim] { DoMivarSelfTest(claim); }).detach();
      } catch (...) {
        MIVAR_ERR("Thread Creation Failed : %s\n", "DoMivarSelfTest");
        ReleaseState(claim);
      }
      break;
    }
    case SET_DATE_AND_TIME:
      if (!ClaimForRequest(d, PROCESS_GET_REQUEST, busy)) break;
      SetDateandTime();
      ReplyZero();
      ClearState();
      break;
    case GET_HOME_PAGE_REQUEST:
      if (!ClaimForRequest(d, PROCESS_GET_REQUEST, busy)) break;
      SendCmdArgtoTesmar(TESMAR_MSG_GROUP_REQUEST, OSTREL_INFO_ID, nullptr);
      SetTheCurrentTimetoDB();
      ReplyZero();
      ClearState();
      break;
    case RESET_GROUP_CMD: HandleResetGroup(); break;
    default: MIVAR_ERR("value of default %d \n", d.Cmd); break;
  }
  return 0;
}
