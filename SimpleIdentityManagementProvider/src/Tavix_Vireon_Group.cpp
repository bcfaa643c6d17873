// Tavix_Vireon_Group: the two user groups, the first two rows of the
// profile database's privileges table.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "Tavix_Vireon_Common.h"

namespace {

const char* const _ClassName = "Tavix_Vireon_Group";

}  // namespace

CMPIObjectPath* _makePath_Tavix_Vireon_Group(const CMPIObjectPath* ref, const OstrelUserGroup* group,
                                             CMPIStatus* rc) {
  CMPIObjectPath* op = TvNewPath(ref, _ClassName, rc);
  if (!op) return nullptr;
  TvGroupName name(*group);
  TvAddKeyChars(op, "CreationClassName", _ClassName);
  TvAddKeyChars(op, "Name", name.text);
  return op;
}

CMPIInstance* _makeInst_Tavix_Vireon_Group(const CMPIObjectPath* ref, const OstrelUserGroup* group, CMPIStatus* rc) {
  CMPIObjectPath* op = _makePath_Tavix_Vireon_Group(ref, group, rc);
  if (!op) return nullptr;
  CMPIInstance* ci = TvNewInstance(op, rc);
  if (!ci) return nullptr;
  TvGroupName name(*group);
  char id[32];
  snprintf(id, sizeof id, "GID:%d", group->GroupId);
  TvSetChars(ci, "Caption", _ClassName);
  TvSetChars(ci, "ElementName", _ClassName);
  TvSetChars(ci, "InstanceID", id);
  TvSetChars(ci, "Name", name.text);
  TvSetChars(ci, "CreationClassName", _ClassName);
  return ci;
}

// 0 when cop names the group groupName, else -1 with the reason in errMsg.
int check_key_value_pairs_group(const CMPIObjectPath* cop, const char* groupName, char* errMsg) {
  CMPICount n = 0;
  if (!TvKeyCount(cop, &n) || n != 2) {
    TvCopyErr(errMsg, "This instance does not exist (wrong key)");
    return -1;
  }
  const char* v = nullptr;
  if (!TvGetKeyText(cop, "CreationClassName", &v)) {
    TvCopyErr(errMsg, "Could not get CreationClassName of instance.");
    return -1;
  }
  if (strcasecmp(v, _ClassName) != 0) {
    TvCopyErr(errMsg, "This instance does not exist (wrong CreationClassName)");
    return -1;
  }
  if (!TvGetKeyText(cop, "Name", &v)) {
    TvCopyErr(errMsg, "Could not get Name of instance.");
    return -1;
  }
  if (strcasecmp(v, groupName) != 0) {
    TvCopyErr(errMsg, "This instance does not exist (wrong Name)");
    return -1;
  }
  return 0;
}

namespace {

CMPIStatus Enumerate(const CMPIResult* rslt, const CMPIObjectPath* ref, int inst) {
  printf("--- %s CMPI %s() called\n", _ClassName, inst ? "EnumInstances" : "EnumInstanceNames");
  CMPIStatus st = {CMPI_RC_OK, nullptr};
  OstrelUserGroup groups[2];
  memset(groups, 0, sizeof groups);
  if (GetUserGroupsInfo(groups, 2) != 0) {
    TvSetStatus(&st, CMPI_RC_ERR_FAILED, inst ? "Failed to read group info." : "Failed to read user group info.");
    CMReturnDone(rslt);
    return st;
  }
  for (const auto& g : groups) {
    if (inst) {
      CMPIInstance* ci = _makeInst_Tavix_Vireon_Group(ref, &g, &st);
      if (!ci) {
        TvSetStatus(&st, CMPI_RC_ERR_FAILED, "Couldn't build instance");
        break;
      }
      CMReturnInstance(rslt, ci);
    } else {
      CMPIObjectPath* op = _makePath_Tavix_Vireon_Group(ref, &g, &st);
      if (!op) {
        TvSetStatus(&st, CMPI_RC_ERR_FAILED, "Couldn't build object path");
        break;
      }
      CMReturnObjectPath(rslt, op);
    }
  }
  CMReturnDone(rslt);
  return st;
}

CMPIStatus Tavix_Vireon_GroupEnumInstanceNames(CMPIInstanceMI*, const CMPIContext*, const CMPIResult* rslt,
                                               const CMPIObjectPath* ref) {
  return Enumerate(rslt, ref, 0);
}

CMPIStatus Tavix_Vireon_GroupEnumInstances(CMPIInstanceMI*, const CMPIContext*, const CMPIResult* rslt,
                                           const CMPIObjectPath* ref, const char**) {
  return Enumerate(rslt, ref, 1);
}

CMPIStatus Tavix_Vireon_GroupGetInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult* rslt,
                                         const CMPIObjectPath* cop, const char**) {
  CMPIStatus st = {CMPI_RC_OK, nullptr};
  char errMsg[TV_ERRMSG_SIZE] = " ";
  const char* name = nullptr;
  OstrelUserGroup group;
  memset(&group, 0, sizeof group);
  CMPIInstance* ci = nullptr;
  if (!TvGetKeyText(cop, "Name", &name)) {
    TvSetStatus(&st, CMPI_RC_ERR_NOT_FOUND, "Could not get Name of instance.");
  } else if (GetGroupDetails(name, &group) != 0) {
    TvSetStatus(&st, CMPI_RC_ERR_NOT_FOUND, "Failed to read group info.");
  } else if (check_key_value_pairs_group(cop, TvGroupName(group).text, errMsg) != 0) {
    TvSetStatus(&st, CMPI_RC_ERR_NOT_FOUND, errMsg);
  } else {
    ci = _makeInst_Tavix_Vireon_Group(cop, &group, &st);
    if (!ci) TvSetStatus(&st, CMPI_RC_ERR_FAILED, "Couldn't build instance");
  }
  if (ci) CMReturnInstance(rslt, ci);
  CMReturnDone(rslt);
  return st;
}

}  // namespace

TV_FIXED_OPERATIONS(Tavix_Vireon_Group)
TV_READ_ONLY_OPERATIONS(Tavix_Vireon_Group)
TV_NO_METHODS(Tavix_Vireon_Group)

CMInstanceMIStub(Tavix_Vireon_Group, Tavix_Vireon_Group, _broker, CMNoHook)
CMMethodMIStub(Tavix_Vireon_Group, Tavix_Vireon_Group, _broker, CMNoHook)
