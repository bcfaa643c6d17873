// File utilities. Work folders are emptied with the file system calls rather
// than a shell: what lies in them came from a stick or the web.
#include "MIVArFileUtils.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "MIVArCalibration.h"
#include "MIVArDebug.h"
#include "MIVArErrStatus.h"
#include "MIVArFirmwareUpdate.h"
#include "MIVArSafeFiles.h"
#include "TesmarAppMsg.h"
#include "platform/paths.h"

namespace {

// Empties a work folder whose parent another account may write: the folder is
// reached from the root without following a link at its name or on the way,
// so a link there leaves whatever it points at alone.
void EmptyFolder(const char* fixedPath) {
  std::string path = platform::RootedPath(fixedPath);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return;
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  if (EmptyFolderBelow(parent, path.substr(slash + 1)) != 0 && errno != ENOENT)
    MIVAR_ERR("could not empty %s: %s\n", path.c_str(), std::strerror(errno));
}

}  // namespace

int ClearFirmwareFolders(void) {
  EmptyFolder(MIVAR_FW_WEB_DIR);
  EmptyFolder(MIVAR_FW_USB_DIR);
  EmptyFolder(MIVAR_FW_WSMAN_DIR);
  return 0;
}

int ClearTemporaryFolder(void) {
  ClearFirmwareFolders();
  EmptyFolder(MIVAR_UPLOAD_DIR);
  return 0;
}

void SyncFileSystemOf(const std::string& path) {
  // Through the file's folder: a FIFO at the file's name cannot hold the
  // caller in open().
  const size_t slash = path.rfind('/');
  UniqueFd folder(OpenRootFolder(slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash)));
  if (folder.ok()) ::syncfs(folder.get());
}

// ---- Names of packages, certificate archives and LUT files ----

namespace {

// Entries of a folder (not its subfolders), "." and ".." left out. The folder
// may be a stick's mount point or the web application's: it is opened as
// given, its entries are looked at without following a link.
bool ListFiles(const char* fixedPath, std::vector<std::string>* names) {
  UniqueFd dir(OpenRootFolder(platform::RootedPath(fixedPath)));
  std::vector<std::string> all;
  if (!dir.ok() || ListFolderAt(dir.get(), &all) != 0) return false;
  for (const std::string& name : all) {
    struct stat st;
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) continue;
    names->push_back(name);
  }
  return true;
}

}  // namespace

int CheckFileReadStatus(int status) {
  switch (status) {
    case 0: return 0;
    case FAILURE:
    case ELUT_SYNTAX:
    case ELUT_INVALID:
    case ELUT_VALUE: GprobeShowTesmarOSD(OSD_MODULE_CALIBRATION, CALIB_OSD_LUT_FILE_BAD, nullptr); break;
    case ELUT_EOF: GprobeShowTesmarOSD(OSD_MODULE_CALIBRATION, CALIB_OSD_LUT_FILE_SHORT, nullptr); break;
    default: break;
  }
  return IGNORE;
}

int SearchForFile(const char* folder, int type) {
  if (type == SEARCH_FIRMWARE_PACKAGE) SetFirmwareFolderName("");
  std::vector<std::string> names;
  if (folder == nullptr || !ListFiles(folder, &names)) return -1;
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

void ValidateColorspaceName(const char* fileName, char* colorSpace) {
  std::memset(colorSpace, 0, MIVAR_COLORSPACE_NAME_LEN);
  const char* dash = std::strrchr(fileName, '-');
  size_t n = dash ? static_cast<size_t>(dash - fileName) : std::strlen(fileName);
  if (n > MIVAR_COLORSPACE_NAME_LEN - 1) n = MIVAR_COLORSPACE_NAME_LEN - 1;
  std::memcpy(colorSpace, fileName, n);
}

int GetPresetNumber(const char* fileName, int* number) {
  const char* first = std::strchr(fileName, '-');
  if (first == nullptr) return -1;
  const char* second = std::strchr(first + 1, '-');
  if (second == nullptr || std::strchr(second + 1, '-') != nullptr) return -1;
  std::string middle(first + 1, second);
  if (middle.empty() || middle.size() > 9 || middle.find_first_not_of("0123456789") != std::string::npos) return -1;
  *number = std::stoi(middle);
  return 0;
}

int CheckLutFolder(const char* folder, int* preset) {
  std::vector<std::string> names;
  if (folder == nullptr || !ListFiles(folder, &names)) return -1;
  // A LUT file is "colour-preset-kind": the colour space is its first field.
  auto colourOf = [](const std::string& name) { return name.substr(0, name.find('-')); };
  struct Kind {
    const char* suffix;
    int bit;
  };
  static const Kind kKinds[] = {{"PostLUT.txt", 1}, {"PreLUT.txt", 2}, {"3x3.txt", 4}};
  int kinds = 0;
  int count = 0;
  int presets[3] = {-1, -1, -1};
  for (const std::string& name : names) {
    if (colourOf(name) != colourOf(names.front())) return -1;
    for (const Kind& k : kKinds) {
      if (!EndsWithNoCase(name, k.suffix)) continue;
      int number = -1;
      if (GetPresetNumber(name.c_str(), &number) != 0) return -1;
      if (count < 3) presets[count] = number;
      kinds |= k.bit;
      ++count;
      break;
    }
  }
  if (count != 3 || kinds != 7) return -1;
  *preset = (presets[0] == presets[1] && presets[1] == presets[2]) ? presets[0] : -1;
  return 0;
}
