// The scaler receiver. The scaler raises GPIO 4 for every message it has; the
// thread reads 60 bytes per edge under the link lock and dispatches them:
// answers go to the reply wait, group reports to their writers, notifications
// change settings, sleep, power off, start jobs or answer the scaler.
#include "MIVArCalibrationState.h"
#include "MIVArColorSpaceDB.h"
#include "TesmarComm.h"
#include "TesmarRxHandler.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "MIVArBrevikCal.h"
#include "MIVArByteOrder.h"
#include "MIVArCalibrationRecords.h"
#include "MIVArCertificates.h"
#include "MIVArDBHandler.h"
#include "MIVArDateTime.h"
#include "MIVArDebug.h"
#include "MIVArEngineRecords.h"
#include "MIVArErrStatus.h"
#include "MIVArEthernetHandler.h"
#include "MIVArMacAddress.h"
#include "MIVArUSBDetect.h"
#include "MIVArWebDatabase.h"
#include "MIVArWorkFolders.h"
#include "TesmarAppMsg.h"
#include "TesmarGprobeCmd.h"
#include "daemon/include/MIVArCommon.h"
#include "daemon/base/MIVArMsgQueueHandler.h"
#include "platform/clock.h"
#include "platform/command.h"
#include "platform/devmem.h"
#include "platform/gpio.h"
#include "platform/paths.h"

int GpioFdTesmarToggle = -1;
int MivarStartUp = 1;
std::atomic<int> ProcessingTesmarCmd{0};
std::atomic<int> TesmarStatus{0};
int TesmarSleep = 0;
UINT8 FactoryID[MIVAR_FACTORY_ID_LEN] = {0};
FTPDetails sFTPDetails = {};
UINT8 CalibUserResponse = 0;
std::mutex gmLUTDownloadCondLock;
std::condition_variable CallbkConditionLUTDownload;

