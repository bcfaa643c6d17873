// Tavix_Vireon_Group: the two user groups, the first two rows of the
// profile database's privileges table.
#include <cstdio>
#include <cstring>

#include "Tavix_Vireon_Common.h"

namespace {

// Presents user groups as rows of a GroupRows store. Read fills both record slots for an
// enumeration, while Find fills slot 0 for the group a path names, and Path and Instance then turn
// a filled slot into a CIM object. One of the two loading calls must therefore have succeeded
// first. The key rules in kRows check the class name and compare Name with a group name supplied
// from outside the path.
const char* const _ClassName = "Tavix_Vireon_Group";

}  // namespace

CMPIObjectPath* _makePath_Tavix_Vireon_Group(const CMPIObjectPath* ref, const OstrelUserGroup* group, CMPIStatus* rc) {
  CMPIObjectPath* op = TvNewPath(ref, _ClassName, rc);
  if (!op) return nullptr;
  // The name field of a record need not be terminated, so a bounded copy is used instead of the
  // field itself.
  TvGroupName name(*group);
  TvAddKeyChars(op, "CreationClassName", _ClassName);
  TvAddKeyChars(op, "Name", name.text);
  return op;
}

CMPIInstance* _makeInst_Tavix_Vireon_Group(const CMPIObjectPath* ref, const OstrelUserGroup* group, CMPIStatus* rc) {
  // The instance is created from its path, and the key values are then set again as properties
  // from the same record, so the two agree.
  CMPIObjectPath* op = _makePath_Tavix_Vireon_Group(ref, group, rc);
  if (!op) return nullptr;
  CMPIInstance* ci = TvNewInstance(op, rc);
  if (!ci) return nullptr;
  TvGroupName name(*group);
  // "GID:" and the longest 32-bit number, 11 characters with its sign, need 16 bytes with the
  // terminator. Group 1 gives "GID:1".
  char id[32];
  snprintf(id, sizeof id, "GID:%d", group->GroupId);
  TvSetChars(ci, "Caption", _ClassName);
  TvSetChars(ci, "ElementName", _ClassName);
  TvSetChars(ci, "InstanceID", id);
  TvSetChars(ci, "Name", name.text);
  TvSetChars(ci, "CreationClassName", _ClassName);
  return ci;
}

namespace {

// The two groups of an enumeration, or the one a path names.
class GroupRows final : public TvRowStore {
 public:
  GroupRows() { memset(groups_, 0, sizeof groups_); }

  int Read(bool inst, CMPIStatus* st) override {
    // The result is the number of rows, so 2 makes slots 0 and 1 available; on failure no partial
    // count is reported.
    if (GetUserGroupsInfo(groups_, 2) == 0) return 2;
    TvSetStatus(st, CMPI_RC_ERR_FAILED, inst ? "Failed to read group info." : "Failed to read user group info.");
    return -1;
  }

  int Find(const CMPIObjectPath* cop, const char** name, CMPIStatus* st) override {
    const char* key = nullptr;
    if (!TvGetKeyText(cop, "Name", &key)) {
      TvSetStatus(st, CMPI_RC_ERR_NOT_FOUND, "Could not get Name of instance.");
      return -1;
    }
    // The record goes into slot 0, so a path that was found is afterwards served as row 0.
    if (GetGroupDetails(key, &groups_[0]) != 0) {
      TvSetStatus(st, CMPI_RC_ERR_NOT_FOUND, "Failed to read group info.");
      return -1;
    }
    // The name is copied into a member because the caller keeps the pointer after this call. It
    // stays valid as long as the store lives, and another Find overwrites it.
    TvFieldText(name_, sizeof name_, groups_[0].GroupName, sizeof groups_[0].GroupName);
    *name = name_;
    return 0;
  }

  // The row must be one that was loaded: 0 or 1 after Read, 0 after Find.
  CMPIObjectPath* Path(const CMPIObjectPath* ref, int row, CMPIStatus* st) override {
    return _makePath_Tavix_Vireon_Group(ref, &groups_[row], st);
  }
  CMPIInstance* Instance(const CMPIObjectPath* ref, int row, CMPIStatus* st) override {
    return _makeInst_Tavix_Vireon_Group(ref, &groups_[row], st);
  }

 private:
  OstrelUserGroup groups_[2];
  char name_[sizeof(OstrelUserGroup::GroupName)] = "";
};

// No row count or builders are given here, since GroupRows supplies the rows. The key count of 2
// matches the two keys that the path builder adds, CreationClassName and Name.
const TvRowClass kRows = {
    .className = _ClassName,
    .keys = {.count = 2,
             .wrongCount = "This instance does not exist (wrong key)",
             .rules = {kTvCreationClassRule,
                       {"Name", TvKeyIs::kRowName, "Could not get Name of instance.",
                        "This instance does not exist (wrong Name)"}}},
    .traces = {"--- %s CMPI EnumInstanceNames() called\n", "--- %s CMPI EnumInstances() called\n", nullptr},
};

}  // namespace

// 0 when cop names the group groupName, else -1 with the reason in errMsg.
int check_key_value_pairs_group(const CMPIObjectPath* cop, const char* groupName, char* errMsg) {
  return TvKeyOutcomeToErr(TvCheckKeys(kRows.keys, _ClassName, cop, groupName), errMsg);
}

TV_STORE_ROW_OPERATIONS(Tavix_Vireon_Group, GroupRows)

TV_FIXED_OPERATIONS(Tavix_Vireon_Group)
TV_READ_ONLY_OPERATIONS(Tavix_Vireon_Group)
TV_NO_METHODS(Tavix_Vireon_Group)

CMInstanceMIStub(Tavix_Vireon_Group, Tavix_Vireon_Group, _broker, CMNoHook)
    CMMethodMIStub(Tavix_Vireon_Group, Tavix_Vireon_Group, _broker, CMNoHook)
