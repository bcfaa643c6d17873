// The records every module of the daemon shares with the engine: the queue
// message every requester speaks, the commands of the USB device link, the
// engine states, the firmware and calibration states and the version records
// (the engine state record and its claims: MIVArEngineState.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "MIVArMessageRecord.h"
#include "MIVArTypes.h"

// ---- Queue message record (40 bytes, little-endian, packed) ----

constexpr int MIVAR_MAX_REGISTERS = MIVAR_MAX_REGISTER_ENTRIES;
// Status of the reply to a request that cannot be carried out: refused by the
// engine (a set with more than four entries, a get of a group outside 0 to
// 15) or by the USB device link (more than four entries, a register above its
// last, a reply that would not fit).
constexpr UINT8 MIVAR_STATUS_REFUSED = 1;

// The queue text's offsets, encoder and decoder: MIVArMessageRecord.h.

// ENGINE_COMMAND: MIVArMessageRecord.h.

// Commands of the USB device link: the first byte of a transfer from the PC
// (3 and 8 are the engine's set and get requests).
typedef enum {
  STORE_LUT_DATA_USB_HOST = 9,
  GET_BREVIKCAL_DATA = 10,
  PROCESS_LUT_UPLOAD_REMOTE = 11,
  GET_CALIBRATION_MODE = 12,
  PROCESS_LUT_DOWNLOAD_REMOTE = 13,
  GET_LUT_DOWNLOAD_DATA = 14,
  GET_BREVIKCAL_DETAILS = 15,
  SHOW_TEST_PATTERN_FOR_CALIB = 16,
  SET_TEST_PATTERN_STATUS_FOR_CALIB = 17,
  SHOW_TEST_PATTERN_FOR_SERVICE_MODE = 18,
  SET_TEST_PATTERN_STATUS_FOR_SERVICE_MODE = 19,
  GET_REMOTE_DETAILS = 20,
  SET_REMOTE_DETAILS = 21,
} USB_HOST_COMMAND;

// ---- Engine state ----

typedef enum {
  FWU_USB = 1,
  FWU_WEB = 2,
  CALIB_USB = 3,
  CALIB_COLORIMETER = 4,
  USB_HOST_COMMUNICATION = 5,
  TESMAR_COMMAND_SLEEP = 6,
  TESMAR_COMMAND_SHUTDOWN = 7,
  WEB_OSD = 8,
  WSMAN_DISPLAY_PROFILE = 9,
  WSMAN_FWU_PROFILE = 10,
  WSMAN_REGISTRATION_PROFILE = 11,
  WSMAN_BASESERVER_PROFILE = 12,
  FWU_WSMAN = 13,
} ENGINE_STATE;

// ---- Firmware-update and calibration states ----

typedef enum {
  FWU_READY = 0,
  FWU_STARTED = 1,
  FWU_VALIDATION_INPROGRESS = 2,
  FWU_INPROGRESS = 3,
  FWU_COMPLETED = 4,
  FWU_BACKREV = 5,
  FWU_SAMEVERSION = 6,
  FWU_SIGNATURE_ERROR = 7,
  FWU_ERROR = 8,
  FWU_COMPLETED_WEB = 9,
  FWU_CANCEL = 10,
  FWU_COMPLETED_WSMAN = 11,
  FWU_MIVAR_INPROGRESS = 12,
} FWU_STATE;

enum {
  CALIB_READY = 0,
  CALIB_USER_CONFIRMATION = 1,
  CALIB_STARTED = 2,
  CALIB_UPLOAD_INPROGRESS = 3,
  CALIB_DOWNLOAD_INPROGRESS = 4,
  CALIB_FACTORY_INPROGRESS = 5,
  CALIB_BREVIK_INPROGRESS = 6,
  CALIB_STANDARD_INPROGRESS = 7,
  DOWNLOAD_COMPLETED = 8,
  CALIB_ERROR = 9,
  THIRD_PARTY_INPROGRESS = 10,
};
typedef int CALIB_STATE;

// ---- Versions ----

typedef struct __FWVersion {
  int32_t major;
  int32_t minor;
  char build[4];  // 3 characters and a terminator
} MIVAR_PACKED FWVersion;
static_assert(sizeof(FWVersion) == 12);

typedef struct __OstrelVersion {
  FWVersion Package;
  FWVersion Tesmar;
  FWVersion Mivar;
  FWVersion Limit;
} MIVAR_PACKED OstrelVersion;
static_assert(sizeof(OstrelVersion) == 48);
