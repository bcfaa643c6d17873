// Tavix_Vireon_SAPSAPDependency: the endpoint of the monitor's Ethernet
// interface depends on the IP network connection.
#include "Tavix_Vireon_Common.h"

namespace {
const TvAssocSteps kUnit = {
    {
        "Tavix_Vireon_SAPSAPDependency",     // _ClassName
        "Antecedent",                        // _RefLeft
        "Dependent",                         // _RefRight
        "Tavix_Vireon_IPNetworkConnection",  // _RefLeftClass
        "Tavix_Vireon_IPProtocolEndpoint",   // _RefRightClass
        nullptr,
        _assoc_create_refs_1toN_ProvideEndpoint,
    },
    nullptr,
    nullptr,
    1,
    &kServiceTraces,
};
}  // namespace

TV_ASSOCIATION_UNIT(Tavix_Vireon_SAPSAPDependency)
