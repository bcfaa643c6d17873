// RequestStateChange as both remote-management services answer it.
#include "Tavix_Vireon_ServiceState.h"

#include <cstring>
#include <strings.h>

const char* const kTvServiceDescription =
    "A class derived from CIM Service that represents the single node container of the Display Management System.";

bool TvSetServiceStates(CMPIInstance* ci, CMPIStatus* st) {
  const int states[] = {2, 3};
  return TvSetUint16Array(ci, "AvailableRequestedStates", states, 2, st);
}

int TvServiceMethodChecks(const CMPIObjectPath* ref, const char* cls, CMPIStatus* st) {
  // A call on another class's path is a failure, not a success that did nothing.
  const char* pathClass = TvClassName(ref);
  if (!pathClass || strcasecmp(pathClass, cls) != 0) {
    TvSetStatus(st, CMPI_RC_ERR_NOT_FOUND, "Invalid class name");
    return -1;
  }
  return Check_System_key_value_pairs(_broker, ref, cls, st) != 0 ? -1 : 0;
}

CMPIUint32 TvRequestStateChange(const TvStateChange& sc, const CMPIArgs* in, CMPIStatus* st) {
  const char* text = nullptr;
  if (TvGetStringArg(in, "RequestedState", sc.missingText, &text, st) != 0) return 2;
  int state = 0;
  if (TvParsePlainNumber(text, &state) != 0 || ValidateInputArgs(state, 2, 3) != 0) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid input value range. Valid values are 2 and 3");
    return 2;
  }
  RemoteManagementServer rm;
  memset(&rm, 0, sizeof rm);
  if (GetRemoteManagementServerInfo(&rm) != 0) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, "Failed to get remote management info.");
    return 2;
  }
  if (state == 2 && sc.isOn(rm)) return 0;  // already on: nothing to send
  char errMsg[TV_ERRMSG_SIZE] = " ";
  if (sc.setter(state, errMsg) != 0) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, errMsg);
    return 2;
  }
  return 0;
}
