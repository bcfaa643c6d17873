// Tavix_Vireon_OwningCollectionElement: the computer system owns each role,
// then each user group.
#include "Tavix_Vireon_Common.h"

namespace {
const TvAssocStep kSteps[] = {
    {"Linux_ComputerSystem", "Tavix_Vireon_Role"},
    {"Linux_ComputerSystem", "Tavix_Vireon_Group"},
};
const TvAssocUnit kUnit = {
    "Tavix_Vireon_OwningCollectionElement",  // _ClassName
    "OwningElement",                         // _RefLeft
    "OwnedElement",                          // _RefRight
    kSteps[0].left,
    kSteps[0].right,
    nullptr,  // GetInstance form A
    nullptr,
    kSteps,
    2,
};
}  // namespace

TV_ASSOCIATION_UNIT_AS(Tavix_Vireon_OwningCollectionElement, static)
