// Tavix_Vireon_Role: the administrator role and the user role, built from
// constants on every call.
#include <cstdio>
#include <cstring>

#include "Tavix_Vireon_Common.h"

namespace {

// Offers two constant rows, where index 0 or 1 selects the entry in both kRoleNames and
// kCommonNames. ValidateRole leads from a Name key to the index, and the builders lead from the
// index to a path or a full instance. kRows passes these functions to the shared row operations
// that answer the CMPI calls.
const char* const _ClassName = "Tavix_Vireon_Role";
// Must stay in the same order as kRoleNames, since one index reads both tables.
const char* const kCommonNames[2] = {"Tavix:Vireon_Role:Administrator", "Tavix:Vireon_Role:User"};

}  // namespace

// Maps a role name (exact) to its index: 0, or -1 with the reason in errMsg.
int ValidateRole(const char* name, char* errMsg, int* roleId) {
  for (int i = 0; i < 2; ++i) {
    // The match is case-sensitive and covers the whole name; *roleId is written only on a match.
    if (strcmp(name, kRoleNames[i]) == 0) {
      *roleId = i;
      return 0;
    }
  }
  TvCopyErr(errMsg, "This class name does not exist (wrong Name).");
  return -1;
}

CMPIObjectPath* _makePath_Tavix_Vireon_Role(const CMPIObjectPath* ref, int index, CMPIStatus* rc) {
  CMPIObjectPath* op = TvNewPath(ref, _ClassName, rc);
  if (!op) return nullptr;
  TvAddKeyChars(op, "Name", kRoleNames[index]);
  TvAddKeyChars(op, "CreationClassName", _ClassName);
  printf("--- %s path built: %s\n", _ClassName, kRoleNames[index]);
  return op;
}

// Builds on the path function, so the keys come from one place. The index is not checked here and
// must be 0 or 1.
CMPIInstance* _makeInst_Tavix_Vireon_Role(const CMPIObjectPath* ref, int index, CMPIStatus* rc) {
  CMPIObjectPath* op = _makePath_Tavix_Vireon_Role(ref, index, rc);
  if (!op) return nullptr;
  CMPIInstance* ci = TvNewInstance(op, rc);
  if (!ci) return nullptr;
  TvSetChars(ci, "CommonName", kCommonNames[index]);
  TvSetChars(ci, "Name", kRoleNames[index]);
  const CMPIUint16 characteristics[] = {2};  // static
  CMPIArray* arr = TvUint16Array(characteristics, 1, rc);
  // An instance returned here has CommonName and Name set, but none of the properties that follow.
  if (!arr) return ci;
  CMSetProperty(ci, "RoleCharacteristics", &arr, CMPI_uint16A);
  char id[32];
  // Numbered from 1: index 0 gives "Tavix:Vireon_Role:1". This id is a plain property; the key of
  // the class is Name together with CreationClassName.
  snprintf(id, sizeof id, "Tavix:Vireon_Role:%d", index + 1);
  TvSetChars(ci, "InstanceID", id);
  TvSetChars(ci, "ElementName", _ClassName);
  TvSetChars(ci, "CreationClassName", _ClassName);
  TvSetChars(ci, "Caption", _ClassName);
  return ci;
}

namespace {

// The role a Name key names, or -1.
int RoleRow(const char* name) {
  char errMsg[TV_ERRMSG_SIZE] = " ";
  int index = 0;
  return ValidateRole(name, errMsg, &index) == 0 ? index : -1;
}

// Two keys are checked: Name goes through RoleRow to find the row, and CreationClassName must be
// this class.
const TvRowClass kRows = {
    .className = _ClassName,
    .rows = 2,
    .rowPath = _makePath_Tavix_Vireon_Role,
    .rowInst = _makeInst_Tavix_Vireon_Role,
    .keys = {.rules = {{"Name", TvKeyIs::kRow, "Could not get Name of instance.",
                        "This instance does not exist (wrong Name)."},
                       {"CreationClassName", TvKeyIs::kClass, "Could not get CS CreationClassName of instance.",
                        "This class name does not exist (wrong CreationClassName).", nullptr, true}}},
    .findRow = RoleRow,
    .traces = kRoleTraces,
};

}  // namespace

TV_ROW_OPERATIONS(Tavix_Vireon_Role)
TV_FIXED_OPERATIONS(Tavix_Vireon_Role)
TV_READ_ONLY_OPERATIONS(Tavix_Vireon_Role)
TV_NO_METHODS(Tavix_Vireon_Role)

CMInstanceMIStub(Tavix_Vireon_Role, Tavix_Vireon_Role, _broker, CMNoHook)
    CMMethodMIStub(Tavix_Vireon_Role, Tavix_Vireon_Role, _broker, CMNoHook)
