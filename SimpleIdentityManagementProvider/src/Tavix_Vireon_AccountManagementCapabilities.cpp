// Tavix_Vireon_AccountManagementCapabilities: what the account service
// supports (create, modify and delete accounts; passwords in clear text).
#include "Tavix_Vireon_Common.h"
#include "Tavix_Vireon_Instance.h"

namespace {

// Serves one fixed instance whose key is a constant InstanceID and whose properties are constants,
// apart from a name that the shared system-named builder supplies. The row table kRows joins the
// path builder, the instance builder and the key rule, and the macros at the end take the class
// name to produce the provider's entry points. The data held here is all constant, so requests
// leave nothing behind for one another.
const char* const _ClassName = "Tavix_Vireon_AccountManagementCapabilities";
const char* const kInstanceID = "Tavix:Vireon_AccountManagementCapabilities";

// A uint16 array property; false when the array cannot be made.
bool SetUint16Array(CMPIInstance* ci, const char* name, const CMPIUint16* values, CMPICount n, CMPIStatus* st) {
  CMPIArray* arr = TvUint16Array(values, n, st);
  if (!arr) return false;
  // CMSetProperty takes a pointer to the value, so the array handle goes in by address.
  CMSetProperty(ci, name, &arr, CMPI_uint16A);
  return true;
}

}  // namespace

CMPIObjectPath* _makePath_Tavix_Vireon_AccountManagementCapabilities(const CMPIObjectPath* ref, CMPIStatus* rc) {
  return TvInstanceIdPath(ref, _ClassName, kInstanceID, rc);
}

CMPIInstance* _makeInst_Tavix_Vireon_AccountManagementCapabilities(const CMPIObjectPath* ref, CMPIStatus* rc) {
  TvSystemNames names;
  bool named = false;
  CMPIInstance* ci = TvSystemNamedInstance(ref, _makePath_Tavix_Vireon_AccountManagementCapabilities,
                                           "-AccountManagementCapabilities", &names, &named, rc);
  // While named is false, ci goes back just as the helper gave it, and the setters below run only
  // once it is true.
  if (!named) return ci;
  TvSetChars(ci, "InstanceID", kInstanceID);
  TvSetChars(ci, "ElementName", _ClassName);
  TvSetChars(ci, "Name", names.name);
  TvSetChars(ci, "Description", "Indicates support for managing the account and indicates supported operations. ");
  TvSetChars(ci, "Caption", _ClassName);
  TvSetBool(ci, "ElementNameEditSupported", 0);
  // The count 3 passed below is written by hand and must follow the length of this list, since a
  // larger count would take in values past its end.
  const CMPIUint16 operations[] = {3, 4, 2};
  // A failure here gives back an instance that has its text properties but neither array, so the
  // caller has to look at rc as well as at the pointer.
  if (!SetUint16Array(ci, "OperationsSupported", operations, 3, rc)) return ci;
  const CMPIUint16 algorithms[] = {0};
  SetUint16Array(ci, "SupportedUserPasswordEncryptionAlgorithms", algorithms, 1, rc);
  return ci;
}

namespace {

const TvRowClass kRows = {
    .className = _ClassName,
    .rows = 1,
    .onePath = _makePath_Tavix_Vireon_AccountManagementCapabilities,
    .oneInst = _makeInst_Tavix_Vireon_AccountManagementCapabilities,
    .keys = TvOnlyInstanceId(kInstanceID, "This instance does not exist (wrong key)"),
    .pathFail = "Couldn't build objectpath",
};

}  // namespace

// 0 when cop names the capabilities, else -1 with the reason in errMsg.
int check_key_value_pairs_accountmgmnt_capability(const CMPIObjectPath* cop, char* errMsg) {
  return TvKeyOutcomeToErr(TvCheckKeys(kRows.keys, _ClassName, cop), errMsg);
}

TV_ROW_OPERATIONS(Tavix_Vireon_AccountManagementCapabilities)

TV_FIXED_OPERATIONS(Tavix_Vireon_AccountManagementCapabilities)
TV_READ_ONLY_OPERATIONS(Tavix_Vireon_AccountManagementCapabilities)
TV_NO_METHODS(Tavix_Vireon_AccountManagementCapabilities)

CMInstanceMIStub(Tavix_Vireon_AccountManagementCapabilities, Tavix_Vireon_AccountManagementCapabilities, _broker,
                 CMNoHook) CMMethodMIStub(Tavix_Vireon_AccountManagementCapabilities,
                                          Tavix_Vireon_AccountManagementCapabilities, _broker, CMNoHook)
