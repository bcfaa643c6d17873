// Tavix_Vireon_SoftwareInstallationService: the one service through which a
// client switches firmware update over the network on or off
// (RequestStateChange) and installs a firmware package from a URI
// (InstallFromURI): the package is downloaded into the daemon's
// WS-Management firmware folder and the daemon is asked to install it. The
// installation itself (signature, version, flashing, restart) is the
// daemon's.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "Tavix_Vireon_Common.h"
#include "Tavix_Vireon_FirmwareDownload.h"
#include "Tavix_Vireon_SetRequest.h"
#include "platform/paths.h"

namespace {

const char* const _ClassName = kTvInstallServiceClass;
const char* const kNoMonitor = "Could not get monitor information from database.";
const char* const kNoManagement = "Failed to get display management information from database.";
constexpr int kProcessFwu = 2;  // engine command: firmware update, sub-command 0 starts it

// EnabledState of the rights: 2 when they allow the network, 3 when they do
// not, 0 for a value that is no right.
int EnabledStateOf(int rights) {
  if (rights == ENABLE_FWU || rights == ENABLE_FWU_WEB_ONLY) return 2;
  if (rights == ENABLE_FWU_USB_ONLY || rights == DISABLE_FWU) return 3;
  return 0;
}

void AddKeys(CMPIObjectPath* op, const char* sysName) {
  char name[TV_SERVICE_NAME_SIZE];
  snprintf(name, sizeof name, "%s%s", sysName, kTvInstallServiceSuffix);
  TvAddKeyChars(op, "CreationClassName", _ClassName);
  TvAddKeyChars(op, "Name", name);
  TvAddKeyChars(op, "SystemName", sysName);
  TvAddKeyChars(op, "SystemCreationClassName", "Linux_ComputerSystem");
}

}  // namespace

CMPIObjectPath* _makePath_Tavix_Vireon_SoftwareInstallationService(const CMPIObjectPath* ref, CMPIStatus* rc) {
  CMPIObjectPath* op = TvNewPath(ref, _ClassName, rc);
  if (!op) return nullptr;
  char sysName[TV_SYSTEM_NAME_SIZE];
  if (TvReadSystemName(sysName) != 0) {
    TvSetStatus(rc, CMPI_RC_ERR_FAILED, kNoMonitor);
    return op;
  }
  AddKeys(op, sysName);
  return op;
}

CMPIInstance* _makeInst_Tavix_Vireon_SoftwareInstallationService(const CMPIObjectPath* ref, CMPIStatus* rc) {
  ManagementInfo management;
  memset(&management, 0, sizeof management);
  if (GetDisplayManagementInfo(&management) != 0) return TvBareInstance(ref, _ClassName, kNoManagement, rc);
  char sysName[TV_SYSTEM_NAME_SIZE];
  if (TvReadSystemName(sysName) != 0) return TvBareInstance(ref, _ClassName, kNoMonitor, rc);
  CMPIObjectPath* op = TvNewPath(ref, _ClassName, rc);
  if (!op) return nullptr;
  AddKeys(op, sysName);
  CMPIInstance* ci = TvNewInstance(op, rc);
  if (!ci) return nullptr;
  char name[TV_SERVICE_NAME_SIZE];
  snprintf(name, sizeof name, "%s%s", sysName, kTvInstallServiceSuffix);
  const int enabled = EnabledStateOf(management.FWUpdateEnabled);
  if (enabled != 0) TvSetUint16(ci, "EnabledState", enabled);
  const int states[] = {2, 3};
  if (!TvSetUint16Array(ci, "AvailableRequestedStates", states, 2, rc)) return ci;
  TvSetChars(ci, "SystemName", sysName);
  TvSetChars(ci, "SystemCreationClassName", "Linux_ComputerSystem");
  TvSetChars(ci, "CreationClassName", _ClassName);
  TvSetChars(ci, "Name", name);
  TvSetChars(ci, "Caption", _ClassName);
  TvSetChars(ci, "ElementName", _ClassName);
  TvSetChars(ci, "InstanceID", _ClassName);
  TvSetChars(ci, "Description",
             "A class derived from CIM SoftwareInstallationService that represents the single node container of "
             "the Software Update.");
  return ci;
}

