// Tavix_Vireon_HostedAccessPoint: the object manager's computer system hosts
// the IP network connection.
#include "Tavix_Vireon_Common.h"

namespace {
const TvAssocSteps kUnit = {
    {
        "Tavix_Vireon_HostedAccessPoint",    // _ClassName
        "Antecedent",                        // _RefLeft
        "Dependent",                         // _RefRight
        "Linux_ComputerSystem",              // _RefLeftClass
        "Tavix_Vireon_IPNetworkConnection",  // _RefRightClass
        nullptr,
        nullptr,
    },
    nullptr,
    nullptr,
    1,
    &kServiceTraces,
};
}  // namespace

TV_ASSOCIATION_UNIT(Tavix_Vireon_HostedAccessPoint)
