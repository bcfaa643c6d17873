// Tavix_Vireon_HostedService: the computer system hosts the five management
// services of the provider libraries, in this order.
#include "Tavix_Vireon_Common.h"

namespace {
const TvAssocStep kSteps[] = {
    {"Linux_ComputerSystem", "Tavix_Vireon_AccountManagementService"},
    {"Linux_ComputerSystem", "Tavix_Vireon_RoleBasedAuthorizationService"},
    {"Linux_ComputerSystem", "Tavix_Vireon_SoftwareInstallationService"},
    {"Linux_ComputerSystem", "Tavix_Vireon_RemoteManagementService"},
    {"Linux_ComputerSystem", "Tavix_Vireon_WSManagementService"},
};
const TvAssocUnit kUnit = {
    "Tavix_Vireon_HostedService",  // _ClassName
    "Antecedent",                  // _RefLeft
    "Dependent",                   // _RefRight
    kSteps[0].left,
    kSteps[0].right,
    nullptr,  // GetInstance form A
    nullptr,
    kSteps,
    5,
};
}  // namespace

TV_ASSOCIATION_UNIT_AS(Tavix_Vireon_HostedService, static)
TV_ASSOCIATION_SET_INSTANCE(Tavix_Vireon_HostedService)
