// The USB jobs: the firmware and calibration job threads the engine starts.
#pragma once

#include "MIVArUSBDetect.h"

// Job thread bodies the engine starts; each gets its own copy of the request.
int FirmwareHandler(ProcessData data);
int CalibrationHandler(ProcessData data);

int FirmwareUpgrade(ProcessData data);

int StartCalibration(ProcessData data);

// The engine's start of a calibration job: the job slot and the engine state
// are taken here, on the caller's thread, and the job runs on its own. False
// (nothing started) when either is held.
bool StartCalibrationJob(ProcessData data);

// The running firmware job is asked to stop: by a removal of its stick during
// validation and by the engine once the update is finished. The job's body
// checks it at its waits; the job thread then only gives back the job slot.
void CancelFirmwareHandler(void);

bool FirmwareJobStopRequested(void);

// Clears a stop request left from an earlier job (each job at its start).
void ResetFirmwareJobStop(void);

// Sleeps d (scaled) or until the firmware job is asked to stop; true when asked.
bool FirmwareJobWait(std::chrono::microseconds d);
