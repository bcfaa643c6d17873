// Tavix_Vireon_SystemDevice: the object manager's computer system contains the monitor.
#include "Tavix_Vireon_Common.h"

namespace {
const TvAssocUnit kUnit = {
    "Tavix_Vireon_SystemDevice",  // _ClassName
    "GroupComponent",             // _RefLeft
    "PartComponent",              // _RefRight
    "Linux_ComputerSystem",       // _RefLeftClass
    "Tavix_Vireon_Monitor",       // _RefRightClass
    "Couldn't build instance",
    nullptr,
};
}  // namespace

TV_ASSOCIATION_UNIT(Tavix_Vireon_SystemDevice)