namespace {

constexpr int RX_WEBCMD_STATUS = 13;  // entry-0 status of the echoed WebCmd
constexpr int RX_WEBCMD_VALUE = 14;
constexpr int SELFTEST_FTP_ANSWER_ID = 1;
constexpr int SELFTEST_FTP_ANSWER_WAIT_S = 5;
constexpr int FACTORY_RESET_ANSWER_ID = 9;
constexpr int FACTORY_RESET_WAIT_S = 40;
// The status notification (10, 1) that reports the reset's end.
constexpr int FACTORY_RESET_END_MODULE = 1;
constexpr UINT8 TESMAR_STATUS_SLEEP_ABANDONED = 4;
// Modules of the control commands (11, m).
enum : UINT8 {
  CONTROL_OSD_ANSWER = 0,
  CONTROL_SLEEP = 1,
  CONTROL_POWER_OFF = 2,
  CONTROL_FORCED_SLEEP = 3,
  CONTROL_INSTALL_CLIENT_CERTIFICATE = 4,
  CONTROL_INSTALL_SERVER_CERTIFICATE = 5,
  CONTROL_FAKE_SLEEP = 6,
};

// Copies a record from a message offset, bounded by the message's 60 bytes.
void CopyFromMessage(void* record, size_t size, const UINT8* msg, int offset) {
  size_t room = static_cast<size_t>(TESMAR_RX_MSG_LEN - offset);
  std::memcpy(record, msg + offset, size < room ? size : room);
}

void HandOver(UINT8 status) { NotifyTesmarResponse(status); }

// Hands answer id of message cmd, module, over only to the wait armed for it;
// any other answer is no answer to it. True when handed over.
bool HandOverTo(UINT8 cmd, UINT8 module, UINT8 id, UINT8 status) {
  return NotifyTesmarAnswerFrom(cmd, module, id, status);
}

// Whether the armed wait is the one of answer id of message cmd, module.
bool AwaitedAnswer(UINT8 cmd, UINT8 module, UINT8 id) {
  std::lock_guard<std::mutex> lock(gmTesmarResponseCondLock);
  return AnswerAwaitedLocked(cmd, id, module);
}

// Stores what an answer carries and hands it over in one step under the reply
// lock, where the calibration job reads those values while it waits. Nothing
// is handed over when set refuses the answer.
template <class Set>
void HandOverWith(UINT8 status, Set set) {
  std::lock_guard<std::mutex> lock(gmTesmarResponseCondLock);
  if (!set()) return;
  gResponseStatus = status;
  gCondPredicate = 1;
  CallbkCondition.notify_all();
}

// LUTDownload has counted the packet under the lock; the job acknowledges it
// whether it was waiting or busy with the previous acknowledge.
void SignalLutPacket() {
  std::lock_guard<std::mutex> lock(gmLUTDownloadCondLock);
  CallbkConditionLUTDownload.notify_all();
}

bool PostToEngine(int16_t cmd, int16_t source, int32_t busNumber, const char* function) {
  MivarMessage m;
  std::memset(&m, 0, sizeof(m));
  m.Type = 1;
  m.Data.Cmd = cmd;
  m.Data.Source = source;
  m.Data.Arg.BusNumber = busNumber;
  if (MivarPostToEngine(m) == 0) return true;
  MIVAR_ERR("\"message send failed %s \n", function);
  return false;
}

// Network time only: in manual mode the clock is left as the user set it.
void SyncClockInBackground() {
  std::thread([] {
    int mode = DATETIME_MODE_MANUAL;
    if (RetrieveStatus(&mode) != 0 || mode != DATETIME_MODE_AUTOMATIC) return;
    char server[MIVAR_NTP_SERVER_LEN];
    GetNtpServer(server);
    platform::RunProgram({"ntpdate", server});
  }).detach();
}

// Applies the web-server and WS-Management switches of a group 4 report or
// notification.
void ApplyWebServerSwitch(int on, const char* restart) {
  if (on == 1) {
    platform::RunFixedCommand(restart);
    char ws[8] = {0};
    if (RetrieveMivarSettingsDB(WS_MANAGEMENT_STATUS, REMOTE_MGMENT_ID, ws, sizeof(ws)) == 0 &&
        std::strcmp(ws, "1") == 0) {
      platform::RunFixedCommand("/etc/init.d/sfcb start &");
      platform::RunFixedCommand("openwsmand -S ");
    }
  } else {
    platform::RunFixedCommand("httpd -k stop ");
    platform::RunFixedCommand("/etc/init.d/sfcb stop &");
    platform::RunFixedCommand("killall -9 openwsmand");
  }
}

void ApplyWsManagementSwitch(int on) {
  if (on == 1) {
    platform::RunFixedCommand("/etc/init.d/sfcb start &");
    platform::RunFixedCommand("openwsmand -S ");
  } else {
    platform::RunFixedCommand("/etc/init.d/sfcb stop &");
    platform::RunFixedCommand("killall -9 openwsmand");
  }
}

// Dotted texts of the scaler's IPv4 settings.
void BuildRemoteConfig(const IpConfig& ip, RemoteConfig* out) {
  std::memset(out, 0, sizeof(*out));
  char text[MIVAR_IP_TEXT_SIZE];
  text[0] = '\0';
  SetRemoteConfiguration(IP_ADDRESS, text, sizeof(text), &ip);
  std::memcpy(out->IPAddress, text, strnlen(text, MIVAR_IP_TEXT_LEN));
  text[0] = '\0';
  SetRemoteConfiguration(SUBNET_MASK, text, sizeof(text), &ip);
  std::memcpy(out->SubnetMask, text, strnlen(text, MIVAR_IP_TEXT_LEN));
  text[0] = '\0';
  SetRemoteConfiguration(GATEWAY, text, sizeof(text), &ip);
  std::memcpy(out->Gateway, text, strnlen(text, MIVAR_IP_TEXT_LEN));
}

std::string FieldText(const char* field) { return std::string(field, strnlen(field, MIVAR_IP_TEXT_LEN)); }

void StoreIpTexts(const RemoteConfig& rc) {
  UpdateWebDBString(IP_ADDRESS, FieldText(rc.IPAddress).c_str(), REMOTE_MGMENT_ID);
  UpdateWebDBString(SUBNET_MASK, FieldText(rc.SubnetMask).c_str(), REMOTE_MGMENT_ID);
  UpdateWebDBString(GATEWAY, FieldText(rc.Gateway).c_str(), REMOTE_MGMENT_ID);
}

void StoreLiveIpSettings() {
  RemoteConfig rc;
  std::memset(&rc, 0, sizeof(rc));
  if (RetrieveIPConfigfromMIVAr(&rc) == 0) StoreIpTexts(rc);
}

int StoredActivePreset() {
  char text[MIVAR_SETTING_TEXT_LEN] = {0};
  if (RetrieveMivarSettingsDB(ACTIVE_COLORSPACE, COLOR_SPACE_ID, text, sizeof(text)) != 0) return -1;
  return std::atoi(text);
}

void CopyPresetIntoBrevik(const ColorSpacePresets& p) {
  sBrevikCalXmlData.PresetNum = p.PresetNum;
  sBrevikCalXmlData.WriteFactoryFlag = p.StoreIndex;
  std::memcpy(sBrevikCalXmlData.PresetName, p.PresetName, PRESET_NAME_LEN);
  PrimaryDetails& t = sBrevikCalXmlData.TargetPrimaries;
  t.Red.x = p.RedXY.x / 1000.0;
  t.Red.y = p.RedXY.y / 1000.0;
  t.Green.x = p.GreenXY.x / 1000.0;
  t.Green.y = p.GreenXY.y / 1000.0;
  t.Blue.x = p.BlueXY.x / 1000.0;
  t.Blue.y = p.BlueXY.y / 1000.0;
  t.WhitePoint.x = p.WhitePointXY.x / 1000.0;
  t.WhitePoint.y = p.WhitePointXY.y / 1000.0;
  t.Luminance = p.Luminance;
  t.Gamma = static_cast<float>(p.GammaValue) / 10.0f;
}

}  // namespace

// ---- GPIO ----

namespace {

// One sysfs write through platform's GPIO code, with this module's error lines.
int WriteGpioFile(const std::string& path, const char* text, const char* what, const char* function) {
  bool openFailed = false;
  if (platform::GpioWriteFile(path, text, &openFailed) == 0) return 0;
  MIVAR_ERR(openFailed ? "gpio %s open error...%s\n" : "gpio %s write error...%s\n", what, function);
  return openFailed ? ERROR_GPIO_OPEN : ERROR_GPIO_WRITE;
}

int WriteLineNumber(const char* file, int line, const char* function) {
  char text[16];
  std::snprintf(text, sizeof(text), "%d\n", line);
  return WriteGpioFile(platform::RootedPath(std::string("/sys/class/gpio/") + file), text, file, function);
}

int WriteGpioAttr(int line, const char* attr, const char* text, const char* function) {
  return WriteGpioFile(platform::GpioAttrPath(line, attr), text, attr, function);
}

}  // namespace

