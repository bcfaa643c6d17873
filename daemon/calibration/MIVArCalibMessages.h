// The calibration messages to the scaler: a patch shown, a preset's tables
// sent, the luminance set and the colour space switched.
#pragma once

#include "MIVArCalibration.h"

struct __LutAndMatrix;

// Shows a full-screen patch and waits up to 7 s for answer 2. -1 when the send
// fails or the answer carries status 3 or more (or the wait fails); a time-out
// or status 0 to 2 counts as shown: 0.
int DisplayPatch(UINT8 R, UINT8 G, UINT8 B);

// Sub-command 3 with the preset's number and slot, 200 ms, then its tables.
// The result is that of the tables' sending.
int SendCalDataToTesmar(ColorSpacePresets* Preset, struct __LutAndMatrix* Luts);

// Sub-command 10; -1 when the send failed, else 0 after a 1 s pause.
int SetLuminance(UINT16 Luminance);

// Sub-command 9; the send's result when it failed; then up to 7 s for answer
// 9: 0 only for an answer with status 0, else -1.
int SwitchColorSpace(UINT8 Preset);
// Sub-command 21 with 6 (the panel's native gamut): the send's result.
int SwitchToNativeCS(void);
