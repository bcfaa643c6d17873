// Tavix_Vireon_HostedService: the computer system hosts the five management
// services of the provider libraries, in this order.
#include "Tavix_Vireon_Common.h"

namespace {
const char* const kRightClasses[] = {"Tavix_Vireon_AccountManagementService",
                                     "Tavix_Vireon_RoleBasedAuthorizationService",
                                     "Tavix_Vireon_SoftwareInstallationService", "Tavix_Vireon_RemoteManagementService",
                                     "Tavix_Vireon_WSManagementService"};
const TvAssocSteps kUnit = {
    {
        "Tavix_Vireon_HostedService",  // _ClassName
        "Antecedent",                  // _RefLeft
        "Dependent",                   // _RefRight
        "Linux_ComputerSystem",        // _RefLeftClass
        kRightClasses[0],              // _RefRightClass
        nullptr,                       // GetInstance form A
        nullptr,
    },
    nullptr,
    kRightClasses,
    5,
    &kHostedServiceTraces,
};
}  // namespace

TV_ASSOCIATION_UNIT_AS(Tavix_Vireon_HostedService, static)
TV_ASSOCIATION_SET_INSTANCE(Tavix_Vireon_HostedService)
