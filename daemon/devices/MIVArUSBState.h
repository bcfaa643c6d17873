// The USB state: which stick a job holds, the port and removal records.
#pragma once

#include "MIVArUSBDetect.h"

// The stick a job or a handling used (sUsbStatus) becomes the inactive one,
// unless it is no stick or was removed meanwhile (then its bus is -1 there);
// sUsbStatus names no stick afterwards.
void ReleaseJobStick(void);

// Removals handled for a bus so far (a handling notes it when it starts).
unsigned UsbRemovals(int BusNumber);

// A stick seen but not handled (the engine busy, another stick in use)
// becomes the inactive one while it is still plugged in: false (nothing set)
// when a removal of its bus was handled since the count `Removals` was noted.
bool SetInActiveStick(int BusNumber, unsigned Removals);

// The removal's part of the above, with gmUsbStatusLock held: counts the
// removal and clears InActiveBus when it names the bus.
void NoteUsbRemoval(int BusNumber);

// True while a job uses a stick (under gmUsbStatusLock).
bool MivarUsbStickInUse(void);

// Marks the stick free (a forced sleep abandons its job).
void MivarUsbMarkStickFree(void);

int UsbInUse(void);

void SetUsbPortInfo(int BusNumber, int DeviceType);

void SetUsbStatus(int BusNumber, int InUse);
