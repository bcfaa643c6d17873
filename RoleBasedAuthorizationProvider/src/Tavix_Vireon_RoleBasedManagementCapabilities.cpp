// Tavix_Vireon_RoleBasedManagementCapabilities: what the authorization
// service supports.
#include "Tavix_Vireon_Common.h"
#include "Tavix_Vireon_Instance.h"

namespace {

// Describes the service through one constant instance identified by InstanceID alone. The same
// kInstanceID goes into the path, the property and the key rule, so the path given out is the one
// accepted back. kRows connects the two builders to the shared row operations, and the separate
// key check reuses its rules.
const char* const _ClassName = "Tavix_Vireon_RoleBasedManagementCapabilities";
const char* const kInstanceID = "Tavix:Vireon_RoleBasedManagementCapabilities";

}  // namespace

CMPIObjectPath* _makePath_Tavix_Vireon_RoleBasedManagementCapabilities(const CMPIObjectPath* ref, CMPIStatus* rc) {
  return TvInstanceIdPath(ref, _ClassName, kInstanceID, rc);
}

CMPIInstance* _makeInst_Tavix_Vireon_RoleBasedManagementCapabilities(const CMPIObjectPath* ref, CMPIStatus* rc) {
  TvSystemNames names;
  bool named = false;
  // The helper receives the path builder as a function and the suffix for the name. Only when
  // named is set are both texts in names usable, hence the test before the properties.
  CMPIInstance* ci = TvSystemNamedInstance(ref, _makePath_Tavix_Vireon_RoleBasedManagementCapabilities,
                                           "-RoleBasedManagementCapabilities", &names, &named, rc);
  if (!named) return ci;
  TvSetChars(ci, "CreationClassName", _ClassName);
  TvSetChars(ci, "InstanceID", kInstanceID);
  TvSetChars(ci, "ElementName", _ClassName);
  TvSetChars(ci, "Name", names.name);
  TvSetChars(ci, "Caption", _ClassName);
  TvSetChars(ci, "Description", "A subclass that extends the capabilities of the CIM_RoleBasedAuthorizationService");
  TvSetChars(ci, "SystemName", names.systemName);
  TvSetChars(ci, "SystemCreationClassName", "Linux_ComputerSystem");
  // Stored as an array with the single element 7. It comes last, so a failure here leaves the
  // properties above in place.
  TvSetUint16Array1(ci, "SupportedMethods", 7, rc);
  return ci;
}

namespace {

// With one row, the onePath and oneInst forms are used; their builders take no row index.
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
  // Gives code outside the row operations the same key test, with the outcome reduced to 0 or -1
  // and a text.
  return TvKeyOutcomeToErr(TvCheckKeys(kRows.keys, _ClassName, cop), errMsg);
}

TV_ROW_OPERATIONS(Tavix_Vireon_RoleBasedManagementCapabilities)

TV_FIXED_OPERATIONS(Tavix_Vireon_RoleBasedManagementCapabilities)
TV_READ_ONLY_OPERATIONS(Tavix_Vireon_RoleBasedManagementCapabilities)
TV_NO_METHODS(Tavix_Vireon_RoleBasedManagementCapabilities)

CMInstanceMIStub(Tavix_Vireon_RoleBasedManagementCapabilities, Tavix_Vireon_RoleBasedManagementCapabilities, _broker,
                 CMNoHook) CMMethodMIStub(Tavix_Vireon_RoleBasedManagementCapabilities,
                                          Tavix_Vireon_RoleBasedManagementCapabilities, _broker, CMNoHook)
