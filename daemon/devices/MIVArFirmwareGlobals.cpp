// The firmware update's shared records, one definition for the package
// checks, the job and the finish.
#include "MIVArFirmwareGlobals.h"

#include "MIVArFirmwareUpdate.h"

#include <cstring>

OstrelVersion sOstrelVersion;
ReleaseDate sReleaseDate;
FWVersionDate sFWVersionDate;
char gFirmwareFolder[MIVAR_FW_NAME_SIZE];
std::mutex gmFirmwareFolderLock;
char InstallCertificate[MIVAR_FW_NAME_SIZE];

bool SetFirmwareFolderName(std::string_view Name) {
  std::lock_guard<std::mutex> lock(gmFirmwareFolderLock);
  std::memset(gFirmwareFolder, 0, sizeof(gFirmwareFolder));
  if (Name.size() >= sizeof(gFirmwareFolder)) return false;
  std::memcpy(gFirmwareFolder, Name.data(), Name.size());
  return true;
}

std::string FirmwareFolderName(void) {
  std::lock_guard<std::mutex> lock(gmFirmwareFolderLock);
  return std::string(gFirmwareFolder, strnlen(gFirmwareFolder, sizeof(gFirmwareFolder)));
}
