// Tavix_Vireon_AssignedIdentity: each identity and the account or group it
// stands for, as the membership rules tie them.
#include "Tavix_Vireon_Common.h"

namespace {
const char* const kRightClasses[] = {"Tavix_Vireon_Account", "Tavix_Vireon_Group"};
const TvAssocSteps kUnit = {
    {
        "Tavix_Vireon_AssignedIdentity",  // _ClassName
        "IdentityInfo",                   // _RefLeft
        "ManagedElement",                 // _RefRight
        "Tavix_Vireon_Identity",          // _RefLeftClass
        kRightClasses[0],                 // _RefRightClass
        nullptr,                          // GetInstance form A
        _assoc_create_refs_1toN_Assigned_Or_Member,
        // The enumerations list the pairs the rules tie, as the traversals do.
        _assoc_create_refs_1toN_Assigned_Or_Member,
    },
    nullptr,
    kRightClasses,
    2,
    nullptr,
};
}  // namespace

TV_ASSOCIATION_UNIT_AS(Tavix_Vireon_AssignedIdentity, static)
TV_ASSOCIATION_SET_INSTANCE(Tavix_Vireon_AssignedIdentity)
