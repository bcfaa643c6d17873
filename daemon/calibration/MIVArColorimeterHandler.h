// The instrument handlers: one driver per instrument the monitor accepts
// (i1Display3, CA-310, PhotoResearch, Klein K-10-A) and the dispatcher that
// routes open, measure and close to the one USB detection found
// (CalibrationDevice). Every driver returns 0 on success and -1 on failure and
// delivers CIE XYZ averaged over Average readings. The i1Display3 driver and
// the dispatcher are declared here; the CA-310, PhotoResearch and Klein drivers
// and the serial port beside their modules (MIVArCA310Handler.h,
// MIVArPRHandler.h, MIVArKleinHandler.h, MIVArSerialPort.h).
#pragma once

#include <cstddef>

#include "MIVArCalibration.h"
#include "MIVArTypes.h"

// ---- Dispatch on CalibrationDevice (-1 for INVALID_DEVICE or any other value) ----
int InitCalibrationDevice(void);
int MeasureColorPatchs(XYZ* pXYZ, int Average);
int CloseCalibrationDevice(void);

// ---- i1Display3, through libcolorprobe's flat API ----
int InitI1d3Device(void);
int MeasureColorPatchsI1d3(XYZ* pXYZ, int Average);
// Where the instrument's display data files and their mapping file lie.
constexpr const char* I1D3_SUPPORT_FOLDER = "/home/divudazorivEdo/CalibrationSupportFiles/";
constexpr int I1D3_GENERIC_DISPLAY_TYPE = 18;

// ---- The serial port the CA-310 and the PhotoResearch share ----
constexpr int SERIAL_PORT_CANDIDATES = 10;
constexpr size_t SERIAL_REPLY_SIZE = 50;  // the reply buffer, terminator included
// CA-310: set-up answers are polled every 500 ms, measurement replies every
// 100 ms, each at most 21 times; a measurement reply is complete beyond 25 bytes.
constexpr int CA310_READ_ATTEMPTS = 21;
constexpr int CA310_SETUP_POLL_MS = 500;
constexpr int CA310_MES_POLL_MS = 100;
constexpr size_t CA310_MES_MIN_LENGTH = 25;
constexpr int CA310_SETUP_WAIT_MS = 1000;
constexpr int CA310_CLOSE_WAIT_MS = 10;
// PhotoResearch: a reading takes 5 s; its reply is polled every 5 s, at most
// PR_READ_ATTEMPTS times, and is complete beyond 38 bytes.
constexpr int PR_MEASURE_WAIT_MS = 5000;
constexpr int PR_POLL_MS = 5000;
constexpr int PR_READ_ATTEMPTS = 24;
constexpr size_t PR_MES_MIN_LENGTH = 38;
constexpr int PR_LETTER_PAUSE_MS = 1000;
constexpr size_t PR_VALUE_TEXT = 10;  // one value field, terminator included

// The mean of Count readings into Out; -1 when any component is not finite.
int AverageReadings(const XYZ* Readings, int Count, XYZ* Out);