int GpioExport(int line) { return WriteLineNumber("export", line, "GpioExport"); }

int GpioUnexport(int line) { return WriteLineNumber("unexport", line, "GpioUnexport"); }

int GpioSetDirection(int line, int out) {
  return WriteGpioAttr(line, "direction", out ? "out\n" : "in\n", "GpioSetDirection");
}

int GpioSetValue(int line, int value) { return WriteGpioAttr(line, "value", value ? "1\n" : "0\n", "GpioSetValue"); }

int GpioGetValue(int line, int* value) {
  bool openFailed = false;
  int v = platform::GpioReadValue(line, &openFailed);
  if (v < 0) {
    MIVAR_ERR(openFailed ? "gpio value open error...%s\n" : "gpio value read error...%s\n", "GpioGetValue");
    return openFailed ? ERROR_GPIO_OPEN : ERROR_GPIO_READ;
  }
  *value = v;
  return 0;
}

int GpioSetEdge(int line, const char* edge) { return WriteGpioAttr(line, "edge", edge, "GpioSetEdge"); }

int GpioFdOpen(int line) {
  int fd = platform::GpioOpenInterrupt(line);
  if (fd < 0) MIVAR_ERR("gpio value open error...%s\n", "GpioFdOpen");
  return fd;
}

int GpioFdClose(int fd) {
  if (fd < 0) return ERROR_GPIO_CLOSE;
  platform::GpioCloseInterrupt(fd);
  return 0;
}

int TesmarRxCommInit(void) {
  platform::DevMemMapping map;
  int mapped = platform::DevMemMap(TESMAR_PAD_PAGE, TESMAR_PAD_PAGE_SIZE, &map);
  if (mapped == platform::DEVMEM_OPEN_FAILED) {
    MIVAR_ERR("open /dev/mem error ...%s\n", "TesmarRxCommInit");
    return ERROR_MMAP_FAILED;
  }
  if (mapped != platform::DEVMEM_OK) {
    MIVAR_ERR("Memory map failed...%s\n", "TesmarRxCommInit");
    return ERROR_MMAP_FAILED;
  }
  MIVAR_TRACE("Memory mapped at address %p\n", map.base);
  auto* word = reinterpret_cast<volatile UINT32*>(static_cast<UINT8*>(map.base) + TESMAR_PAD_WORD_OFFSET);
  *word = *word & ~TESMAR_PAD_BIT;
  if (platform::DevMemUnmap(&map) != 0) MIVAR_ERR("Memory unmap failed...%s\n", "TesmarRxCommInit");

  int rc = GpioExport(GPIO_TESMAR_INTERRUPT);
  if (rc != 0) return rc;
  rc = GpioSetDirection(GPIO_TESMAR_INTERRUPT, 0);
  if (rc != 0) return rc;
  rc = GpioSetEdge(GPIO_TESMAR_INTERRUPT, "rising\n");
  if (rc != 0) return rc;
  GpioFdTesmarToggle = GpioFdOpen(GPIO_TESMAR_INTERRUPT);
  return GpioFdTesmarToggle < 0 ? ERROR_GPIO_OPEN : 0;
}

int SignalGPIOtoTesmar(void) {
  int st = GpioExport(GPIO_TESMAR_READY);
  if (st != 0) MIVAR_PROG("value of Status GpioExport..%d\n", st);
  st = GpioSetDirection(GPIO_TESMAR_READY, 1);
  if (st != 0) MIVAR_PROG("value of Status GpioSetDirection..%d\n", st);
  st = GpioSetValue(GPIO_TESMAR_READY, 1);
  if (st != 0) MIVAR_PROG("value of Status GpioSetValue..%d\n", st);
  st = GpioUnexport(GPIO_TESMAR_READY);
  if (st != 0) MIVAR_PROG("value of Status GpioUnexport...%d\n", st);
  return 0;
}

// ---- Receiver thread ----

void pTesmarRxrHandler(std::stop_token stop) {
  MIVArDebugPrint(1, 1);
  MIVAR_PROG("\n\nEntering Function : %s \n", "pTesmarRxrHandler");
  while (!stop.stop_requested()) {
    int r = platform::GpioWaitInterrupt(GpioFdTesmarToggle, TESMAR_RX_POLL_MS);
    if (r == platform::GPIO_WAIT_TIMEOUT) continue;
    if (r == platform::GPIO_WAIT_UNEXPECTED) {
      MIVAR_ERR("Unexpected Poll Error .... %s\n", "pTesmarRxrHandler");
      continue;
    }
    if (r != platform::GPIO_WAIT_EDGE) {
      MIVAR_ERR("POLL ERROR - UNKNOWN ERROR %s\n", "pTesmarRxrHandler");
      platform::SleepMs(100);
      continue;
    }
    MIVAR_PROG("Received Tesmar GPIO interrupt");
    ProcessingTesmarCmd = 1;
    int rc = ProcessTesmarCmd();
    if (rc != 0) MIVAR_ERR("Error %x in ProcessTesmarCmd ...%s\n", rc, "pTesmarRxrHandler");
    ProcessingTesmarCmd = 0;
  }
}

