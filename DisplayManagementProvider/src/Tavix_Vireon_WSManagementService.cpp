// Tavix_Vireon_WSManagementService: the WS-Management service (register 91)
// and the WS-Identify answer (register 92).
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "Tavix_Vireon_Common.h"
#include "Tavix_Vireon_ServiceState.h"

namespace {

// Presents the WS-Management service as a single instance and lets a caller switch the service or
// its identify answer. Both properties come from one RemoteManagementServer record, and both
// setters write to register group REMOTE_MGMENT_ID. InvokeMethod checks the target, the method
// name and the caller's rights in that order before either setter can run.
const char* const _ClassName = "Tavix_Vireon_WSManagementService";
const char* const _InstanceID = "Tavix:Vireon_WSManagementService";
const char* const kShortName = "WSManagementService";

// Replaces the first text of the default set and keeps the other three, which are listed by
// position and so must stay in this order.
const TvSetterTexts kIdentifyTexts = {"Device is Busy. Please try after some Time.", kTvSetterTexts.sendQueue,
                                      kTvSetterTexts.send, kTvSetterTexts.recvQueue};

}  // namespace

// Switching WS-Management off stops the object manager carrying this call,
// so its reply is not awaited.
int SetWSManagementEnabledState(int state, char* errMsg) {
  // Requested state 2 (enabled) is written as 1 and any other state as 0, so 3 (disabled) gives 0.
  return TvSetRegister(REMOTE_MGMENT_ID, WS_MANAGEMENT_STATUS, state == 2 ? 1 : 0, TV_REPLY_NOT_AWAITED, nullptr,
                       errMsg);
}

int SetWSIdentifyEnabledState(int value, char* errMsg) {
  return TvSetRegister(REMOTE_MGMENT_ID, WS_IDENTIFY_STATUS, value, TV_REPLY_AWAITED,
                       "Failed to set the value to WSIdentifySuportEnabledState.", errMsg, kIdentifyTexts);
}

CMPIObjectPath* _makePath_Tavix_Vireon_WSManagementService(const CMPIObjectPath* ref, CMPIStatus* st) {
  return TvSystemScopedPath(ref, _ClassName, kShortName, "Failed to get monitor information from database.", st);
}

CMPIInstance* _makeInst_Tavix_Vireon_WSManagementService(const CMPIObjectPath* ref, CMPIStatus* st) {
  RemoteManagementServer rm;
  TvSystemKeys keys;
  CMPIInstance* ci = TvServiceInstance(ref, _ClassName, kShortName, &rm, &keys, st);
  // A failing status may come with an instance; it is handed back as it is, and the caller has to
  // look at st as well.
  if (!ci || st->rc != CMPI_RC_OK) return ci;
  // Just the low byte counts: 0x0101 reads as enabled, 0x0100 as disabled.
  TvSetBool(ci, "WSIdentifySupportEnabled", (rm.WSIdentifySupport & 0xFF) == 1);
  // Mirrors the setter's mapping: a stored 1 is reported as 2, anything else as 3.
  TvSetUint16(ci, "EnabledState", rm.WSManagementStatus == 1 ? 2 : 3);
  TvSetServiceProperties(ci, _ClassName, _InstanceID, keys, st);
  return ci;
}

namespace {

bool WSManagementOn(const RemoteManagementServer& rm) { return rm.WSManagementStatus == 1; }

const TvStateChange kStateChange = {"Required argument RequestStateChange missing.", WSManagementOn,
                                    SetWSManagementEnabledState};

// Takes the flag as text, parses it, checks its range and then writes it. Each failure fills st
// and returns 2, and nothing is written unless the earlier steps have passed.
CMPIUint32 SetWSIdentify(const CMPIArgs* in, CMPIStatus* st) {
  const char* text = nullptr;
  if (TvGetStringArg(in, "WSIdentifySupportEnabled", "Required argument WSIdentifySupportEnabled missing.", &text,
                     st) != 0)
    return 2;
  int value = 0;
  if (TvParseFlag(text, &value) != 0) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid parameter.");
    return 2;
  }
  if (ValidateInputArgs(value, 0, 1) != 0) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid input value range. Valid values are 0 and 1.");
    return 2;
  }
  char errMsg[TV_ERRMSG_SIZE] = " ";
  if (SetWSIdentifyEnabledState(value, errMsg) != 0) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, errMsg);
    return 2;
  }
  return 0;
}

CMPIStatus InvokeMethod(const CMPIContext* ctx, const CMPIResult* rslt, const CMPIObjectPath* ref,
                        const char* methodName, const CMPIArgs* in, CMPIArgs*) {
  CMPIStatus st = {CMPI_RC_OK, nullptr};
  CMPIUint32 valrc = 2;
  const char* method = methodName ? methodName : "";
  if (TvSystemMethodChecks(ref, _ClassName, &st) != 0) return TvMethodEnd(rslt, valrc, st);
  const bool stateChange = strcasecmp(method, "RequestStateChange") == 0;
  // An unknown method is answered with 1 ahead of the administrator check, so that answer does not
  // depend on the caller's rights.
  if (!stateChange && strcasecmp(method, "SetWSIdentifyEnabledState") != 0) {
    TvSetStatus(&st, CMPI_RC_ERR_NOT_FOUND, method);
    return TvMethodEnd(rslt, 1, st);
  }
  // Must stay ahead of the dispatch below, because both methods change the monitor's registers.
  if (TvAdminCheckTraced(ctx, &st) != 0) return TvMethodEnd(rslt, valrc, st);
  valrc = stateChange ? TvRequestStateChange(kStateChange, in, &st) : SetWSIdentify(in, &st);
  return TvMethodEnd(rslt, valrc, st);
}

const TvRowClass kRows = TvUnitRows(_ClassName, nullptr, _makePath_Tavix_Vireon_WSManagementService,
                                    _makeInst_Tavix_Vireon_WSManagementService, true);

}  // namespace

TV_INSTANCE_UNIT(Tavix_Vireon_WSManagementService, nullptr, InvokeMethod)
