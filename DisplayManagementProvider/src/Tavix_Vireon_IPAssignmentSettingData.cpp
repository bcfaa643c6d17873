// Tavix_Vireon_IPAssignmentSettingData: the aggregate of the DHCP and the
// static setting data; fixed values.
#include <cstdio>

#include "Tavix_Vireon_Common.h"
#include "Tavix_Vireon_Instance.h"

namespace {

const char* const _ClassName = "Tavix_Vireon_IPAssignmentSettingData";
// The IP configuration service has no entry for this class, so a reference to it is refused there
// as SettingData.
const char* const _InstanceID = "Tavix:Vireon_IPAssignmentSettingData";

}  // namespace

CMPIObjectPath* _makePath_Tavix_Vireon_IPAssignmentSettingData(const CMPIObjectPath* ref, CMPIStatus* st) {
  return TvInstanceIdPath(ref, _ClassName, _InstanceID, st);
}

// As with the DHCP and static data, unreadable system keys still give an instance, but one without
// the properties below.
CMPIInstance* _makeInst_Tavix_Vireon_IPAssignmentSettingData(const CMPIObjectPath* ref, CMPIStatus* st) {
  CMPIInstance* ci = TvInstanceOn(TvInstanceIdPath(ref, _ClassName, _InstanceID, st), st);
  if (!ci) return nullptr;
  TvSystemKeys keys;
  if (!TvReadSystemKeysOrFail("IPAssignmentSettingData", &keys, "Could not get monitor information from database.", st))
    return ci;
  // "-IPConfigurationAccumulator" is 27 characters, 28 with the terminator, which leaves 4 of the
  // 32 spare bytes. A longer suffix must keep within that.
  char configuration[sizeof keys.systemName + 32];
  snprintf(configuration, sizeof configuration, "%s-IPConfigurationAccumulator", keys.systemName);
  TvSetChars(ci, "ConfigurationName", configuration);
  TvSetChars(ci, "InstanceID", _InstanceID);
  // The three kinds of setting data carry different values here: 11 in this class, 4 for DHCP and
  // 3 for the static address.
  TvSetUint16(ci, "AddressOrigin", 11);
  TvSetUint16(ci, "ProtocolIFType", 4096);
  TvSetUint16(ci, "ChangeableType", 0);
  return ci;
}

namespace {
const TvRowClass kRows = TvUnitRows(_ClassName, _InstanceID, _makePath_Tavix_Vireon_IPAssignmentSettingData,
                                    _makeInst_Tavix_Vireon_IPAssignmentSettingData);
}  // namespace

TV_INSTANCE_UNIT(Tavix_Vireon_IPAssignmentSettingData, nullptr, nullptr)
