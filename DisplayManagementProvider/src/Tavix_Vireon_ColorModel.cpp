// Tavix_Vireon_ColorModel: each colour space and the monitor that offers it.
#include "Tavix_Vireon_Common.h"

namespace {
const TvAssocUnit kUnit = {
    "Tavix_Vireon_ColorModel",  // _ClassName
    "ColorSpace",               // _RefLeft
    "Monitor",                  // _RefRight
    "Tavix_Vireon_ColorSpace",  // _RefLeftClass
    "Tavix_Vireon_Monitor",     // _RefRightClass
    nullptr,
    nullptr,
};
}  // namespace

TV_ASSOCIATION_UNIT(Tavix_Vireon_ColorModel)
TV_ASSOCIATION_SET_INSTANCE(Tavix_Vireon_ColorModel)
