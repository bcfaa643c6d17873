// Tavix_Vireon_OnScreenDisplay: the on-screen menu and messages and the monitor that shows them.
#include "Tavix_Vireon_Common.h"

namespace {
const TvAssocUnit kUnit = {
    "Tavix_Vireon_OnScreenDisplay",     // _ClassName
    "OSDMenuAndMessages",               // _RefLeft
    "Monitor",                          // _RefRight
    "Tavix_Vireon_OSDMenuAndMessages",  // _RefLeftClass
    "Tavix_Vireon_Monitor",             // _RefRightClass
    nullptr,
    nullptr,
};
}  // namespace

TV_ASSOCIATION_UNIT(Tavix_Vireon_OnScreenDisplay)
TV_ASSOCIATION_SET_INSTANCE(Tavix_Vireon_OnScreenDisplay)
