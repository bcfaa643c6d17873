// The remote-management and WS-Management services' common pieces: their
// description, their requested-state table and RequestStateChange.
#pragma once

#include "Tavix_Vireon_Instance.h"
#include "Tavix_Vireon_SetRequest.h"

extern const char* const kTvServiceDescription;

// AvailableRequestedStates {2, 3}; false when the array cannot be made.
bool TvSetServiceStates(CMPIInstance* ci, CMPIStatus* st);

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

// A service's InvokeMethod up to the dispatch: class name (ignoring case),
// keys. 0 to go on; -1 with st filled.
int TvServiceMethodChecks(const CMPIObjectPath* ref, const char* cls, CMPIStatus* st);
