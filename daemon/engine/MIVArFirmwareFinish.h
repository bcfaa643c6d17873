// The engine's finish of a validated firmware update: the management
// processor's bank, the version texts for the scaler, and the hand-off of the
// scaler image to the outside flashing program through a FIFO.
#pragma once

#include <cstddef>
#include <cstdint>

#include "MIVArEngineRecords.h"
#include "MIVArFirmwareUpdate.h"
#include "MIVArTypes.h"

#define MIVAR_FLASHER_FIFO "/tmp/pipe"
#define MIVAR_TESMAR_IMAGE "TesmarRd3_RC0.bin"
// Only the daemon's user may write the FIFO; the flasher reads it.
constexpr unsigned MIVAR_FLASHER_FIFO_MODE = 0644;
constexpr size_t MIVAR_PIPE_PATH_LEN = 256;

// The record the scaler-flashing program reads from the FIFO (329 bytes,
// packed, little-endian).
typedef struct __PipeData {
  INT32 Source;                    // the engine's State during the update
  char Path[MIVAR_PIPE_PATH_LEN];  // package folder + "TesmarRd3_RC0.bin", zero-filled
  UINT8 MivarBank;                 // the bank to boot once the scaler is flashed
  OstrelVersion sVersion;          // the package's versions
  FWVersionDate sFWVersionDate;    // the version and date texts
  INT32 HardwareVersion;           // from the engine record
} MIVAR_PACKED PipeData;
static_assert(sizeof(PipeData) == 329);
static_assert(offsetof(PipeData, Path) == 4);
static_assert(offsetof(PipeData, MivarBank) == 260);
static_assert(offsetof(PipeData, sVersion) == 261);
static_assert(offsetof(PipeData, sFWVersionDate) == 309);
static_assert(offsetof(PipeData, HardwareVersion) == 325);

// UpdateOstrelFW, the finish itself, is declared with the engine's jobs
// (MIVArEngine.h).
// OSD (1, 17) for the management processor only, (1, 18) for the scaler or both.
int ShowInProgressOsd(int type);
// Fills sFWVersionDate from the package version and sReleaseDate.
void CreateReleasDateAndPackageVersion(FWVersion packageVersion);
// OSD (1, 21) with the version text and (1, 26) with the date text.
int SendPackageVersionToTesmar(void);
// Stops what would disturb the scaler's flashing: USB detection, CIM and
// WS-Management, the USB modules.
void ResetThreads(void);
// Makes the FIFO the daemon's own: removes whatever else holds its name,
// creates it, opens it without following a link and checks type and owner on
// the open descriptor. 0, or -1 when it cannot (the record must not go out).
int OpenFlasherFifo(void);
// Writes the PipeData record into the FIFO (OpenFlasherFifo first). 0, or -1
// when the FIFO is refused.
int UpdateTesmar(void);
// '0' + n for a version digit.
char ConvertVersionString(int n);
