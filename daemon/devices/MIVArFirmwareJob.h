// The firmware update job: the validation of a package from a stick, the web
// application or WS-Management up to its hand-over to the engine, the user's
// questions, and the engine's handling of the firmware requests of the web
// application and WS-Management (start, answers, cancel).
#pragma once

#include <cstdint>

#include "MIVArEngineRecords.h"
#include "MIVArFirmwareUpdate.h"
#include "MIVArTypes.h"

// Firmware OSD messages (module 1); the scaler holds the texts.
enum : UINT8 {
  FWU_OSD_STICK_FOUND = 1,       // stick: install the package found? (0 installs)
  FWU_OSD_STICK_COMPLETED = 3,   // stick update completed
  FWU_OSD_RIGHTS = 4,            // stick updates forbidden by the rights
  FWU_OSD_FAILED = 7,            // the update failed
  FWU_OSD_CONTENT = 8,           // the unpacked package lacks its folder or a file
  FWU_OSD_OLDER = 9,             // stick: install an older package? (its version)
  FWU_OSD_SAME = 10,             // stick: install the same version again?
  FWU_OSD_VALIDATING = 11,       // stick: validation in progress
  FWU_OSD_SIGNATURE = 12,        // the signature check failed
  FWU_OSD_TOO_LARGE = 13,        // stick: the package is too large
  FWU_OSD_CANCELLED = 14,        // the update was cancelled
  FWU_OSD_REMOTE_START = 15,     // a web or WS-Management update starts
  FWU_OSD_WEB_COMPLETED = 16,    // web update completed
  FWU_OSD_WRITING_MIVAR = 17,    // writing the management processor's bank
  FWU_OSD_WRITING_TESMAR = 18,   // writing for the scaler, or for both
  FWU_OSD_INTERRUPTED = 19,      // after a reboot: the last update was interrupted
  FWU_OSD_VERSION_TEXT = 21,     // version text of the new firmware
  FWU_OSD_BANK_QUESTION = 22,    // question to the scaler about its bank
  FWU_OSD_NOT_FOR_MONITOR = 23,  // hardware digit or product code differ
  FWU_OSD_INSTALLED_LIMIT = 24,  // an older package refused by the installed Limit
  FWU_OSD_PACKAGE_LIMIT = 25,    // a package refused by its own Limit
  FWU_OSD_RELEASE_DATE = 26,     // release date of the new firmware
};

// Sub-commands of Cmd 2 from the web application and WS-Management (Register
// of entry 0).
enum : UINT8 {
  FWU_REMOTE_START = 0,
  FWU_REMOTE_OLDER_ANSWER = 5,
  FWU_REMOTE_SAME_ANSWER = 6,
  FWU_REMOTE_CANCEL = 10,
};

// Reply status of a remote start.
constexpr UINT8 FWU_START_ACCEPTED = 0;
constexpr UINT8 FWU_START_BUSY = 0xFF;

// The product code every package must carry.
#define MIVAR_FW_PRODUCT_BUILD "Q8V"

// Waits (system seconds unless noted; all through the clock seam).
constexpr int MIVAR_FW_ANSWER_WAIT_S = 40;      // every user answer
constexpr int MIVAR_FW_SIGNATURE_PAUSE_S = 4;   // before the signature OSD
constexpr int MIVAR_FW_UNPACK_PAUSE_S = 3;      // before the unpacking OSD
constexpr int MIVAR_FW_HANDOVER_PAUSE_MS = 10;  // before the hand-over
constexpr int MIVAR_FW_FINISH_STEP_S = 5;       // steps of the wait for the finish
constexpr int MIVAR_FW_WAKE_GAP_S = 1;          // between wake attempts
// A sleeping scaler that takes none of this many wake messages ends the job
// as failed.
constexpr int MIVAR_FW_WAKE_ROUNDS = 30;

// The validation job (firmware-update job thread). -1 failure, 3 refused or
// cancelled, another status of a user question; after the hand-over it waits
// until the engine's finish stops it, then returns 0.
int FlashFirmware(ProcessData* data, UINT8* ErrCode);
// Cmd 2 from the web application (Source 1) or WS-Management (Source 7).
// 0, or -1 for an answer that nobody awaits (or a request it cannot serve).
int ValidateWebFWUpgrade(ProcessData data, int source);
// The question for a same or older package. 0 consent (or no question due),
// else the question's status.
int ConfirmBackRevorSameFirmwareVersion(FW_VERSION_DIFF diff, FWVersion package);

// Takes the job slot and the engine state (data.Cmd, the update kind) in one
// step on the calling thread, then starts the job thread. False (nothing
// changed, nothing started) when either is taken.
bool StartFirmwareJob(ProcessData data);

// Called by the engine for Cmd 12: true once for a firmware update that has
// been handed over (a firmware engine state and its package folder named),
// false for a Cmd 12 that no job sent and for a repeated one.
bool TakeFirmwareHandOver(void);
// True when the running job was cancelled by a remote request.
bool FirmwareJobCancelled(void);
// True once the running job has posted its hand-over: the finish and the
// flasher read the package folder from then on.
bool FirmwareJobHandedOver(void);
// The last value the job wrote to StatusTable row 1.
int FirmwareStatusRow(void);
// Renews the per-job state (hand-over, cancel, status row) for a new job.
void ResetFirmwareJob(void);
