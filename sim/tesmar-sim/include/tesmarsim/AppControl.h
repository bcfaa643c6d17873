// Control verbs of the scaler application (docs/tesmar-sim.md, "Application
// verbs"): menu changes, scaler messages, faults, OSD and reply scripts, state
// dumps, the panel's measurement.
#pragma once

#include "tesmarsim/ControlServer.h"
#include "tesmarsim/TesmarApp.h"

namespace tesmarsim {

void AddApplicationCommands(ControlServer& control, TesmarApp& app);

}  // namespace tesmarsim
