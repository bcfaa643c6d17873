// Tavix_Vireon_OrderedComponent: the IP assignment setting data and the DHCP
// and static setting data it is made of; the pair builder sets AssignedSequence.
#include "Tavix_Vireon_Common.h"

namespace {
const char* const kRightClasses[] = {"Tavix_Vireon_DHCPSettingData",
                                     "Tavix_Vireon_ExtendedStaticIPAssignmentSettingData"};
const TvAssocSteps kUnit = {
    {
        "Tavix_Vireon_OrderedComponent",         // _ClassName
        "GroupComponent",                        // _RefLeft
        "PartComponent",                         // _RefRight
        "Tavix_Vireon_IPAssignmentSettingData",  // _RefLeftClass
        "Tavix_Vireon_DHCPSettingData",          // _RefRightClass (first step)
        nullptr,
        nullptr,
    },
    nullptr,
    kRightClasses,
    2,
    &kSettingTraces,
};
}  // namespace

TV_ASSOCIATION_UNIT(Tavix_Vireon_OrderedComponent)
