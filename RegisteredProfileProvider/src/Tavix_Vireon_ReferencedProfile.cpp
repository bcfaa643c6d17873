// Tavix_Vireon_ReferencedProfile: profile to profile; each profile is tied to
// itself only.
#include "Tavix_Vireon_Common.h"

namespace {
const TvAssocUnit kUnit = {
    "Tavix_Vireon_ReferencedProfile",  // _ClassName
    "Antecedent",                      // _RefLeft
    "Dependent",                       // _RefRight
    "Tavix_Vireon_RegisteredProfile",  // _RefLeftClass
    "Tavix_Vireon_RegisteredProfile",  // _RefRightClass
    nullptr,                           // GetInstance form A
    nullptr,
};
}  // namespace

TV_ASSOCIATION_UNIT_AS(Tavix_Vireon_ReferencedProfile, static)
