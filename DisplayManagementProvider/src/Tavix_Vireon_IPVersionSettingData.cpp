// Tavix_Vireon_IPVersionSettingData: an IP-version setting without properties.
#include "Tavix_Vireon_Common.h"
#include "Tavix_Vireon_Instance.h"

namespace {

const char* const _ClassName = "Tavix_Vireon_IPVersionSettingData";
const char* const _InstanceID = "Tavix:Vireon_IPVersionSettingData";

}  // namespace

CMPIObjectPath* _makePath_Tavix_Vireon_IPVersionSettingData(const CMPIObjectPath* ref, CMPIStatus* st) {
  return TvInstanceIdPath(ref, _ClassName, _InstanceID, st);
}

CMPIInstance* _makeInst_Tavix_Vireon_IPVersionSettingData(const CMPIObjectPath* ref, CMPIStatus* st) {
  return TvInstanceOn(TvInstanceIdPath(ref, _ClassName, _InstanceID, st), st);
}

namespace {
const TvRowClass kRows = TvUnitRows(_ClassName, _InstanceID, _makePath_Tavix_Vireon_IPVersionSettingData,
                                    _makeInst_Tavix_Vireon_IPVersionSettingData);
}  // namespace

TV_INSTANCE_UNIT(Tavix_Vireon_IPVersionSettingData, nullptr, nullptr)