// The new rights for a requested network state (2 on, 3 off), keeping the
// stick part of the current rights.
int NewFirmwareUpdateRights(int current, int requested) {
  const bool stick = current == ENABLE_FWU || current == ENABLE_FWU_USB_ONLY;
  if (requested == 2) return stick ? ENABLE_FWU : ENABLE_FWU_WEB_ONLY;
  return stick ? ENABLE_FWU_USB_ONLY : DISABLE_FWU;
}

int SetFirmWareUpdateEnabledState(int state, char* errMsg) {
  if (ValidateInputArgs(state, 2, 3) != 0) {
    TvCopyErr(errMsg, "Invalid input value range, Valid values are 2 and 3.");
    return -1;
  }
  ManagementInfo management;
  memset(&management, 0, sizeof management);
  if (GetDisplayManagementInfo(&management) != 0) {
    TvCopyErr(errMsg, kNoManagement);
    return -1;
  }
  // Sent also when the rights stay as they are.
  return TvSetRegister(MANAGEMENT_ID, FW_STATUS, NewFirmwareUpdateRights(management.FWUpdateEnabled, state),
                       TV_REPLY_AWAITED, "Failed to set the value to FirmwareUpdateState.", errMsg);
}

namespace {

// Held for a whole installation from a URI; a second installation meanwhile
// finds the service busy.
class InstallLock {
 public:
  InstallLock() = default;
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;
  ~InstallLock() {
    if (fd_ >= 0) close(fd_);  // releases the lock
  }
  bool TryAcquire() {
    const std::string path = platform::RootedPath(TV_FIRMWARE_INSTALL_LOCK);
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    return fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }

 private:
  int fd_ = -1;
};

// The start request: Cmd 2, Source 7, Count 1, GroupId 1, the first entry
// register 0 (start) and value 0; every other byte zero. It names no file.
MivarMessage StartRequest() {
  MivarMessage msg;
  memset(&msg, 0, sizeof msg);
  msg.Type = 1;
  msg.Data.Cmd = static_cast<int16_t>(kProcessFwu);
  msg.Data.Source = WSMAN;
  msg.Data.Arg.sWebCmd.SequenceNo = 0;
  msg.Data.Arg.sWebCmd.Count = 1;
  msg.Data.Arg.sWebCmd.GroupId = 1;
  return msg;
}

int Fail(char* errMsg, const char* text) {
  TvCopyErr(errMsg, text);
  return -1;
}

}  // namespace

