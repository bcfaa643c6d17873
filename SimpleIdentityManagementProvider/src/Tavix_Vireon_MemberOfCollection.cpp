// Tavix_Vireon_MemberOfCollection: groups with their member identities, roles
// with their group identities and privileges, as the membership rules tie them.
#include "Tavix_Vireon_Common.h"

namespace {
const char* const kLeftClasses[] = {"Tavix_Vireon_Group", "Tavix_Vireon_Role", "Tavix_Vireon_Role"};
const char* const kRightClasses[] = {"Tavix_Vireon_Identity", "Tavix_Vireon_Identity", "Tavix_Vireon_Privilege"};
const TvAssocSteps kUnit = {
    {
        "Tavix_Vireon_MemberOfCollection",  // _ClassName
        "Collection",                       // _RefLeft
        "Member",                           // _RefRight
        kLeftClasses[0],                    // _RefLeftClass
        kRightClasses[0],                   // _RefRightClass
        nullptr,                            // GetInstance form A
        _assoc_create_refs_1toN_Assigned_Or_Member,
        // The enumerations list the pairs the rules tie, as the traversals do.
        _assoc_create_refs_1toN_Assigned_Or_Member,
    },
    kLeftClasses,
    kRightClasses,
    3,
    nullptr,
};
}  // namespace

TV_ASSOCIATION_UNIT_AS(Tavix_Vireon_MemberOfCollection, static)
TV_ASSOCIATION_SET_INSTANCE(Tavix_Vireon_MemberOfCollection)
