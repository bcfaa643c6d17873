// Tavix_Vireon_ElementCapabilities: each service and the capabilities object
// that describes it.
#include "Tavix_Vireon_Common.h"

namespace {
const TvAssocStep kSteps[] = {
    {"Tavix_Vireon_AccountManagementService", "Tavix_Vireon_AccountManagementCapabilities"},
    {"Tavix_Vireon_SoftwareInstallationService", "Tavix_Vireon_SoftwareInstallationServiceCapabilities"},
    {"Tavix_Vireon_RoleBasedAuthorizationService", "Tavix_Vireon_RoleBasedManagementCapabilities"},
};
const TvAssocUnit kUnit = {
    "Tavix_Vireon_ElementCapabilities",  // _ClassName
    "ManagedElement",                    // _RefLeft
    "Capabilities",                      // _RefRight
    kSteps[0].left,
    kSteps[0].right,
    nullptr,  // GetInstance form A
    nullptr,
    kSteps,
    3,
};
}  // namespace

TV_ASSOCIATION_UNIT_AS(Tavix_Vireon_ElementCapabilities, static)
TV_ASSOCIATION_SET_INSTANCE(Tavix_Vireon_ElementCapabilities)
