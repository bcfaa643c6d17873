// Tavix_Vireon_ServiceAffectsElement: each service and the elements it
// manages; this library's pair builder gives every association instance
// ElementEffects {5}.
#include "Tavix_Vireon_Common.h"

namespace {
const TvAssocStep kSteps[] = {
    {"Tavix_Vireon_AccountManagementService", "Tavix_Vireon_Identity"},
    {"Tavix_Vireon_RoleBasedAuthorizationService", "Tavix_Vireon_Role"},
    {"Tavix_Vireon_SoftwareInstallationService", "Tavix_Vireon_SoftwareIdentity"},
    {"Tavix_Vireon_IPConfigurationService", "Tavix_Vireon_IPNetworkConnection"},
    {"Tavix_Vireon_RoleBasedAuthorizationService", "Tavix_Vireon_Privilege"},
};
const TvAssocUnit kUnit = {
    "Tavix_Vireon_ServiceAffectsElement",  // _ClassName
    "AffectingElement",                    // _RefLeft
    "AffectedElement",                     // _RefRight
    kSteps[0].left,
    kSteps[0].right,
    nullptr,  // GetInstance form A
    nullptr,
    kSteps,
    5,
};
}  // namespace

TV_ASSOCIATION_UNIT_AS(Tavix_Vireon_ServiceAffectsElement, static)
