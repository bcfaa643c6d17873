// Tavix_Vireon_Management: the display management switches and the monitor they govern.
#include "Tavix_Vireon_Common.h"

namespace {
const TvAssocUnit kUnit = {
    "Tavix_Vireon_Management",         // _ClassName
    "DisplayManagement",               // _RefLeft
    "Monitor",                         // _RefRight
    "Tavix_Vireon_DisplayManagement",  // _RefLeftClass
    "Tavix_Vireon_Monitor",            // _RefRightClass
    nullptr,
    nullptr,
};
}  // namespace

TV_ASSOCIATION_UNIT(Tavix_Vireon_Management)
TV_ASSOCIATION_SET_INSTANCE(Tavix_Vireon_Management)
