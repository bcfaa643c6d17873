// Tavix_Vireon_RoleBasedManagementCapabilities: what the authorization
// service supports.
#include <cstdio>
#include <strings.h>

#include "Tavix_Vireon_Common.h"

namespace {

const char* const _ClassName = "Tavix_Vireon_RoleBasedManagementCapabilities";
const char* const kInstanceID = "Tavix:Vireon_RoleBasedManagementCapabilities";

}  // namespace

CMPIObjectPath* _makePath_Tavix_Vireon_RoleBasedManagementCapabilities(const CMPIObjectPath* ref, CMPIStatus* rc) {
  CMPIObjectPath* op = TvNewPath(ref, _ClassName, rc);
  if (op) TvAddKeyChars(op, "InstanceID", kInstanceID);
  return op;
}

CMPIInstance* _makeInst_Tavix_Vireon_RoleBasedManagementCapabilities(const CMPIObjectPath* ref, CMPIStatus* rc) {
  CMPIObjectPath* op = _makePath_Tavix_Vireon_RoleBasedManagementCapabilities(ref, rc);
  if (!op) return nullptr;
  CMPIInstance* ci = TvNewInstance(op, rc);
  if (!ci) return nullptr;
  char sysName[TV_SYSTEM_NAME_SIZE];
  if (TvReadSystemName(sysName) != 0) {
    TvSetStatus(rc, CMPI_RC_ERR_FAILED, "Could not get monitor information from database.");
    return ci;
  }
  char name[TV_SYSTEM_NAME_SIZE + sizeof "-RoleBasedManagementCapabilities"];
  snprintf(name, sizeof name, "%s-RoleBasedManagementCapabilities", sysName);
  TvSetChars(ci, "CreationClassName", _ClassName);
  TvSetChars(ci, "InstanceID", kInstanceID);
  TvSetChars(ci, "ElementName", _ClassName);
  TvSetChars(ci, "Name", name);
  TvSetChars(ci, "Caption", _ClassName);
  TvSetChars(ci, "Description", "A subclass that extends the capabilities of the CIM_RoleBasedAuthorizationService");
  TvSetChars(ci, "SystemName", sysName);
  TvSetChars(ci, "SystemCreationClassName", "Linux_ComputerSystem");
  TvSetUint16Array1(ci, "SupportedMethods", 7, rc);
  return ci;
}

// 0 when cop names the capabilities, else -1 with the reason in errMsg.
int check_key_value_pairs_rolemgmnt_capability(const CMPIObjectPath* cop, char* errMsg) {
  CMPICount n = 0;
  const char* v = nullptr;
  const char* fail = nullptr;
  if (!TvKeyCount(cop, &n) || n != 1) fail = "This instance does not exist(Invalid keys)";
  else if (!TvGetKeyText(cop, "InstanceID", &v)) fail = "Could not get InstanceID of instance.";
  else if (strcasecmp(v, kInstanceID) != 0) fail = "This instance does not exist (wrong InstanceID)";
  if (!fail) return 0;
  TvCopyErr(errMsg, fail);
  return -1;
}

namespace {

CMPIStatus Tavix_Vireon_RoleBasedManagementCapabilitiesEnumInstanceNames(CMPIInstanceMI*, const CMPIContext*,
                                                                         const CMPIResult* rslt,
                                                                         const CMPIObjectPath* ref) {
  CMPIStatus st = {CMPI_RC_OK, nullptr};
  CMPIObjectPath* op = _makePath_Tavix_Vireon_RoleBasedManagementCapabilities(ref, &st);
  return TvReturnPathDone(rslt, op, st, "Couldn't build objectpath");
}

CMPIStatus Tavix_Vireon_RoleBasedManagementCapabilitiesEnumInstances(CMPIInstanceMI*, const CMPIContext*,
                                                                     const CMPIResult* rslt,
                                                                     const CMPIObjectPath* ref, const char**) {
  printf("--- Enter %s : CMPI EnumInstances()\n", _ClassName);
  CMPIStatus st = {CMPI_RC_OK, nullptr};
  CMPIInstance* ci = _makeInst_Tavix_Vireon_RoleBasedManagementCapabilities(ref, &st);
  return TvReturnInstDone(rslt, ci, st, "Couldn't build instance");
}

CMPIStatus Tavix_Vireon_RoleBasedManagementCapabilitiesGetInstance(CMPIInstanceMI*, const CMPIContext*,
                                                                   const CMPIResult* rslt,
                                                                   const CMPIObjectPath* cop, const char**) {
  printf("--- %s CMPI GetInstance() called\n", _ClassName);
  CMPIStatus st = {CMPI_RC_OK, nullptr};
  char errMsg[TV_ERRMSG_SIZE] = " ";
  if (check_key_value_pairs_rolemgmnt_capability(cop, errMsg) != 0) {
    TvSetStatus(&st, CMPI_RC_ERR_NOT_FOUND, errMsg);
    CMReturnDone(rslt);
    return st;
  }
  CMPIInstance* ci = _makeInst_Tavix_Vireon_RoleBasedManagementCapabilities(cop, &st);
  return TvReturnInstDone(rslt, ci, st, "Couldn't build instance");
}

}  // namespace

TV_FIXED_OPERATIONS(Tavix_Vireon_RoleBasedManagementCapabilities)
TV_READ_ONLY_OPERATIONS(Tavix_Vireon_RoleBasedManagementCapabilities)
TV_NO_METHODS(Tavix_Vireon_RoleBasedManagementCapabilities)

CMInstanceMIStub(Tavix_Vireon_RoleBasedManagementCapabilities, Tavix_Vireon_RoleBasedManagementCapabilities,
                 _broker, CMNoHook)
CMMethodMIStub(Tavix_Vireon_RoleBasedManagementCapabilities, Tavix_Vireon_RoleBasedManagementCapabilities, _broker,
               CMNoHook)
