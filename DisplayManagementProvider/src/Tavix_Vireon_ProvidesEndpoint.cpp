// Tavix_Vireon_ProvidesEndpoint: the endpoint of the monitor's Ethernet
// interface through which the remote-management and the WS-Management
// services are reached.
#include "Tavix_Vireon_Common.h"

namespace {
const char* const kRightClasses[] = {"Tavix_Vireon_RemoteManagementService", "Tavix_Vireon_WSManagementService"};
const TvAssocSteps kUnit = {
    {
        "Tavix_Vireon_ProvidesEndpoint",         // _ClassName
        "Dependent",                             // _RefLeft
        "Antecedent",                            // _RefRight
        "Tavix_Vireon_IPProtocolEndpoint",       // _RefLeftClass
        "Tavix_Vireon_RemoteManagementService",  // _RefRightClass (first step)
        nullptr,
        _assoc_create_refs_1toN_ProvideEndpoint,
    },
    nullptr,
    kRightClasses,
    2,
    &kEnumEntryTraces,
};
}  // namespace

TV_ASSOCIATION_UNIT(Tavix_Vireon_ProvidesEndpoint)
