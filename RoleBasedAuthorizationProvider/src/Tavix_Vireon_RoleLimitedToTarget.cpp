// Tavix_Vireon_RoleLimitedToTarget: each role is limited to the computer system.
#include "Tavix_Vireon_Common.h"

namespace {
const TvAssocSteps kUnit = {
    {
        "Tavix_Vireon_RoleLimitedToTarget",  // _ClassName
        "DefiningRole",                      // _RefLeft
        "TargetElement",                     // _RefRight
        "Tavix_Vireon_Role",                 // _RefLeftClass
        "Linux_ComputerSystem",              // _RefRightClass
        nullptr,                             // GetInstance form A
        nullptr,
    },
    nullptr,
    nullptr,
    1,
    &kRoleAssocTraces,
};
}  // namespace

TV_ASSOCIATION_UNIT_AS(Tavix_Vireon_RoleLimitedToTarget, static)
