// Records shared by the firmware package checks, the firmware update job and
// the update finish: the package's release date and version texts, the version
// comparison result and the update preference.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "MIVArEngineRecords.h"

typedef struct __ReleaseDate {
  int32_t Date;
  int32_t Month;
  int32_t Year;
} ReleaseDate;

// The texts sent to the scaler after an update: the 6-character version
// ("%s%d%c%c" of build, hardware version, major, minor) and the date text
// "yyyy/mm/dd", neither terminated.
typedef struct __FWVersionDate {
  char Version[6];
  char Date[10];
} MIVAR_PACKED FWVersionDate;
static_assert(sizeof(FWVersionDate) == 16);

typedef enum {
  FW_NEWER_VERSION = -1,  // the first version is newer
  FW_SAME_VERSION = 0,
  FW_OLDER_VERSION = 1,
} FW_VERSION_DIFF;

// Which processors an update writes; held in sMivarState.Type for the engine.
typedef enum {
  FW_MIVAR_ONLY = 0,
  FW_TESMAR_ONLY = 1,
  FW_BOTH_MIVAR_AND_TESMAR = 2,
  NO_UPDATE = 3,
} FW_UPDATE_PREFERENCE;

constexpr int MIVAR_FW_NAME_SIZE = 50;

// The package being installed (filled while its version file is read).
extern OstrelVersion sOstrelVersion;
extern ReleaseDate sReleaseDate;
// The version and date texts of the finish.
extern FWVersionDate sFWVersionDate;
// The package file name and the certificate archive name found on a stick or
// in a work folder.
// The package name is written by the stick search of a device handling and by
// the firmware job's own search, and read by the job: under this lock, through
// SetFirmwareFolderName and FirmwareFolderName.
extern char gFirmwareFolder[MIVAR_FW_NAME_SIZE];
extern std::mutex gmFirmwareFolderLock;
extern char InstallCertificate[MIVAR_FW_NAME_SIZE];

// The firmware job thread's stop request (ResetFirmwareJobStop,
// CancelFirmwareHandler, FirmwareJobWait, FirmwareJobStopRequested) belongs to
// the job threads: MIVArUSBDetect.h.
