// Tavix_Vireon_OwningCollectionElement: the computer system owns each role,
// then each user group.
#include "Tavix_Vireon_Common.h"

namespace {
const char* const kRightClasses[] = {"Tavix_Vireon_Role", "Tavix_Vireon_Group"};
const TvAssocSteps kUnit = {
    {
        "Tavix_Vireon_OwningCollectionElement",  // _ClassName
        "OwningElement",                         // _RefLeft
        "OwnedElement",                          // _RefRight
        "Linux_ComputerSystem",                  // _RefLeftClass
        kRightClasses[0],                        // _RefRightClass
        nullptr,                                 // GetInstance form A
        nullptr,
    },
    nullptr,
    kRightClasses,
    2,
    &kRoleAssocTraces,
};
}  // namespace

TV_ASSOCIATION_UNIT_AS(Tavix_Vireon_OwningCollectionElement, static)
