// Tavix_Vireon_IPConfigurationService: switches the IPv4 connection between
// DHCP and the static address (register 86); the static values themselves
// are sent by the static setting data.
#include <cstdio>
#include <cstring>

#include "Tavix_Vireon_Common.h"
#include "Tavix_Vireon_Instance.h"
#include "Tavix_Vireon_SetRequest.h"

namespace {

const char* const _ClassName = "Tavix_Vireon_IPConfigurationService";
const char* const _InstanceID = "Tavix:Vireon_IPConfigurationService";
// The short name goes to the shared system-scoped helpers; clients see the full class name in the
// properties.
const char* const kShortName = "IPConfigurationService";
const char* const kMonitorFail = "Could not get monitor information from database.";

}  // namespace

CMPIObjectPath* _makePath_Tavix_Vireon_IPConfigurationService(const CMPIObjectPath* ref, CMPIStatus* st) {
  return TvSystemScopedPath(ref, _ClassName, kShortName, kMonitorFail, st);
}

// The helper creates the instance and fills the system keys in one step, and those keys supply
// Name and SystemName below.
CMPIInstance* _makeInst_Tavix_Vireon_IPConfigurationService(const CMPIObjectPath* ref, CMPIStatus* st) {
  TvSystemKeys keys;
  CMPIInstance* ci = TvSystemScopedInstance(ref, _ClassName, kShortName, kMonitorFail, &keys, st);
  // An instance can come back together with an error status. It is returned as it is, since the
  // keys may not be filled then. The status is read here, so st must not be null.
  if (!ci || st->rc != CMPI_RC_OK) return ci;
  TvSetChars(ci, "SystemCreationClassName", "Linux_ComputerSystem");
  TvSetChars(ci, "CreationClassName", _ClassName);
  TvSetChars(ci, "ElementName", _ClassName);
  TvSetChars(ci, "InstanceID", _InstanceID);
  TvSetChars(ci, "Name", keys.name);
  TvSetChars(ci, "Status", "OK");
  TvSetChars(ci, "SystemName", keys.systemName);
  TvSetChars(ci, "Description",
             "A class derived from CIM IPConfigurationService that represents the single node container of the "
             "Display management.");
  TvSetUint16Array1(ci, "AvailableRequestedStates", 2, st);
  return ci;
}

// Maps a Mode value to (IsCurrent, IsNext); false for a value it does not map.
bool mode_to_iscurrent_isnext(int mode, int* isCurrent, int* isNext) {
  // For a value without a case both outputs stay untouched, so a caller must test the result
  // before using them. Example: mode 2 gives IsCurrent 0 and IsNext 1.
  switch (mode) {
    case 0:
    case 1:
      *isCurrent = 1;
      *isNext = 1;
      return true;
    case 2:
      *isCurrent = 0;
      *isNext = 1;
      return true;
    case 3:
    case 4:
      *isCurrent = 2;
      *isNext = 2;
      return true;
    case 5:
      *isCurrent = 0;
      *isNext = 2;
      return true;
    // This value and the next are the two that give IsNext 0; they differ in IsCurrent, 1 here and
    // 2 below.
    case 32768:
      *isCurrent = 1;
      *isNext = 0;
      return true;
    case 32769:
      *isCurrent = 2;
      *isNext = 0;
      return true;
    default: return false;
  }
}

namespace {

// The argument name and one text for each way ReadRef can fail, in the order in which it tests
// them.
struct RefTexts {
  const char* name;
  const char* missing;
  const char* wrongType;
  const char* empty;
  const char* noClass;
};

// A reference argument and its class name: 0, or -1 with st filled.
int ReadRef(const CMPIArgs* in, const RefTexts& t, CMPIObjectPath** ref, const char** cls, CMPIStatus* st) {
  CMPIStatus rc = {CMPI_RC_OK, nullptr};
  // With null arguments an empty value stands in, so CMGetArg is not called; the test below then
  // reports the argument as missing.
  CMPIData d = CMIsNullObject(in) ? CMPIData{CMPI_null, CMPI_nullValue, {}} : CMGetArg(in, t.name, &rc);
  if (CMIsNullObject(in) || rc.rc != CMPI_RC_OK) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, t.missing);
    return -1;
  }
  // The type is settled before value.ref is looked at, because that union member has meaning only
  // for a reference.
  if (d.type != CMPI_ref) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, t.wrongType);
    return -1;
  }
  if (CMIsNullValue(d) || CMIsNullObject(d.value.ref)) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, t.empty);
    return -1;
  }
  *ref = d.value.ref;
  *cls = TvClassName(*ref);
  // The reference itself was valid at this point, so this failure is reported as
  // CMPI_RC_ERR_FAILED and not as an invalid parameter.
  if (!*cls) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, t.noClass);
    return -1;
  }
  return 0;
}

const RefTexts kConnectionArg = {"IPNetworkConnection", "Required argument IPNetworkConnection missing.",
                                 "Invalid type of parameter(IPNetworkConnection).",
                                 "Invalid parameter(IPNetworkConnection).",
                                 "Could not get classname of IPNetworkConnection"};
const RefTexts kSettingArg = {"SettingData", "Required argument SettingData missing.",
                              "Invalid type of parameter(SettingData).", "Invalid parameter(SettingData).",
                              "Could not get classname of SettingData"};

