// RequestStateChange as both remote-management services answer it.
#include "Tavix_Vireon_ServiceState.h"

#include <cstring>

// Holds the steps both services share: starting an instance, setting the common properties and
// carrying out a requested state change. The record is read first and the keyed instance built
// after it, so a caller must check st before using rm or keys, even when an instance comes back.
CMPIInstance* TvServiceInstance(const CMPIObjectPath* ref, const char* cls, const char* shortName,
                                RemoteManagementServer* rm, TvSystemKeys* keys, CMPIStatus* st) {
  memset(rm, 0, sizeof *rm);
  if (GetRemoteManagementServerInfo(rm) != 0)
    return TvBareInstance(ref, cls, "Failed to get remote management info.", st);
  return TvSystemScopedInstance(ref, cls, shortName, "Failed to get monitor information from database.", keys, st);
}

void TvSetServiceProperties(CMPIInstance* ci, const char* cls, const char* instanceId, const TvSystemKeys& keys,
                            CMPIStatus* st) {
  TvSetChars(ci, "SystemName", keys.systemName);
  TvSetChars(ci, "SystemCreationClassName", "Linux_ComputerSystem");
  TvSetChars(ci, "CreationClassName", cls);
  TvSetChars(ci, "Name", keys.name);
  TvSetChars(ci, "Caption", cls);
  TvSetChars(ci, "ElementName", cls);
  TvSetChars(ci, "InstanceID", instanceId);
  TvSetChars(ci, "Description",
             "A class derived from CIM Service that represents the single node container of the Display Management "
             "System.");
  const int states[] = {2, 3};
  TvSetUint16Array(ci, "AvailableRequestedStates", states, 2, st);
}

CMPIUint32 TvRequestStateChange(const TvStateChange& sc, const CMPIArgs* in, CMPIStatus* st) {
  const char* text = nullptr;
  // A refused request returns 2 with st already filled, and nothing has been sent.
  if (TvGetStringArg(in, "RequestedState", sc.missingText, &text, st) != 0) return 2;
  int state = 0;
  // The text is converted first, then limited to 2 or 3, so a setter never sees another state.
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
  // Only switching on is skipped when already in effect; a request for state 3 goes to the setter
  // even if the service is off.
  if (state == 2 && sc.isOn(rm)) return 0;  // already on: nothing to send
  char errMsg[TV_ERRMSG_SIZE] = " ";
  if (sc.setter(state, errMsg) != 0) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, errMsg);
    return 2;
  }
  return 0;
}
