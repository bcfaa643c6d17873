// Tavix_Vireon_InputSource: each video input and the monitor it feeds.
#include "Tavix_Vireon_Common.h"

namespace {
const TvAssocUnit kUnit = {
    "Tavix_Vireon_InputSource",  // _ClassName
    "VideoInput",                // _RefLeft
    "Monitor",                   // _RefRight
    "Tavix_Vireon_VideoInput",   // _RefLeftClass
    "Tavix_Vireon_Monitor",      // _RefRightClass
    nullptr,
    nullptr,
};
}  // namespace

TV_ASSOCIATION_UNIT(Tavix_Vireon_InputSource)
TV_ASSOCIATION_SET_INSTANCE(Tavix_Vireon_InputSource)