// Describes a setting class that may be applied: the one InstanceID it may carry, the text for a
// missing key, and the value written to the mode register.
struct SettingClass {
  const char* cls;
  const char* instanceId;
  const char* noKey;
  int mode;
};
// The modes agree with those the association's pair builder uses for IsCurrent: 1 is static and 0
// is DHCP. The aggregate IP assignment class has no row, so it is refused.
const SettingClass kSettings[] = {
    {"Tavix_Vireon_ExtendedStaticIPAssignmentSettingData", "Tavix:Vireon_ExtendedStaticIPAssignmentSettingData",
     "Could not get key of instance(Tavix_Vireon_ExtendedStaticIPAssignmentSettingData).", 1},
    {"Tavix_Vireon_DHCPSettingData", "Tavix:Vireon_DHCPSettingData",
     "Could not get key of instance(Tavix_Vireon_DHCPSettingData).", 0},
};

// ApplySettingToIPNetworkConnection after the administrator check: 0 when
// the request went out, else 1 with st filled.
CMPIUint32 ApplySetting(const CMPIArgs* in, CMPIStatus* st) {
  // The arguments are checked in the order connection, Mode, SettingData, and then the state of
  // the monitor. The first failure decides the message, and nothing is sent before all checks have
  // passed.
  CMPIObjectPath* ref = nullptr;
  const char* cls = nullptr;
  // The connection has to be a usable reference, but it does not influence the request; ref and
  // cls are reused for SettingData below.
  if (ReadRef(in, kConnectionArg, &ref, &cls, st) != 0) return 1;

  CMPIStatus rc = {CMPI_RC_OK, nullptr};
  // No null test is needed for the arguments here, because ReadRef has already refused a null
  // list.
  CMPIData mode = CMGetArg(in, "Mode", &rc);
  if (rc.rc != CMPI_RC_OK) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, "Required argument Mode  missing.");
    return 1;
  }
  if (mode.type != CMPI_string) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid type of parameter(Mode).");
    return 1;
  }
  const char* modeText =
      (CMIsNullValue(mode) || CMIsNullObject(mode.value.string)) ? nullptr : CMGetCharsPtr(mode.value.string, nullptr);
  // Mode must be a text that is not empty, but its content is not used. The class of SettingData
  // alone decides which mode is written.
  if (!modeText || modeText[0] == '\0') {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid parameter. Mode Value is empty.");
    return 1;
  }

  if (ReadRef(in, kSettingArg, &ref, &cls, st) != 0) return 1;
  const SettingClass* setting = nullptr;
  // The names in the table differ from each other, so at most one row matches and the loop needs
  // no break.
  for (const auto& s : kSettings)
    if (strcmp(cls, s.cls) == 0) setting = &s;
  if (!setting) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid classname for SettingData");
    return 1;
  }
  const char* id = nullptr;
  if (!TvGetKeyText(ref, "InstanceID", &id)) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, setting->noKey);
    return 1;
  }
  // The class name alone is not enough. A DHCP reference that carries the InstanceID of the static
  // class passes the lookup above and is refused here.
  if (strcmp(id, setting->instanceId) != 0) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, "This Input class does not exist (wrong InstanceID).");
    return 1;
  }

  RemoteManagementServer rm;
  memset(&rm, 0, sizeof rm);
  if (GetRemoteManagementServerInfo(&rm) != 0) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, "Failed to get remote management info.");
    return 1;
  }
  // While remote management is off the switch is refused, so the record has to be read before the
  // request goes out.
  if (rm.RemoteManagementEnabled == 0) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, "Remote management status is disabled.");
    return 1;
  }
  // A switch to DHCP may change the address that carries this call: the
  // reply is not awaited.
  char errMsg[TV_ERRMSG_SIZE] = " ";
  // The mode comes from the matched row: a DHCP reference writes 0 and a static one writes 1. A
  // result of 0 does not confirm the change, as no reply is awaited.
  if (TvSetRegister(REMOTE_MGMENT_ID, IP_CONFIGURATION_MODE, setting->mode, TV_REPLY_NOT_AWAITED, nullptr, errMsg) !=
      0) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, errMsg);
    return 1;
  }
  return 0;
}

CMPIStatus InvokeMethod(const CMPIContext* ctx, const CMPIResult* rslt, const CMPIObjectPath* ref,
                        const char* methodName, const CMPIArgs* in, CMPIArgs*) {
  CMPIStatus st = {CMPI_RC_OK, nullptr};
  // The return value starts as failure, so the early exits below report 1; only ApplySetting can
  // turn it into 0.
  CMPIUint32 valrc = 1;
  const char* method = methodName ? methodName : "";
  // The target is checked first, then the method name, then the caller's rights. A caller who is
  // not an administrator therefore still learns that a method is unknown.
  if (TvSystemMethodChecks(ref, _ClassName, &st) != 0) return TvMethodEnd(rslt, valrc, st);
  if (strcmp(method, "ApplySettingToIPNetworkConnection") != 0) {
    // RequestStateChange is recognised but answered as not supported; other names are not found.
    // The method name itself serves as the message.
    TvSetStatus(&st, strcmp(method, "RequestStateChange") == 0 ? CMPI_RC_ERR_NOT_SUPPORTED : CMPI_RC_ERR_NOT_FOUND,
                method);
    return TvMethodEnd(rslt, valrc, st);
  }
  if (TvAdminCheckTraced(ctx, &st) != 0) return TvMethodEnd(rslt, valrc, st);
  valrc = ApplySetting(in, &st);
  return TvMethodEnd(rslt, valrc, st);
}

// No fixed InstanceID is given, unlike the setting data classes, because the path of this class is
// built from the system keys.
const TvRowClass kRows = TvUnitRows(_ClassName, nullptr, _makePath_Tavix_Vireon_IPConfigurationService,
                                    _makeInst_Tavix_Vireon_IPConfigurationService);

}  // namespace

TV_INSTANCE_UNIT(Tavix_Vireon_IPConfigurationService, nullptr, InvokeMethod)
