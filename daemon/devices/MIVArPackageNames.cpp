// The search for a firmware package or a certificate archive by its name.
#include "MIVArFirmwareGlobals.h"
#include "MIVArPackageNames.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "MIVArDebug.h"
#include "MIVArFirmwareUpdate.h"
#include "MIVArNames.h"
#include "MIVArWorkFolders.h"

int SearchForFile(const char* folder, int type) {
  if (type == SEARCH_FIRMWARE_PACKAGE) SetFirmwareFolderName("");
  std::vector<std::string> names;
  if (folder == nullptr || !ListFolderFiles(folder, &names)) return -1;
  int result = -1;
  for (const std::string& name : names) {
    if (type == SEARCH_FIRMWARE_PACKAGE) {
      const size_t prefix = std::strlen(MIVAR_FW_PACKAGE_PREFIX);
      if (name.size() < prefix || strncasecmp(name.c_str(), MIVAR_FW_PACKAGE_PREFIX, prefix) != 0 ||
          !EndsWithNoCase(name, MIVAR_FW_PACKAGE_SUFFIX))
        continue;
      // A name cut to fit would name a file that is not there.
      if (name.size() >= sizeof(gFirmwareFolder)) {
        MIVAR_ERR("%s: package name too long, passed over\n", __func__);
        continue;
      }
      SetFirmwareFolderName(name);
      result = 1;  // the scan goes on: the last match wins
    } else if (type == SEARCH_CLIENT_CERTIFICATE || type == SEARCH_SERVER_CERTIFICATE) {
      const char* wanted =
          type == SEARCH_CLIENT_CERTIFICATE ? MIVAR_CLIENT_CERTIFICATE_ARCHIVE : MIVAR_SERVER_CERTIFICATE_ARCHIVE;
      if (strcasecmp(name.c_str(), wanted) != 0) continue;
      std::memset(InstallCertificate, 0, sizeof(InstallCertificate));
      std::memcpy(InstallCertificate, name.c_str(), name.size());
      result = type;
    }
  }
  return result;
}
