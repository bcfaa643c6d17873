// Tavix_Vireon_ElementCapabilities: each service and the capabilities object
// that describes it.
#include "Tavix_Vireon_Common.h"

namespace {
// Describes the association as data, from which the macros at the end produce the provider. The
// two class lists stand in matching order, with each service at the index of its capabilities:
// index 0 holds the account service on one side and the account capabilities on the other. A new
// pair therefore needs an entry at the same place in both.
const char* const kLeftClasses[] = {"Tavix_Vireon_AccountManagementService", "Tavix_Vireon_SoftwareInstallationService",
                                    "Tavix_Vireon_RoleBasedAuthorizationService"};
const char* const kRightClasses[] = {"Tavix_Vireon_AccountManagementCapabilities",
                                     "Tavix_Vireon_SoftwareInstallationServiceCapabilities",
                                     "Tavix_Vireon_RoleBasedManagementCapabilities"};
// The count 3 must equal the length of both lists.
const TvAssocSteps kUnit = {
    {
        "Tavix_Vireon_ElementCapabilities",  // _ClassName
        "ManagedElement",                    // _RefLeft
        "Capabilities",                      // _RefRight
        kLeftClasses[0],                     // _RefLeftClass
        kRightClasses[0],                    // _RefRightClass
        nullptr,                             // GetInstance form A
        nullptr,
    },
    kLeftClasses,
    kRightClasses,
    3,
    &kElementCapabilitiesTraces,
};
}  // namespace

TV_ASSOCIATION_UNIT_AS(Tavix_Vireon_ElementCapabilities, static)
TV_ASSOCIATION_SET_INSTANCE(Tavix_Vireon_ElementCapabilities)