int ProcessTesmarCmd(void) {
  UINT8 msg[TESMAR_RX_MSG_LEN] = {0};
  if (TesmarI2CRead(msg, TESMAR_RX_MSG_LEN) != 0) {
    MIVAR_ERR("Cmd read error ...%s\n", "ProcessTesmarCmd");
    if (MivarStartUp != 1) return ERROR_I2C_READ;
    MIVAR_ERR(" Retrying I2C Initialization...%s\n", "ProcessTesmarCmd");
    TesmarCommExit();
    platform::SleepS(1);
    TesmarCommInit();
    std::memset(msg, 0, sizeof(msg));
    if (TesmarI2CRead(msg, TESMAR_RX_MSG_LEN) != 0) return ERROR_I2C_READ;
  }
  return ProcessTesmarMessage(msg);
}

namespace {

// Whether a message may be used at all: its length byte fits the bytes read
// and its checksum matches. A message whose data run to the last byte (group
// 12's preset report) has no room for a checksum and is taken as it stands.
bool MessageIntact(const UINT8* msg) {
  UINT8 length = msg[RX_LENGTH];
  if (length <= DDCCI_LENGTH_FLAG) return msg[0] == GPROBE_ACK_SEED;
  MIVAR_ERR("Command from TESMAR");
  int at = (length & DDCCI_LENGTH_MASK) + 2;
  if (at > TESMAR_RX_MSG_LEN) {
    MIVAR_ERR("Length byte %#x past the %d bytes read ...%s\n", length, TESMAR_RX_MSG_LEN, "ProcessTesmarCmd");
    return false;
  }
  if (at == TESMAR_RX_MSG_LEN) return true;
  return CheckSum(msg, at, GPROBE_ACK_SEED) == msg[at];
}

}  // namespace

int ProcessTesmarMessage(const UINT8* msg) {
  MivarStartUp = 0;
  // A garbled message is dropped before anything is taken from it: the road
  // goes on as when nothing came (a read asks again, a set gets the no-answer
  // status, a notification waits for the group's next report).
  // The status of an earlier answer is not reset here: it travels in the
  // hand-over, and the waiter may not have read it yet.
  if (!MessageIntact(msg)) {
    MIVAR_ERR("Checksum error ...%s\n", "ProcessTesmarCmd");
    return 0;
  }

  if (msg[RX_APP_MARK] != GPROBE_CMD_APPLICATION) return 0;
  UINT8 module = msg[RX_MODULE];
  switch (msg[RX_CMD_ID]) {
    case TESMAR_MSG_FIRMWARE: return ProcessFirmwareModule(msg, module);
    case TESMAR_MSG_CALIBRATION: return ProcessCalibrationModule(msg, module);
    case TESMAR_MSG_REGISTER_SET:
      TesmarResponseValue = static_cast<int16_t>(MivarGetLe16(msg + RX_WEBCMD_VALUE));
      NotifyTesmarAnswer(TESMAR_MSG_REGISTER_SET, TESMAR_ANY_GROUP, msg[RX_WEBCMD_STATUS]);
      return 0;
    case TESMAR_MSG_GROUP_REQUEST: return ProcessCustomCommands(msg, module);
    case TESMAR_MSG_STATUS: return ProcessTesmarStatusCommands(msg, module);
    case TESMAR_MSG_CONTROL: return ProcessControlCommands(msg, module);
    case TESMAR_MSG_CONFIGURATION: return ProcessMivarConfigurationRequest(msg, module);
    case TESMAR_MSG_SELFTEST: return ProcessMivarSelfTestRequest(msg, module);
    case TESMAR_MSG_SERVICE_MODE: return ProcessServiceModeCommands(msg, module);
    default: return 0;
  }
}

// ---- Handlers ----

int ProcessFirmwareModule(const UINT8* msg, UINT8 module) {
  if (module != 0) return 0;
  if (!HandOverTo(TESMAR_MSG_FIRMWARE, module, msg[RX_DATA], msg[RX_DATA + 1])) return ERROR_INVALID_PARAM;
  return 0;
}

int ProcessCalibrationOSDs(const UINT8* msg, UINT8 module) {
  UINT8 osd = msg[RX_DATA];
  UINT8 answer = msg[RX_DATA + 1];
  // An OSD answer names its OSD: it is the answer of the question awaited
  // under that id only.
  auto awaitedLocked = [&] { return AnswerAwaitedLocked(TESMAR_MSG_CALIBRATION, osd, module); };
  switch (osd) {
    case CALIB_OSD_FACTORY_PROMPT: {
      bool awaited = true;
      HandOverWith(TESMAR_STATUS_NO_ANSWER, [&] {
        if (!awaitedLocked()) {
          awaited = false;
          return false;
        }
        if (sCalibrationParams.UserResponse != 3 && sCalibrationParams.UserResponse != 4) CalibUserResponse = 1;
        sCalibrationParams.CalibrationType = 0;
        sCalibrationParams.UserResponse = answer;
        return true;
      });
      return awaited ? 0 : ERROR_INVALID_PARAM;
    }
    case CALIB_OSD_BREVIK_PROMPT:
    case CALIB_OSD_STANDARD_PROMPT:
    case CALIB_OSD_EXTERNAL_PROMPT: {
      if (osd == CALIB_OSD_BREVIK_PROMPT) MIVAR_PROG("Received user response from Tesmar");
      bool awaited = true;
      HandOverWith(0, [&] {
        if (!awaitedLocked()) return awaited = false;
        sCalibrationParams.UserResponse = answer;
        sCalibrationParams.CalibrationType = msg[RX_DATA + 2];
        if (answer != 3 && answer != 4) {
          CalibUserResponse = 1;
          // The record is longer than what fits behind byte 10 of a 60-byte
          // message: copy what the message holds, never beyond it.
          std::memset(&sCalibrationParams, 0, sizeof(sCalibrationParams));
          CopyFromMessage(&sCalibrationParams, sizeof(CalibrationParams), msg, RX_DATA + 1);
        }
        return true;
      });
      return awaited ? 0 : ERROR_INVALID_PARAM;
    }
    case CALIB_OSD_CONNECT_COLORIMETER: HandOverTo(TESMAR_MSG_CALIBRATION, module, osd, 0); return 0;
    case CALIB_OSD_FACTORY_RETRY:
    case CALIB_OSD_FACTORY_STICK:
    case CALIB_OSD_BREVIK_RETRY:
    case CALIB_OSD_BREVIK_STICK:
    case CALIB_OSD_STANDARD_RETRY:
    case CALIB_OSD_STANDARD_STICK: {
      bool awaited = true;
      HandOverWith(TESMAR_STATUS_NO_ANSWER, [&] {
        if (!awaitedLocked()) return awaited = false;
        sCalibrationParams.UserResponse = answer;
        return true;
      });
      return awaited ? 0 : ERROR_INVALID_PARAM;
    }
    default: HandOverTo(TESMAR_MSG_CALIBRATION, module, osd, answer); return 0;
  }
}

