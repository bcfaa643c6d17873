// Tavix_Vireon_DHCPSettingData: the DHCP configuration, fixed values.
#include <cstdio>

#include "Tavix_Vireon_Common.h"
#include "Tavix_Vireon_Instance.h"

namespace {

const char* const _ClassName = "Tavix_Vireon_DHCPSettingData";
// ApplySetting in the IP configuration service compares this text exactly with its own copy, so
// both must change together.
const char* const _InstanceID = "Tavix:Vireon_DHCPSettingData";

}  // namespace

CMPIObjectPath* _makePath_Tavix_Vireon_DHCPSettingData(const CMPIObjectPath* ref, CMPIStatus* st) {
  return TvInstanceIdPath(ref, _ClassName, _InstanceID, st);
}

// Null comes back only when no instance could be created. If the system keys cannot be read, the
// caller gets an instance that has none of the properties set below.
CMPIInstance* _makeInst_Tavix_Vireon_DHCPSettingData(const CMPIObjectPath* ref, CMPIStatus* st) {
  CMPIInstance* ci = TvInstanceOn(TvInstanceIdPath(ref, _ClassName, _InstanceID, st), st);
  if (!ci) return nullptr;
  TvSystemKeys keys;
  if (!TvReadSystemKeysOrFail("DHCPSettingData", &keys, "Could not get monitor information from database.", st))
    return ci;
  // The 32 spare bytes hold the suffix: "-IPConfigurationMode" is 20 characters, 21 with the
  // terminator, so a full-length system name is not cut.
  char configuration[sizeof keys.systemName + 32];
  snprintf(configuration, sizeof configuration, "%s-IPConfigurationMode", keys.systemName);
  TvSetChars(ci, "CreationClassName", _ClassName);
  TvSetChars(ci, "Name", keys.name);
  TvSetChars(ci, "ConfigurationName", configuration);
  TvSetChars(ci, "Status", "OK");
  TvSetUint16(ci, "AddressOrigin", 4);
  TvSetUint16(ci, "ProtocolIFType", 4096);
  TvSetChars(ci, "InstanceID", _InstanceID);
  TvSetChars(ci, "Caption", _ClassName);
  TvSetChars(ci, "Description",
             "A class derived from CIM DHCPSettingData that represents the single node container of the Display "
             "Management.");
  TvSetUint16(ci, "ChangeableType", 0);
  return ci;
}

namespace {
// Ties the class name and its one fixed InstanceID to the two builders above.
const TvRowClass kRows =
    TvUnitRows(_ClassName, _InstanceID, _makePath_Tavix_Vireon_DHCPSettingData, _makeInst_Tavix_Vireon_DHCPSettingData);
}  // namespace

TV_INSTANCE_UNIT(Tavix_Vireon_DHCPSettingData, nullptr, nullptr)
