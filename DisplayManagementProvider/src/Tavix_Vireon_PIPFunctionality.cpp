// Tavix_Vireon_PIPFunctionality: the picture-in-picture function and the monitor it belongs to.
#include "Tavix_Vireon_Common.h"

namespace {
const TvAssocUnit kUnit = {
    "Tavix_Vireon_PIPFunctionality",  // _ClassName
    "PictureInPicture",               // _RefLeft
    "Monitor",                        // _RefRight
    "Tavix_Vireon_PictureInPicture",  // _RefLeftClass
    "Tavix_Vireon_Monitor",           // _RefRightClass
    "Failed to create Instance.",
    nullptr,
};
}  // namespace

TV_ASSOCIATION_UNIT(Tavix_Vireon_PIPFunctionality)
TV_ASSOCIATION_SET_INSTANCE(Tavix_Vireon_PIPFunctionality)
