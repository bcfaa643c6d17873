// File utilities. Work folders are emptied with the file system calls rather
// than a shell: what lies in them came from a stick or the web.
#include "MIVArFileUtils.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include "MIVArDebug.h"
#include "platform/paths.h"

namespace {

void EmptyFolder(const char* fixedPath) {
  std::error_code ec;
  std::filesystem::path dir(platform::RootedPath(fixedPath));
  if (!std::filesystem::is_directory(dir, ec)) return;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    std::error_code rm;
    std::filesystem::remove_all(it->path(), rm);
    if (rm) MIVAR_ERR("could not remove %s\n", it->path().c_str());
  }
}

}  // namespace

int ClearTemporaryFolder(void) {
  EmptyFolder(MIVAR_FW_WEB_DIR);
  EmptyFolder(MIVAR_FW_USB_DIR);
  EmptyFolder(MIVAR_FW_WSMAN_DIR);
  EmptyFolder(MIVAR_UPLOAD_DIR);
  return 0;
}

int CopyfromSrctoDest(const char* source, const char* destination) {
  FILE* in = std::fopen(source, "rb");
  if (!in) return -1;
  FILE* out = std::fopen(destination, "wb");
  if (!out) {
    std::fclose(in);
    return -1;
  }
  unsigned char piece[100];
  int rc = 0;
  for (;;) {
    size_t n = std::fread(piece, 1, sizeof(piece), in);
    if (n > 0 && std::fwrite(piece, 1, n, out) != n) {
      rc = -1;
      break;
    }
    if (n < sizeof(piece)) {
      if (std::ferror(in)) rc = -1;
      break;
    }
  }
  std::fclose(in);
  if (std::fclose(out) != 0) rc = -1;
  return rc;
}
