// Rooted paths: every fixed path of every deliverable goes through RootedPath().
// On the monitor MIVAR_ROOT is unset and paths stand as they are; on a PC the
// root folder is put in front, so several simulated monitors can live side by side.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The value of MIVAR_ROOT ("" when unset or empty); a change of the variable
// is followed, and a reference handed out for an earlier root stays valid.
const std::string& Root();

// True when MIVAR_ROOT is set and not empty.
bool IsRooted();

// "/dev/i2c-1" -> "$MIVAR_ROOT/dev/i2c-1"; unchanged when not rooted.
std::string RootedPath(std::string_view fixedPath);

// Tests only: re-read MIVAR_ROOT and MIVAR_TIME_SCALE from the environment now.
void ReloadEnvironment();

}  // namespace platform
