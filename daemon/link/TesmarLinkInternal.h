// Bus handling shared by the two halves of the scaler link (the bus module and
// the command exchange). Both run with gmI2CMutex held by the caller.
#pragma once

#include "MIVArTypes.h"

// Closes the bus, pauses, opens it again and selects the scaler: the reopen of a
// command exchange. SUCCESS, ERROR_I2C_OPEN or ERROR_I2C_IOCTL.
int TesmarCommReopenUnlocked(void);

// True while the link is meant to be open (TesmarCommInit called, TesmarCommExit
// not since): a descriptor lost to a failed reopen is then opened again by the
// next exchange, so the bus stays usable after any failure.
bool TesmarCommWantedUnlocked(void);

// One transfer of exactly len bytes on the open bus, without a log line: the
// command exchange reports its failures in its own words.
bool TesmarBusReadUnlocked(UINT8* buffer, int len);
bool TesmarBusWriteUnlocked(const UINT8* buffer, int len);