int ProcessCalibrationModule(const UINT8* msg, UINT8 module) {
  // A sub-command's answer (module m) goes to the wait for sub-command m only.
  switch (module) {
    case CALIB_SUB_USER_ANSWER: return ProcessCalibrationOSDs(msg, module);
    case CALIB_SUB_MODE:
    case CALIB_SUB_WARM_UP:
      if (!AwaitedAnswer(TESMAR_MSG_CALIBRATION, module, module)) return ERROR_INVALID_PARAM;
      if (module == CALIB_SUB_MODE) MIVAR_ERR("Received user response from Tesmar");
      HandOverTo(TESMAR_MSG_CALIBRATION, module, module, msg[RX_DATA]);
      return 0;
    case CALIB_SUB_PATCH:
    case CALIB_SUB_SWITCH_PRESET:
    case CALIB_SUB_PC_PATCH:
    case CALIB_SUB_PC_PATTERN:
    case CALIB_SUB_NATIVE_GAMUT: HandOverTo(TESMAR_MSG_CALIBRATION, module, module, msg[RX_DATA]); return 0;
    case CALIB_SUB_DOWNLOAD_START: {
      // The packet records are longer than what a 60-byte message holds from
      // byte 8: hand over a zero-filled copy of the whole record size.
      UINT8 packet[LUT_DOWNLOAD_PACKET_MAX] = {0};
      CopyFromMessage(packet, sizeof(packet), msg, RX_MODULE);
      LUTDownload(packet);
      SignalLutPacket();
      return 0;
    }
    case CALIB_SUB_DOWNLOAD_DONE: {
      std::lock_guard<std::mutex> lock(gmLUTDownloadCondLock);
      SetEngineCalibrationStatus(DOWNLOAD_COMPLETED);
      CommitDatabase();
      CallbkConditionLUTDownload.notify_all();
      return 0;
    }
    case CALIB_SUB_PRESET_DETAILS: {
      ColorSpacePresets p;
      std::memset(&p, 0, sizeof(p));
      CopyFromMessage(&p, sizeof(p), msg, RX_DATA);
      CopyPresetIntoBrevik(p);
      char name[PRESET_NAME_LEN + 1] = {0};
      std::memcpy(name, p.PresetName, PRESET_NAME_LEN);
      MIVAR_ALWAYS(" name %s num %d store%d redX %.3f \n", name, p.PresetNum, p.StoreIndex, p.RedXY.x / 1000.0);
      HandOverTo(TESMAR_MSG_CALIBRATION, module, module, 0);
      return 0;
    }
    default: return 0;
  }
}

int ProcessCustomCommands(const UINT8* msg, UINT8 group) {
  const UINT8* data = msg + RX_DATA;
  switch (group) {
    case REMOTE_MGMENT_ID: {
      OstrelConfiguration report;
      std::memcpy(&report, data, sizeof(report));
      WithOstrelConfiguration([&](OstrelConfiguration& c) { c = report; });
      const RemoteManagement& rm = report.sRemoteManagement;
      platform::RunFixedCommand(rm.WebServerStatus == 1 ? "httpd -k start " : "httpd -k stop ");
      ApplyWsManagementSwitch(report.sWSManagement.WSStatus == 1 ? 1 : 0);
      RemoteConfig rc;
      std::memset(&rc, 0, sizeof(rc));
      if (rm.sIPConfig.IPMode == 1) {
        BuildRemoteConfig(rm.sIPConfig, &rc);
        SetIPConfiguration(&rc);
      } else if (rm.sIPConfig.IPMode == 0) {
        MIVAR_ALWAYS(" entering dhcpcccc  ");
        platform::RunFixedCommand("udhcpc &");
        RetrieveIPConfigfromMIVAr(&rc);
      }
      SyncClockInBackground();
      UpdateRemoteManagementInfoInMonitorDB(&rc);
      break;
    }
    case COLORSPACE_PARAMETER_ID: {
      ColorSpaceDB r;
      std::memcpy(&r, data, sizeof(r));
      UpdateColorSpaceDB(&r);
      break;
    }
    case FACTORY_UID: std::memcpy(FactoryID, data, sizeof(FactoryID)); break;
    default:
      // Every other group with rows goes to the writer of its rows, which
      // reads each row's place in the record from the layout; the rest are
      // ignored.
      MivarStoreGroupReport(group, data, TESMAR_RX_MSG_LEN - RX_DATA);
      if (group == MANAGEMENT_ID) {
        WithOstrelConfiguration([&](OstrelConfiguration& c) {
          c.FWURights = data[offsetof(Management, FWURights)];
          c.CalibrationSupport = data[offsetof(Management, CalibrationSupport)];
        });
      }
      break;
  }
  NotifyTesmarAnswer(TESMAR_MSG_GROUP_REQUEST, group, 0);
  return 0;
}

