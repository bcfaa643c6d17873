// libcmpiProfileRegistry's common unit: the frame and the profile table.
#pragma once

#include "Tavix_Vireon_Frame.h"
#include "Tavix_Vireon_RegisteredUtil.h"

// The row of the table whose InstanceId equals id exactly (case counts), or -1.
int TvRegisteredProfileRow(const char* id);
