// Tavix_Vireon_TestPattern: the test-pattern generator and the monitor it draws on.
#include "Tavix_Vireon_Common.h"

namespace {
const TvAssocUnit kUnit = {
    "Tavix_Vireon_TestPattern",           // _ClassName
    "TestPatternGenerator",               // _RefLeft
    "Monitor",                            // _RefRight
    "Tavix_Vireon_TestPatternGenerator",  // _RefLeftClass
    "Tavix_Vireon_Monitor",               // _RefRightClass
    "Failed to create Instance.",
    nullptr,
};
}  // namespace

TV_ASSOCIATION_UNIT(Tavix_Vireon_TestPattern)
