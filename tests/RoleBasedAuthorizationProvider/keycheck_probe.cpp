// Test plug-in: the role library's key check of software-installation paths,
// which no class of that library reaches, answering GetInstance of
// Test_SoftwareInstallationKeys with the check's status (an instance on the
// path and done when it passes).
#include "Tavix_Vireon_Common.h"

static CMPIStatus Test_SoftwareInstallationKeysGetInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult* rslt,
                                                           const CMPIObjectPath* cop, const char**) {
  CMPIStatus rc = {CMPI_RC_OK, nullptr};
  Check_SoftwareInstallation_System_key_value_pairs(_broker, cop, "Tavix_Vireon_SoftwareInstallationService", &rc);
  if (rc.rc != CMPI_RC_OK) return rc;
  // A check that passes answers with an instance on the path: an object
  // manager turns an answer without one into "not found".
  CMPIInstance* ci = CMNewInstance(_broker, cop, &rc);
  if (!ci) return rc;
  CMReturnInstance(rslt, ci);
  CMReturnDone(rslt);
  return rc;
}
static CMPIStatus Test_SoftwareInstallationKeysEnumInstanceNames(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,
                                                                 const CMPIObjectPath*) {
  return TvNotSupported();
}
static CMPIStatus Test_SoftwareInstallationKeysEnumInstances(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,
                                                             const CMPIObjectPath*, const char**) {
  return TvNotSupported();
}

TV_FIXED_OPERATIONS(Test_SoftwareInstallationKeys)
TV_READ_ONLY_OPERATIONS(Test_SoftwareInstallationKeys)
TV_NO_METHODS(Test_SoftwareInstallationKeys)
CMInstanceMIStub(Test_SoftwareInstallationKeys, Test_SoftwareInstallationKeys, _broker, CMNoHook)
    CMMethodMIStub(Test_SoftwareInstallationKeys, Test_SoftwareInstallationKeys, _broker, CMNoHook)
