// Key check of system-scoped object paths. Kept in a file of its own so that a
// library with its own wording of this check can carry its own copy.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "Tavix_Vireon_Frame.h"

namespace {

struct NameSuffix {
  const char* cls;
  const char* suffix;
};
// Each class checked here other than the monitor needs a row. Without one, expected stays empty
// and any non-empty Name is refused. The class is matched with case counting, unlike the key
// values below.
const NameSuffix kNames[] = {
    {"Tavix_Vireon_IPNetworkConnection", "-IPNetworkConnection"},
    {"Tavix_Vireon_RemoteManagementService", "-RemoteManagementService"},
    {"Tavix_Vireon_WSManagementService", "-WSManagementService"},
    {"Tavix_Vireon_IPConfigurationService", "-IPConfigurationService"},
};

// Returns -1 so that a check can set the status and leave in one statement. It serves the key
// failures only; an unreadable monitor record is CMPI_RC_ERR_FAILED instead.
int Fail(const CMPIBroker* broker, CMPIStatus* rc, const char* text) {
  CMSetStatusWithChars(broker, rc, CMPI_RC_ERR_NOT_FOUND, text);
  return -1;
}

}  // namespace

// Returns 0 and leaves rc alone when all keys match, else -1 with rc set by the first check that
// fails. The monitor record is read before any key, so its failure is reported even for a path
// that is wrong as well.
int Check_System_key_value_pairs(const CMPIBroker* broker, const CMPIObjectPath* cop, const char* className,
                                 CMPIStatus* rc) {
  MonitorInfo info;
  memset(&info, 0, sizeof info);
  if (GetMoinitorInfo(&info) != 0) {
    CMSetStatusWithChars(broker, rc, CMPI_RC_ERR_FAILED, "Could not get monitor information from database.");
    return -1;
  }
  char sysName[TV_SYSTEM_NAME_SIZE];
  TvSystemName(&info, sysName);
  bool monitor = strcmp(className, "Tavix_Vireon_Monitor") == 0;
  // The 32 extra bytes are for the suffix: the longest, "-RemoteManagementService", takes 24, so a
  // full-length system name still fits. A longer suffix in kNames would be cut by snprintf and
  // never match.
  char expected[TV_SYSTEM_NAME_SIZE + 32] = "";
  if (monitor) snprintf(expected, sizeof expected, "%s", sysName);
  for (const auto& n : kNames)
    if (strcmp(className, n.cls) == 0) snprintf(expected, sizeof expected, "%s%s", sysName, n.suffix);

  const char* v = nullptr;
  if (!monitor) {
    if (!TvGetKeyText(cop, "Name", &v)) return Fail(broker, rc, "Invalid selectors(Could not get Name of instance.)");
    if (strcasecmp(v, expected) != 0) return Fail(broker, rc, "This instance does not exist (wrong Name.)");
  }
  if (!TvGetKeyText(cop, "SystemName", &v))
    return Fail(broker, rc, "Invalid selectors(Could not get systemName of instance.)");
  if (strcasecmp(v, sysName) != 0) return Fail(broker, rc, "This instance does not exist (wrong SystemName).");
  if (!TvGetKeyText(cop, "SystemCreationClassName", &v))
    return Fail(broker, rc, "Invalid selectors(Could not get SystemCreationClassName of instance.)");
  if (strcasecmp(v, "Linux_ComputerSystem") != 0)
    return Fail(broker, rc, "This class name does not exist (wrong SystemCreationClassName).");
  if (!TvGetKeyText(cop, "CreationClassName", &v))
    return Fail(broker, rc, "Invalid selectors(Could not get CreationClassName of instance.)");
  if (strcasecmp(v, className) != 0)
    return Fail(broker, rc, "This class name does not exist (wrong CreationClassName).");
  return 0;
}
