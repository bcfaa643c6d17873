// Tavix_Vireon_RoleBasedManagementCapabilities: what the authorization
// service supports.
#include <cstdio>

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

namespace {

const TvRowClass kRows = {
    .className = _ClassName,
    .rows = 1,
    .onePath = _makePath_Tavix_Vireon_RoleBasedManagementCapabilities,
    .oneInst = _makeInst_Tavix_Vireon_RoleBasedManagementCapabilities,
    .keys = TvOnlyInstanceId(kInstanceID, "This instance does not exist(Invalid keys)"),
    .pathFail = "Couldn't build objectpath",
    .traces = kRoleTraces,
};

}  // namespace

// 0 when cop names the capabilities, else -1 with the reason in errMsg.
int check_key_value_pairs_rolemgmnt_capability(const CMPIObjectPath* cop, char* errMsg) {
  return TvKeyOutcomeToErr(TvCheckKeys(kRows.keys, _ClassName, cop), errMsg);
}

TV_ROW_OPERATIONS(Tavix_Vireon_RoleBasedManagementCapabilities)

TV_FIXED_OPERATIONS(Tavix_Vireon_RoleBasedManagementCapabilities)
TV_READ_ONLY_OPERATIONS(Tavix_Vireon_RoleBasedManagementCapabilities)
TV_NO_METHODS(Tavix_Vireon_RoleBasedManagementCapabilities)

CMInstanceMIStub(Tavix_Vireon_RoleBasedManagementCapabilities, Tavix_Vireon_RoleBasedManagementCapabilities,
                 _broker, CMNoHook)
CMMethodMIStub(Tavix_Vireon_RoleBasedManagementCapabilities, Tavix_Vireon_RoleBasedManagementCapabilities, _broker,
               CMNoHook)
