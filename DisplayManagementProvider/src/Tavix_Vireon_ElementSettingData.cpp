// Tavix_Vireon_ElementSettingData: the IP network connection and its three
// kinds of IP setting data; the pair builder sets IsCurrent by the IP
// configuration mode, and IsNext.
#include "Tavix_Vireon_Common.h"

namespace {
const char* const kRightClasses[] = {"Tavix_Vireon_IPAssignmentSettingData", "Tavix_Vireon_DHCPSettingData",
                                     "Tavix_Vireon_ExtendedStaticIPAssignmentSettingData"};
const TvAssocSteps kUnit = {
    {
        "Tavix_Vireon_ElementSettingData",       // _ClassName
        "ManagedElement",                        // _RefLeft
        "SettingData",                           // _RefRight
        "Tavix_Vireon_IPNetworkConnection",      // _RefLeftClass
        "Tavix_Vireon_IPAssignmentSettingData",  // _RefRightClass (first step)
        nullptr,
        nullptr,
    },
    nullptr,
    kRightClasses,
    3,
    &kSettingTraces,
};
}  // namespace

TV_ASSOCIATION_UNIT(Tavix_Vireon_ElementSettingData)
