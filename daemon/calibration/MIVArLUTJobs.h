// The LUT upload and download jobs. An upload takes a pre-LUT, a post-LUT and
// a matrix per preset (text files of the stick's BrevikCal entries, the web
// application's upload folder, or the tables the USB device link filled),
// compresses them and sends them to the scaler with the preset's record. A
// download asks the scaler for a preset's tables, takes them packet by packet
// on the receiver thread, acknowledges each and writes them out as text files.
// The job thread's caller (the calibration entry) shows the OSD of a failure.
// What both jobs share is here; each job is declared beside its module
// (MIVArLUTUpload.h, MIVArLUTDownload.h).
#pragma once

#include <cstdint>

#include "MIVArLUTHandler.h"
#include "MIVArTypes.h"

// Raw upload set: pre-LUT red, green, blue, then post-LUT red, green, blue.
constexpr int RAW_LUT_TABLES = 2 * LUT_COLORS;

// The scaler's colour-space parameter report (group report message, group 12).
constexpr UINT8 COLORSPACE_GROUP_REPORT = 12;

// Bounds of the waits of an upload and a download.
constexpr int LUT_JOB_OSD_WAIT_S = 40;           // the stick job's question
constexpr int LUT_UPLOAD_REPORT_WAIT_S = 5;      // the preset's colour-space report
constexpr int LUT_UPLOAD_STORE_PAUSE_MS = 1000;  // after the preset record
constexpr int LUT_JOB_STEP_PAUSE_MS = 1;
// The preset-details request is sent at most this often (5 s each) before the
// download gives up.
constexpr int LUT_DOWNLOAD_DETAILS_TRIES = 6;
// Waits of 5 s in a row without a packet before the download gives up; each
// is acknowledged with 0 so the scaler sends its packet again.
constexpr int LUT_DOWNLOAD_QUIET_WAITS = 6;
// Packets of one preset: far more than any cut of its tables needs (a set of
// 32-byte pieces is about 240); a scaler that sends without end is stopped.
constexpr int LUT_DOWNLOAD_MAX_PACKETS = 4096;

// Colour bits of a packet header: 0 red ("color red "), 0x10 green, 0x20 blue;
// 0 for any other colour.
uint8_t ColorHeader(int Colour);

// The active preset (register 1 of group 0) from the settings database; -1 when
// it cannot be read or is no preset.
int ReadActivePreset(void);
// The start of an upload or a download: a stick job asks StickQuestion (an
// answer other than 0: IGNORE); a job of the web or the USB device link gets
// one entry, the active preset with its stored name, slot 1 (-1 when the
// active preset cannot be read).
int StartLutJob(UINT8 StickQuestion);
