// The bus to the scaler: opening and closing it, and reads and writes of
// whole transfers.
#pragma once

#include "TesmarGprobeCmd.h"

// Opens the bus and selects the scaler. SUCCESS, ERROR_I2C_OPEN or ERROR_I2C_IOCTL.
// Called again (a reopen), it closes the old descriptor first.
int TesmarCommInit(void);

// Closes the bus if open. Always 0. The lock stays usable.
int TesmarCommExit(void);

// One locked read / write of exactly len bytes. 0 or -1.
int TesmarI2CRead(UINT8* buffer, int len);

int TesmarI2CWrite(const UINT8* buffer, int len);

// Internal transfers for code that already holds gmI2CMutex (a command exchange,
// or a later module that must keep a write and its read together). Same results
// and log lines as the locked ones. Never call them without the lock.
int TesmarI2CReadUnlocked(UINT8* buffer, int len);

int TesmarI2CWriteUnlocked(const UINT8* buffer, int len);
