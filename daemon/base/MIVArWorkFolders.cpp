// The work folders. They are emptied with the file system calls rather than a
// shell: what lies in them came from a stick or the web.
#include "MIVArWorkFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "MIVArDebug.h"
#include "MIVArSafeFiles.h"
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

bool ListFolderFiles(const char* fixedPath, std::vector<std::string>* names) {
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
