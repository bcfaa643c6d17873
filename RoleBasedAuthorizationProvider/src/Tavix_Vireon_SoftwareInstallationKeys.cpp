// A key check of software-installation service paths in this library's own
// form: Name is compared with the bare host name, Name or SystemName is
// enough, and a missing key is a failure rather than a wrong key.
#include <strings.h>

#include "Tavix_Vireon_Common.h"

namespace {

// The keys the check reads: a missing one fails with its text.
bool Key(const CMPIBroker* broker, const CMPIObjectPath* cop, const char* name, const char* missing, const char** value,
         CMPIStatus* rc) {
  if (TvGetKeyText(cop, name, value)) return true;
  CMSetStatusWithChars(broker, rc, CMPI_RC_ERR_FAILED, missing);
  return false;
}

}  // namespace

void Check_SoftwareInstallation_System_key_value_pairs(const CMPIBroker* broker, const CMPIObjectPath* cop,
                                                       const char* className, CMPIStatus* rc) {
  char host[TV_SYSTEM_NAME_SIZE];
  if (TvReadSystemName(host) != 0) {
    CMSetStatusWithChars(broker, rc, CMPI_RC_ERR_FAILED, "Could not get monitor information from database.");
    return;
  }
  const char* name = nullptr;
  const char* systemName = nullptr;
  const char* v = nullptr;
  if (!Key(broker, cop, "Name", "Could not get Name of instance.", &name, rc)) return;
  if (!Key(broker, cop, "SystemName", "Could not get systemName of instance.", &systemName, rc)) return;
  if (strcasecmp(name, host) != 0 && strcasecmp(systemName, host) != 0) {
    CMSetStatusWithChars(broker, rc, CMPI_RC_ERR_NOT_FOUND, "This instance does not exist (wrong Name/SystemName).");
    return;
  }
  if (!Key(broker, cop, "SystemCreationClassName", "Could not get CS CreationClassName of instance.", &v, rc)) return;
  if (strcasecmp(v, "Linux_ComputerSystem") != 0) {
    CMSetStatusWithChars(broker, rc, CMPI_RC_ERR_NOT_FOUND,
                         "This class name does not exist (wrong SystemCreationClassName).");
    return;
  }
  if (!Key(broker, cop, "CreationClassName", "Could not get CS CreationClassName of instance.", &v, rc)) return;
  if (strcasecmp(v, className) != 0)
    CMSetStatusWithChars(broker, rc, CMPI_RC_ERR_NOT_FOUND,
                         "This class name does not exist (wrong CreationClassName).");
}
