// Tavix_Vireon_AccountOnSystem: the computer system holds each user account.
#include "Tavix_Vireon_Common.h"

namespace {
const TvAssocSteps kUnit = {
    {
        "Tavix_Vireon_AccountOnSystem",  // _ClassName
        "GroupComponent",                // _RefLeft
        "PartComponent",                 // _RefRight
        "Linux_ComputerSystem",          // _RefLeftClass
        "Tavix_Vireon_Account",          // _RefRightClass
        nullptr,                         // GetInstance form A
        nullptr,
    },
    nullptr,
    nullptr,
    1,
    &kNoTraces,
};
}  // namespace

TV_ASSOCIATION_UNIT_AS(Tavix_Vireon_AccountOnSystem, static)
