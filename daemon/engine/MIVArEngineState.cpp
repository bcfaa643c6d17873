// The engine state: whether a job runs and whom to answer.
#include "MIVArEngine.h"

MivarState sMivarState = {0, 0, 0, {0}};