int ProcessTesmarStatusCommands(const UINT8* msg, UINT8 module) {
  if (module == 0) {
    TesmarStatus = msg[RX_DATA];
    return 0;
  }
  if (module != 1) return 0;
  int group = msg[RX_DATA];
  int reg = msg[RX_DATA + 1];
  int value = msg[RX_DATA + 2];
  const UINT8* v16 = msg + RX_DATA + 2;

  switch (group) {
    case PIP_INFO_ID:
      if (reg == PIP_POSITION_X) {
        UpdateWebDB(reg, static_cast<int16_t>(MivarGetLe16(v16)), group);
        if (msg[RX_DATA + 4] == PIP_POSITION_Y)
          UpdateWebDB(PIP_POSITION_Y, static_cast<int16_t>(MivarGetLe16(msg + RX_DATA + 5)), group);
      } else {
        UpdateWebDB(reg, value, group);
      }
      return 0;
    case REMOTE_MGMENT_ID:
      if (reg == IP_CONFIGURATION_MODE) {
        IpConfig ip;
        std::memcpy(&ip, msg + RX_DATA + 2, sizeof(ip));
        WithOstrelConfiguration([&](OstrelConfiguration& c) { c.sRemoteManagement.sIPConfig = ip; });
        UpdateWebDB(IP_CONFIGURATION_MODE, ip.IPMode, group);
        if (ip.IPMode == 1) {
          RemoteConfig rc;
          BuildRemoteConfig(ip, &rc);
          MIVAR_PROG("value of %s \n", FieldText(rc.IPAddress).c_str());
          MIVAR_PROG("value of %s \n", FieldText(rc.SubnetMask).c_str());
          MIVAR_PROG("value of %s \n", FieldText(rc.Gateway).c_str());
          StoreIpTexts(rc);
          SetIPConfiguration(&rc);
        } else {
          // In the foreground, but bounded: udhcpc gives up after its tries
          // instead of holding the receiver until a lease comes.
          platform::RunProgram({"udhcpc", "-n", "-q", "-t", "3", "-T", "2"});
          StoreLiveIpSettings();
        }
      } else if (reg == IP_ADDRESS || reg == SUBNET_MASK || reg == GATEWAY) {
        StoreLiveIpSettings();
      } else if (reg == WEBSERVER_STATUS) {
        ApplyWebServerSwitch(value, "httpd -k restart ");
        SyncClockInBackground();
        UpdateWebDB(reg, value, group);
      } else if (reg == WS_MANAGEMENT_STATUS) {
        ApplyWsManagementSwitch(value);
        UpdateWebDB(reg, value, group);
      } else {
        UpdateWebDB(reg, value, group);
        CommitRecentActivity(reg, value);
      }
      return 0;
    case MANAGEMENT_ID:
      WithOstrelConfiguration([&](OstrelConfiguration& c) {
        if (reg == FW_STATUS) c.FWURights = static_cast<UINT8>(value);
        if (reg == CALIBRATION_STATUS) c.CalibrationSupport = static_cast<UINT8>(value);
      });
      UpdateWebDB(reg, value, group);
      CommitRecentActivity(reg, value);
      return 0;
    case MENU_SETTINGS_ID:
      if (reg == OSD_POSITION_X) {
        UpdateWebDB(reg, static_cast<int16_t>(MivarGetLe16(v16)), group);
        if (msg[RX_DATA + 4] == OSD_POSITION_Y)
          UpdateWebDB(OSD_POSITION_Y, static_cast<int16_t>(MivarGetLe16(msg + RX_DATA + 5)), group);
      } else if (reg == OPACITY_VALUE) {
        UpdateWebDB(reg, static_cast<int16_t>(MivarGetLe16(v16)), group);
      } else if (reg == MENU_LANGUAGE) {
        UINT8 lang = static_cast<UINT8>(value);
        GetMenuLanguageEnum(&lang);
        UpdateWebDB(reg, lang, group);
      } else {
        UpdateWebDB(reg, value, group);
      }
      return 0;
    case RESET_GROUP_ID:
      if (reg == RESET_FACTORY_CALIBRATION || reg == RESET_LAST_CALIBRATION) {
        // Taken only from idle, the state claimed before the engine may take
        // the message. A job or request holding the engine keeps it: the
        // groups are re-read once it has given the engine back.
        MivarStateClaim claim = 0;
        if (ClaimState(static_cast<uint32_t>(reg), &claim)) {
          if (!PostToEngine(RESET_GROUP_CMD, TESMAR, 0, "ProcessTesmarStatusCommands")) ReleaseState(claim);
        } else {
          MIVAR_ERR("calibration reset %d deferred: engine state %d\n", reg,
                    static_cast<int>(sMivarState.State.load()));
          DeferCalibrationReset(static_cast<uint32_t>(reg));
        }
      } else if (reg == FACTORY_RESET_START) {
        if (value == 0) {
          ForceState(PROCESS_FACTORY_RESET);
          UpdateStatusDB(MIVAR_STATE, PROCESS_FACTORY_RESET);
          std::thread(ProcessFactoryReset).detach();
        } else {
          if (sMivarState.State == PROCESS_FACTORY_RESET)
            HandOverTo(TESMAR_MSG_STATUS, module, FACTORY_RESET_ANSWER_ID, TESMAR_STATUS_NO_ANSWER);
          ClearState();
        }
      } else if (reg == FACTORY_RESET_END) {
        PostToEngine(PROCESS_FACTORY_RESET, TESMAR, 0, "ProcessTesmarStatusCommands");
      } else if (reg == RESET_ADMIN_PASSWORD && value == 0) {
        ResetAdminPassWord();
      }
      return 0;
    default:
      UpdateWebDB(reg, value, group);
      if (reg == ACTIVE_COLORSPACE) {
        UpdateWebDB(INFO_COLOR_SPACE, value, OSTREL_INFO_ID);
      } else if (reg == LUMINANCE) {
        int preset = StoredActivePreset();
        if (preset >= 0) UpdateLuminanceColorspaceDB(value, preset);
      } else {
        CommitRecentActivity(reg, value);
      }
      return 0;
  }
}