int InvokeInstallFromURI(const CMPIData& uriArg, char* errMsg) {
  if (GetMonitorStatus(MIVAR_STATE) == BUSY) return Fail(errMsg, "Device is Busy.");
  const std::string uri = CMGetCharsPtr(uriArg.value.string, nullptr);
  const std::string name = TvUriFileName(uri);
  // A URI without a path has its user and password in the name: both are
  // printed from the URI without them.
  const std::string printable = TvUriForPrinting(uri);
  printf("InstallFromURI: URI %s", printable.c_str());
  printf("InstallFromURI: file name %s", TvUriFileName(printable).c_str());
  // Refused before anything is fetched: a name the daemon would not take for
  // a package (too long for it, or beyond the target path's buffer).
  if (name.size() > TV_FIRMWARE_NAME_MAX || strlen(TV_FIRMWARE_WSMAN_DIR) + name.size() >= TV_FIRMWARE_PATH_SIZE)
    return Fail(errMsg, "Firmware file name in URI is too long.");
  if (!TvIsPackageName(name)) return Fail(errMsg, "URI does not name a firmware package.");
  const std::string folder = platform::RootedPath(TV_FIRMWARE_WSMAN_DIR);
  if (!TvMakeFolder(folder)) return Fail(errMsg, "Failed to create new tar file.");
  InstallLock lock;
  if (!lock.TryAcquire()) return Fail(errMsg, "Device is Busy.");
  // A package in the folder is a running job's: it is not overwritten.
  if (TvFolderHoldsPackage(folder)) return Fail(errMsg, "Device is Busy.");
  switch (TvDownloadPackage(uri, folder, name)) {
    case TvDownload::kDone: break;
    case TvDownload::kNoHandle: return Fail(errMsg, "Failed to initialize curl.");
    case TvDownload::kNoFile: return Fail(errMsg, "Failed to create new tar file.");
    case TvDownload::kFailed: return Fail(errMsg, "Failed to download firmware tar file.");
    case TvDownload::kNameTaken: return Fail(errMsg, "Device is Busy.");
  }
  const std::string package = folder + name;
  char queueErr[TV_ERRMSG_SIZE] = " ";
  const int status = TvExchangeRecord(StartRequest(), TV_REPLY_AWAITED, queueErr, kTvSetterTexts);
  if (status == 0) return 0;
  const bool sent = strcmp(queueErr, kTvSetterTexts.sendQueue) != 0 && strcmp(queueErr, kTvSetterTexts.send) != 0;
  // The daemon did not get the request, or refused it: it has not taken the
  // package, so it goes. A reply that did not come may still have started
  // the job: the package stays for it (the daemon empties the folder).
  if (!sent || status > 0) unlink(package.c_str());
  return Fail(errMsg, strcmp(queueErr, " ") != 0 ? queueErr : "Failed to processing.");
}

namespace {

const TvRowClass kRows = {
    .className = _ClassName,
    .rows = 1,
    .onePath = _makePath_Tavix_Vireon_SoftwareInstallationService,
    .oneInst = _makeInst_Tavix_Vireon_SoftwareInstallationService,
    .keys = kTvInstallServiceKeys,
    .pathFail = "Couldn't build objectpath",
    .closeEnumOnFailure = false,
    .closeGetOnFailure = false,
    .traces = {nullptr, nullptr, "--- %s CMPI GetInstance() called"},
};

// RequestStateChange: 0 done, 2 failed, with st filled.
CMPIUint32 RequestStateChange(const CMPIContext* ctx, const CMPIArgs* in, CMPIStatus* st) {
  if (TvAdminCheck(ctx, st, true) != 0) return 2;
  CMPIStatus rc = {CMPI_RC_OK, nullptr};
  CMPIData d = CMIsNullObject(in) ? CMPIData{CMPI_null, CMPI_nullValue, {}} : CMGetArg(in, "RequestedState", &rc);
  if (CMIsNullObject(in) || rc.rc != CMPI_RC_OK) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, "Required argument RequestStateChange missing.");
    return 2;
  }
  if (d.type != CMPI_string) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid type of paramater.");
    return 2;
  }
  const char* text =
      (CMIsNullValue(d) || CMIsNullObject(d.value.string)) ? nullptr : CMGetCharsPtr(d.value.string, nullptr);
  if (!text || text[0] == '\0') {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid parameter. Value is missing.");
    return 2;
  }
  int state = 0;
  if (TvParseNumber(text, &state) != 0) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid parameter.");
    return 2;
  }
  char errMsg[TV_ERRMSG_SIZE] = " ";
  if (SetFirmWareUpdateEnabledState(state, errMsg) != 0) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, errMsg);
    return 2;
  }
  return 0;
}

