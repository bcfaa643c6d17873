// Tavix_Vireon_ImageAdjustmentModel: the image adjustment and the monitor it shapes.
#include "Tavix_Vireon_Common.h"

namespace {
const TvAssocUnit kUnit = {
    "Tavix_Vireon_ImageAdjustmentModel",  // _ClassName
    "ImageAdjustment",                    // _RefLeft
    "Monitor",                            // _RefRight
    "Tavix_Vireon_ImageAdjustment",       // _RefLeftClass
    "Tavix_Vireon_Monitor",               // _RefRightClass
    nullptr,
    nullptr,
};
}  // namespace

TV_ASSOCIATION_UNIT(Tavix_Vireon_ImageAdjustmentModel)
TV_ASSOCIATION_SET_INSTANCE(Tavix_Vireon_ImageAdjustmentModel)