int ProcessControlCommands(const UINT8* msg, UINT8 module) {
  std::lock_guard<std::mutex> lock(gmPendingSleepLock);
  switch (module) {
    case CONTROL_OSD_ANSWER:
      // The answer to a certificate OSD, naming it.
      HandOverTo(TESMAR_MSG_CONTROL, module, msg[RX_DATA], msg[RX_DATA + 1]);
      return 0;
    case CONTROL_SLEEP:
      TesmarSleep = 1;
      if (MivarUsbStickInUse() || PendingSleep == 1) {
        MIVAR_ERR("entering MIVAR_SLEEP pending");
        SendCmdArgtoTesmar(TESMAR_MSG_SLEEP_PENDING, 0, nullptr);
        PendingSleep = 1;
      } else {
        MIVAR_ALWAYS("entering standby..MIVAR_SLEEP");
        MIVArSleep();
      }
      return 0;
    case CONTROL_POWER_OFF:
      TesmarCommExit();
      CancelUSBDetectThread();
      platform::RunFixedCommand("httpd -k stop");
      platform::RunFixedCommand("poweroff");
      return 0;
    case CONTROL_FORCED_SLEEP:
      MivarUsbMarkStickFree();
      HandOver(TESMAR_STATUS_SLEEP_ABANDONED);
      if (EngineFirmwareUpgradeStatus() != FWU_READY) {
        SetEngineFirmwareUpgradeStatus(FWU_READY);
        CommitDatabase();
      }
      gmMivarLock.Give();
      ClearState();
      ClearTemporaryFolder();
      MIVArSleep();
      return 0;
    case CONTROL_INSTALL_CLIENT_CERTIFICATE:
      if (sInstallCertificateInfo.Present & 0x01) {
        PostToEngine(INSTALL_CERTIFICATE_FOUND, SOURCE_CLIENT_CERTIFICATE, sInstallCertificateInfo.Port[0],
                     "ProcessControlCommands");
      } else {
        GprobeShowTesmarOSD(OSD_MODULE_CERTIFICATE, OSD_CERT_NO_CLIENT_ARCHIVE, nullptr);
      }
      return 0;
    case CONTROL_INSTALL_SERVER_CERTIFICATE:
      if (sInstallCertificateInfo.Present & 0x02) {
        PostToEngine(INSTALL_CERTIFICATE_FOUND, SOURCE_SERVER_CERTIFICATE, sInstallCertificateInfo.Port[1],
                     "ProcessControlCommands");
      } else {
        GprobeShowTesmarOSD(OSD_MODULE_CERTIFICATE, OSD_CERT_NO_SERVER_ARCHIVE, nullptr);
      }
      return 0;
    case CONTROL_FAKE_SLEEP:
      if (msg[RX_DATA] == 1) {
        MIVAR_ALWAYS("enabled from sleep ");
        // Only the fake sleep's own state ends: a job it held back goes on
        // holding the engine, with its requester.
        if (!EndFakeSleep())
          MIVAR_ERR("wake without a fake sleep: engine state %d kept\n", static_cast<int>(sMivarState.State.load()));
      } else if (msg[RX_DATA] == 0) {
        HandOver(TESMAR_STATUS_SLEEP_ABANDONED);
        platform::SleepS(2);
        MIVAR_ALWAYS("tesmar to fake sleep ");
        EnterFakeSleep();
      }
      return 0;
    default: return 0;
  }
}

