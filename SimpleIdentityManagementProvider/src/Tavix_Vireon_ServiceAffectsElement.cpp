// Tavix_Vireon_ServiceAffectsElement: each service and the elements it
// manages; this library's pair builder gives every association instance
// ElementEffects {5}.
#include "Tavix_Vireon_Common.h"

namespace {
const char* const kLeftClasses[] = {"Tavix_Vireon_AccountManagementService",
                                    "Tavix_Vireon_RoleBasedAuthorizationService",
                                    "Tavix_Vireon_SoftwareInstallationService", "Tavix_Vireon_IPConfigurationService",
                                    "Tavix_Vireon_RoleBasedAuthorizationService"};
const char* const kRightClasses[] = {"Tavix_Vireon_Identity", "Tavix_Vireon_Role", "Tavix_Vireon_SoftwareIdentity",
                                     "Tavix_Vireon_IPNetworkConnection", "Tavix_Vireon_Privilege"};
const TvAssocSteps kUnit = {
    {
        "Tavix_Vireon_ServiceAffectsElement",  // _ClassName
        "AffectingElement",                    // _RefLeft
        "AffectedElement",                     // _RefRight
        kLeftClasses[0],                       // _RefLeftClass
        kRightClasses[0],                      // _RefRightClass
        nullptr,                               // GetInstance form A
        nullptr,
    },
    kLeftClasses,
    kRightClasses,
    5,
    nullptr,
};
}  // namespace

TV_ASSOCIATION_UNIT_AS(Tavix_Vireon_ServiceAffectsElement, static)
