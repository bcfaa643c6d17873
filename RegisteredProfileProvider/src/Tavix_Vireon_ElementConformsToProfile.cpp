// Tavix_Vireon_ElementConformsToProfile: each registered profile and the
// central object that conforms to it.
#include "Tavix_Vireon_Common.h"

namespace {
const char* const kRightClasses[] = {"Tavix_Vireon_Monitor", "Tavix_Vireon_SoftwareInstallationService",
                                     "Tavix_Vireon_AccountManagementService",
                                     "Tavix_Vireon_RoleBasedAuthorizationService", "Linux_ComputerSystem"};
const TvAssocSteps kUnit = {
    {
        "Tavix_Vireon_ElementConformsToProfile",  // _ClassName
        "ConformantStandard",                     // _RefLeft
        "ManagedElement",                         // _RefRight
        "Tavix_Vireon_RegisteredProfile",         // _RefLeftClass
        kRightClasses[0],                         // _RefRightClass
        "Couldn't build instance",                // GetInstance form B
        nullptr,
    },
    nullptr,
    kRightClasses,
    5,
    nullptr,
};
}  // namespace

TV_ASSOCIATION_UNIT_AS(Tavix_Vireon_ElementConformsToProfile, static)
