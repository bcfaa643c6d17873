// The engine's own threads: the 15-minute clock.
#pragma once

#include "MIVArEngineRecords.h"

// Starts the 15-minute clock thread once (later calls do nothing).
void StartSetDate15MinThread(void);
