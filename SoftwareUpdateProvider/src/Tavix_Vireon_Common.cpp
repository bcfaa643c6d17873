// The firmware library's shared routines.
#include "Tavix_Vireon_Common.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

void Check_SoftwareInstallation_System_key_value_pairs(const CMPIBroker* broker, const CMPIObjectPath* cop,
                                                       const char* className, CMPIStatus* rc) {
  char sysName[TV_SYSTEM_NAME_SIZE];
  if (TvReadSystemName(sysName) != 0) {
    CMSetStatusWithChars(broker, rc, CMPI_RC_ERR_FAILED, "Could not get monitor information from database.");
    return;
  }
  char expected[TV_SERVICE_NAME_SIZE];
  snprintf(expected, sizeof expected, "%s%s", sysName, kTvInstallServiceSuffix);
  const char* name = nullptr;
  const char* systemName = nullptr;
  const char* systemClass = nullptr;
  const char* cls = nullptr;
  const char* fail = nullptr;
  // Both names are read before either is compared.
  if (!TvGetKeyText(cop, "Name", &name)) fail = "Could not get Name of instance.";
  else if (!TvGetKeyText(cop, "SystemName", &systemName)) fail = "Could not get systemName of instance.";
  else if (strcasecmp(name, expected) != 0) fail = "This instance does not exist (wrong Name).";
  else if (strcasecmp(systemName, sysName) != 0) fail = "This instance does not exist (SystemName).";
  else if (!TvGetKeyText(cop, "SystemCreationClassName", &systemClass))
    fail = "Could not get CS CreationClassName of instance.";
  else if (strcasecmp(systemClass, "Linux_ComputerSystem") != 0)
    fail = "This class name does not exist (wrong SystemCreationClassName).";
  else if (!TvGetKeyText(cop, "CreationClassName", &cls)) fail = "Could not get CS CreationClassName of instance.";
  else if (strcasecmp(cls, className) != 0) fail = "This class name does not exist (wrong CreationClassName).";
  if (fail) {
    CMSetStatusWithChars(broker, rc, CMPI_RC_ERR_NOT_FOUND, fail);
    return;
  }
  CMSetStatus(rc, CMPI_RC_OK);
}

CMPIStatus TvAnswerPath(const CMPIResult* rslt, const CMPIObjectPath* op, CMPIStatus st, const char* failText) {
  if (!op) return TvStatus(CMPI_RC_ERR_FAILED, failText);
  CMReturnObjectPath(rslt, op);
  CMReturnDone(rslt);
  return st;
}

CMPIStatus TvAnswerInst(const CMPIResult* rslt, const CMPIInstance* ci, CMPIStatus st, const char* failText) {
  if (!ci) return TvStatus(CMPI_RC_ERR_FAILED, failText);
  CMReturnInstance(rslt, ci);
  CMReturnDone(rslt);
  return st;
}

CMPIStatus TvCheckInstanceId(const CMPIObjectPath* cop, const char* instanceId) {
  const char* id = nullptr;
  if (!TvGetKeyText(cop, "InstanceID", &id)) return TvStatus(CMPI_RC_ERR_NOT_FOUND, "Could not get InstanceID of instance.");
  if (strcmp(id, instanceId) != 0)
    return TvStatus(CMPI_RC_ERR_NOT_FOUND, "This class name does not exist (wrong InstanceID).");
  CMReturn(CMPI_RC_OK);
}
