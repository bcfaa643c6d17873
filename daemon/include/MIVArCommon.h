// The daemon's common declarations: requesters and the register model.
#pragma once

#include "MIVArTypes.h"

#include "MIVArRegisterModel.h"
