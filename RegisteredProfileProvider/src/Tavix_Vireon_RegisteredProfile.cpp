// Tavix_Vireon_RegisteredProfile: one instance per implemented management
// profile, five in all, from the constant table. No store is read and
// nothing goes to the daemon.
#include <cstdio>
#include <cstring>

#include "Tavix_Vireon_Common.h"

namespace {

const char* const _ClassName = "Tavix_Vireon_RegisteredProfile";
constexpr size_t kInstanceIdSize = 100;

}  // namespace

CMPIObjectPath* _makePath_Tavix_Vireon_RegisteredProfile(const CMPIObjectPath* ref, int row, CMPIStatus* rc) {
  printf("_makePath_Tavix_Vireon_RegisteredProfile %d\n", row);
  CMPIObjectPath* op = TvNewPath(ref, _ClassName, rc);
  if (!op) return nullptr;
  TvAddKeyChars(op, "InstanceID", RegisteredProfilesInfo[row].InstanceId);
  return op;
}

CMPIInstance* _makeInst_Tavix_Vireon_RegisteredProfile(const CMPIObjectPath* ref, int row, CMPIStatus* rc) {
  printf("_makeInst_Tavix_Vireon_RegisteredProfile %d\n", row);
  const RegisteredInfo& info = RegisteredProfilesInfo[row];
  CMPIObjectPath* op = _makePath_Tavix_Vireon_RegisteredProfile(ref, row, rc);
  if (!op) return nullptr;
  CMPIInstance* ci = TvNewInstance(op, rc);
  if (!ci) return nullptr;
  char instanceId[kInstanceIdSize];
  snprintf(instanceId, sizeof instanceId, "%s", info.InstanceId);
  TvSetChars(ci, "InstanceID", instanceId);
  TvSetUint16(ci, "RegisteredOrganization", strcmp(info.InstanceId, kVendorProfileId) == 0 ? 1 : 2);
  TvSetChars(ci, "OtherRegisteredOrganization", "Corvale-Trevisk Company");
  TvSetChars(ci, "RegisteredName", info.RegisteredName);
  TvSetChars(ci, "RegisteredVersion", info.Version);
  // The array's failure is no status of the builder's own: the caller's
  // "Couldn't build instance" answers it.
  CMPIArray* advertise = CMNewArray(_broker, 1, CMPI_uint16, nullptr);
  if (CMIsNullObject(advertise)) return nullptr;
  CMPIValue slp;
  slp.uint16 = 3;
  CMSetArrayElementAt(advertise, 0, &slp, CMPI_uint16);
  CMSetProperty(ci, "AdvertiseTypes", &advertise, CMPI_uint16A);
  return ci;
}

namespace {

// Every row, returned at once; a row that cannot be built ends the
// enumeration without completion (the rows before it stay returned).
const TvRowClass kRows = {
    .className = _ClassName,
    .rows = kRegisteredProfileCount,
    .rowPath = _makePath_Tavix_Vireon_RegisteredProfile,
    .rowInst = _makeInst_Tavix_Vireon_RegisteredProfile,
    .keys = {.rules = {{"InstanceID", TvKeyIs::kRow, "Could not get InstanceID of instance.",
                        "This class name does not exist (wrong InstanceID).", nullptr, true, CMPI_RC_ERR_FAILED}}},
    .findRow = TvRegisteredProfileRow,
    .pathFail = "Couldn't build objectpath",
    .closeEnumOnFailure = false,
    .closeGetOnFailure = false,
    .traces = {nullptr, "RegisteredProfileEnumInstances\n", "RegisteredProfileGetInstance\n"},
};

}  // namespace

TV_ROW_OPERATIONS(Tavix_Vireon_RegisteredProfile)

TV_FIXED_OPERATIONS(Tavix_Vireon_RegisteredProfile)
TV_READ_ONLY_OPERATIONS(Tavix_Vireon_RegisteredProfile)
TV_NO_METHODS(Tavix_Vireon_RegisteredProfile)

CMInstanceMIStub(Tavix_Vireon_RegisteredProfile, Tavix_Vireon_RegisteredProfile, _broker, CMNoHook)
    CMMethodMIStub(Tavix_Vireon_RegisteredProfile, Tavix_Vireon_RegisteredProfile, _broker, CMNoHook)