// InstallFromURI: 0 when the daemon started the installation, 2 otherwise,
// with st filled.
CMPIUint32 InstallFromURI(const CMPIContext* ctx, const CMPIArgs* in, CMPIStatus* st) {
  if (TvAdminCheck(ctx, st) != 0) return 2;
  CMPIStatus rc = {CMPI_RC_OK, nullptr};
  CMPIData d = CMIsNullObject(in) ? CMPIData{CMPI_null, CMPI_nullValue, {}} : CMGetArg(in, "URI", &rc);
  if (CMIsNullObject(in) || rc.rc != CMPI_RC_OK || d.type != CMPI_string) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, "URI parameter is not of type string.");
    return 2;
  }
  if (CMIsNullValue(d) || CMIsNullObject(d.value.string) || !CMGetCharsPtr(d.value.string, nullptr)) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, "Could not get URI string.");
    return 2;
  }
  // Rights that cannot be read allow nothing.
  const int rights = CheckFirmwareUpdateSupport();
  if (rights < 0) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, kNoManagement);
    return 2;
  }
  if (EnabledStateOf(rights) != 2) {
    TvSetStatus(st, CMPI_RC_ERR_NOT_SUPPORTED, "Firmware uppdate is not supported via network.");
    return 2;
  }
  char errMsg[TV_ERRMSG_SIZE] = " ";
  if (InvokeInstallFromURI(d, errMsg) != 0) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, errMsg);
    return 2;
  }
  return 0;
}

CMPIStatus Tavix_Vireon_SoftwareInstallationServiceInvokeMethod(CMPIMethodMI*, const CMPIContext* ctx,
                                                                const CMPIResult* rslt, const CMPIObjectPath* ref,
                                                                const char* methodName, const CMPIArgs* in, CMPIArgs*) {
  CMPIStatus st = {CMPI_RC_OK, nullptr};
  CMPIUint32 valrc = 2;
  const char* method = methodName ? methodName : "";
  printf("--- %s CMPI InvokeMethod() called: %s", _ClassName, method);
  const char* cls = TvClassName(ref);
  if (!cls || strcasecmp(cls, _ClassName) != 0) {
    TvSetStatus(&st, CMPI_RC_ERR_NOT_FOUND, "Invalid class name");
    return TvMethodEnd(rslt, valrc, st);
  }
  Check_SoftwareInstallation_System_key_value_pairs(_broker, ref, _ClassName, &st);
  if (st.rc != CMPI_RC_OK) return TvMethodEnd(rslt, valrc, st);
  if (strcasecmp(method, "InstallFromURI") == 0) {
    valrc = InstallFromURI(ctx, in, &st);
  } else if (strcasecmp(method, "RequestStateChange") == 0) {
    valrc = RequestStateChange(ctx, in, &st);
  } else {
    bool unsupported = false;
    for (const char* m : {"InstallFromByteStream", "CheckSoftwareIdentity", "InstallFromSoftwareIdentity"})
      if (strcasecmp(method, m) == 0) unsupported = true;
    valrc = 1;
    TvSetStatus(&st, unsupported ? CMPI_RC_ERR_NOT_SUPPORTED : CMPI_RC_ERR_NOT_FOUND, method);
  }
  return TvMethodEnd(rslt, valrc, st);
}

}  // namespace

TV_ROW_OPERATIONS(Tavix_Vireon_SoftwareInstallationService)

// Not in the instance provider's table; answers as CreateInstance does.
TV_ENTRY CMPIStatus Tavix_Vireon_SoftwareInstallationServiceSetInstance(CMPIInstanceMI*, const CMPIContext*,
                                                                        const CMPIResult*, const CMPIObjectPath*,
                                                                        const CMPIInstance*) {
  return TvNotSupported();
}

TV_FIXED_OPERATIONS(Tavix_Vireon_SoftwareInstallationService)
TV_READ_ONLY_OPERATIONS(Tavix_Vireon_SoftwareInstallationService)

CMInstanceMIStub(Tavix_Vireon_SoftwareInstallationService, Tavix_Vireon_SoftwareInstallationService, _broker, CMNoHook)
    CMMethodMIStub(Tavix_Vireon_SoftwareInstallationService, Tavix_Vireon_SoftwareInstallationService, _broker,
                   CMNoHook)
