// Tavix_Vireon_AssignedIdentity: each identity and the account or group it
// stands for, as the membership rules tie them.
#include "Tavix_Vireon_Common.h"

namespace {
const TvAssocStep kSteps[] = {
    {"Tavix_Vireon_Identity", "Tavix_Vireon_Account"},
    {"Tavix_Vireon_Identity", "Tavix_Vireon_Group"},
};
const TvAssocUnit kUnit = {
    "Tavix_Vireon_AssignedIdentity",  // _ClassName
    "IdentityInfo",                   // _RefLeft
    "ManagedElement",                 // _RefRight
    kSteps[0].left,
    kSteps[0].right,
    nullptr,  // GetInstance form A
    _assoc_create_refs_1toN_Assigned_Or_Member,
    kSteps,
    2,
    // The enumerations list the pairs the rules tie, as the traversals do.
    _assoc_create_refs_1toN_Assigned_Or_Member,
};
}  // namespace

TV_ASSOCIATION_UNIT_AS(Tavix_Vireon_AssignedIdentity, static)
TV_ASSOCIATION_SET_INSTANCE(Tavix_Vireon_AssignedIdentity)
