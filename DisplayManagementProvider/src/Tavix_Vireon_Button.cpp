// Tavix_Vireon_Button: the monitor and its buttons, the four function buttons
// first and the bezel button second.
#include "Tavix_Vireon_Common.h"

namespace {
const char* const kRightClasses[] = {"Tavix_Vireon_FunctionButton", "Tavix_Vireon_BezelButton"};
const TvAssocSteps kUnit = {
    {
        "Tavix_Vireon_Button",          // _ClassName
        "Antecedent",                   // _RefLeft
        "Dependent",                    // _RefRight
        "Tavix_Vireon_Monitor",         // _RefLeftClass
        "Tavix_Vireon_FunctionButton",  // _RefRightClass (first step)
        nullptr,
        nullptr,
    },
    nullptr,
    kRightClasses,
    2,
    &kEnumEntryTraces,
};
}  // namespace

TV_ASSOCIATION_UNIT(Tavix_Vireon_Button)
TV_ASSOCIATION_SET_INSTANCE(Tavix_Vireon_Button)