int ProcessMivarConfigurationRequest(const UINT8* msg, UINT8 module) {
  if (module == 0) {
    UINT8 address[4] = {0, 0, 0, 0};
    WithOstrelConfiguration(
        [&](OstrelConfiguration& c) { std::memset(c.sRemoteManagement.sIPConfig.IPAddress, 0, 4); });
    IPDetails details;
    std::memset(&details, 0, sizeof(details));
    bool linkUp = GetEthCableStatus() == 0;
    GetMacAddress(details.MacAddress);
    if (linkUp) {
      RemoteConfig rc;
      std::memset(&rc, 0, sizeof(rc));
      if (RetrieveIPConfigfromMIVAr(&rc) != 0) return 0;
      StoreIpTexts(rc);
      std::string live = FieldText(rc.IPAddress);
      std::vector<char> text(live.begin(), live.end());
      text.push_back('\0');
      UINT8 bytes[4] = {0};
      if (SplitIPAddress(text.data(), bytes) == 0) std::memcpy(address, bytes, 4);
    }
    WithOstrelConfiguration(
        [&](OstrelConfiguration& c) { std::memcpy(c.sRemoteManagement.sIPConfig.IPAddress, address, 4); });
    std::memcpy(details.IPAddress, address, 4);
    SendCmdArgtoTesmar(TESMAR_MSG_CONFIGURATION, 0, &details);
    return 0;
  }
  if (module == 1) {
    // The user name and password stay in memory only; they are never printed.
    // Handed over only to a wait for these details: another waiter (a set
    // request, a service-mode answer) must not take them for its own.
    HandOverWith(0, [&] {
      std::memcpy(&sFTPDetails, msg + RX_DATA, sizeof(sFTPDetails));
      return AnswerAwaitedLocked(TESMAR_MSG_CONFIGURATION, SELFTEST_FTP_ANSWER_ID, module);
    });
  }
  return 0;
}

int ProcessMivarSelfTestRequest(const UINT8* msg, UINT8 module) {
  MIVAR_ALWAYS("Value of MIVAr self test command is : %d \n", module);
  if (module == 0) {
    SetSelfTestResults(msg[RX_MODULE], msg[RX_DATA], msg[RX_DATA + 1], msg[RX_DATA + 2], msg[RX_DATA + 3]);
  }
  PostToEngine(PERFORM_MIVAR_SELFTEST, 0, 0, "ProcessMivarSelfTestRequest");
  return 0;
}

int ProcessServiceModeCommands(const UINT8* msg, UINT8 module) {
  if (module > 1) return 0;
  if (module == 1) MIVAR_ERR("Received user response from Tesmar");
  // Module m answers the wait for id m only.
  HandOverWith(msg[RX_DATA], [&] { return AnswerAwaitedLocked(TESMAR_MSG_SERVICE_MODE, module, module); });
  return 0;
}

// ---- Thread bodies ----

namespace {

// The self-test's exchange and flash record; true when it reached the reboot.
bool RunSelfTest() {
  ArmConfirmationFrom(TESMAR_MSG_CONFIGURATION, SELFTEST_FTP_ANSWER_ID);
  SendCmdArgtoTesmar(TESMAR_MSG_CONFIGURATION, 1, nullptr);
  UINT8 status = TESMAR_STATUS_NO_ANSWER;
  WaitForConfirmation(SELFTEST_FTP_ANSWER_ID, SELFTEST_FTP_ANSWER_WAIT_S, &status);
  if (status != 0) return false;
  FTPDetails details;
  {
    std::lock_guard<std::mutex> lock(gmTesmarResponseCondLock);
    details = sFTPDetails;
  }
  SetSelfTestFTPDetails(details);
  if (StoreSelfTestRecord() != 0) return false;
  return RebootSystem() == 0;
}

}  // namespace

void DoMivarSelfTest(MivarStateClaim Claim) {
  RunSelfTest();
  ReleaseState(Claim);
}

void DoMivarSelfTest(void) {
  if (RunSelfTest()) ClearState();
}

void ProcessFactoryReset(void) {
  while (sMivarState.State == PROCESS_FACTORY_RESET) {
    UINT8 status = TESMAR_STATUS_NO_ANSWER;
    ArmConfirmationFrom(TESMAR_MSG_STATUS, FACTORY_RESET_ANSWER_ID, FACTORY_RESET_END_MODULE);
    int r = WaitForConfirmation(FACTORY_RESET_ANSWER_ID, FACTORY_RESET_WAIT_S, &status);
    platform::SleepMs(1000);
    if (r == 0) {
      // A monitor that never reports the end of its reset must not leave the
      // engine busy for good.
      if (sMivarState.State == PROCESS_FACTORY_RESET) ClearState();
      break;
    }
  }
}

void BlinkLED(std::stop_token stop) {
  int st = GpioExport(GPIO_LED);
  if (st != 0) MIVAR_ERR("value of Status GpioExport..%d\n", st);
  st = GpioSetDirection(GPIO_LED, 1);
  if (st != 0) MIVAR_ERR("value of Status GpioSetDirection..%d\n", st);
  while (!stop.stop_requested()) {
    st = GpioSetValue(GPIO_LED, 0);
    if (st != 0) MIVAR_ERR("value of Status GpioSetValue.%d\n", st);
    for (int i = 0; i < 20 && !stop.stop_requested(); ++i) platform::SleepMs(100);
    st = GpioSetValue(GPIO_LED, 1);
    if (st != 0) MIVAR_ERR("value of Status GpioSetValue.%d\n", st);
    for (int i = 0; i < 20 && !stop.stop_requested(); ++i) platform::SleepMs(100);
  }
}

int MIVArSleep(void) {
  std::string path = platform::RootedPath("/sys/power/state");
  int fd = open(path.c_str(), O_WRONLY);
  if (fd < 0) return -1;
  ssize_t w = write(fd, "mem", 3);
  close(fd);
  return w == 3 ? 0 : -1;
}
