// The serial port the CA-310 and the PhotoResearch share: opening, writing,
// the reply readers and closing (SERIAL_* and the instruments' timings:
// MIVArColorimeterHandler.h).
#pragma once

#include <cstddef>

#include "MIVArColorimeterHandler.h"

// Opens the first existing node of the family; -1 when none opens.
int SetupDevice(void);
int SetupDevicePR(void);
// Writes the text whole: its length, or 0 when no port is open or the write fell short.
int WriteToDevice(const char* Text);
// The CA-310's set-up answer and measurement reply readers, the PhotoResearch's
// reply reader. Each returns the byte count of its last read; 0 when no port is
// open; -1 when the port hung up (unplugged) or, for the two measurement
// readers, when no complete reply arrived.
int ReadMessage(void);
int ReadMessage_MES(void);
int ReadMessage_MESPR(void);
// Drops what has arrived unasked (a late answer to an earlier request).
void FlushSerialInput(void);
// Reads once what has arrived, at most Max bytes, into the reply buffer: the
// byte count (0 none or no port open, -1 hung up).
int ReadArrivedReply(size_t Max);
// The reply collected by the last read, as text.
const char* SerialReply(void);
// Closes the port (a no-op when none is open).
void CloseSerialPort(void);
