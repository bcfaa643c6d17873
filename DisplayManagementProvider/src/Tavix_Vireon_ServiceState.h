// The remote-management and WS-Management services' common pieces: their
// description, their requested-state table and RequestStateChange.
#pragma once

#include "Tavix_Vireon_Instance.h"
#include "Tavix_Vireon_SetRequest.h"

// Start of a service's instance builder: the remote-management group into
// *rm, then the keyed instance (TvSystemScopedInstance); the failures'
// instances without properties.
CMPIInstance* TvServiceInstance(const CMPIObjectPath* ref, const char* cls, const char* shortName,
                                RemoteManagementServer* rm, TvSystemKeys* keys, CMPIStatus* st);
// The properties both services set after their own: SystemName,
// SystemCreationClassName, CreationClassName, Name, Caption, ElementName,
// InstanceID, Description, AvailableRequestedStates {2, 3}.
void TvSetServiceProperties(CMPIInstance* ci, const char* cls, const char* instanceId, const TvSystemKeys& keys,
                            CMPIStatus* st);

// What RequestStateChange of one service needs: its argument's missing text,
// whether its feature is on in the record, and its setter (CIM state 2 or 3).
struct TvStateChange {
  const char* missingText;
  bool (*isOn)(const RemoteManagementServer& rm);
  int (*setter)(int state, char* errMsg);
};

// RequestStateChange after the class, key, method and administrator checks:
// the return value (0 done, 2 failed) with st filled.
CMPIUint32 TvRequestStateChange(const TvStateChange& sc, const CMPIArgs* in, CMPIStatus* st);
