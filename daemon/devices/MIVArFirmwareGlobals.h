// The firmware folder's name, shared by the firmware jobs.
#pragma once

#include "MIVArFirmwareUpdate.h"

// Replaces the package name (empty: none found). A name that does not fit
// clears it and gives false.
bool SetFirmwareFolderName(std::string_view Name);

std::string FirmwareFolderName(void);
