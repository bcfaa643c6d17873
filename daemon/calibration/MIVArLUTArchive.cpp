// The LUT download archive in the web download folder: a gzip-compressed tar
// (restricted pax) of the post-LUT, pre-LUT and matrix files, in that order,
// each 0644 and stamped with the current time.
#include "MIVArLUTArchive.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "MIVArBrevikCal.h"
#include "MIVArCalibPeers.h"
#include "MIVArDebug.h"
#include "MIVArLUTArchiveTimes.h"
#include "MIVArNames.h"
#include "MIVArSafeFiles.h"
#include "MIVArTime.h"
#include "platform/paths.h"

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

constexpr size_t kCopyPiece = 8192;
constexpr const char* kEndings[] = {"PostLUT.txt", "PreLUT.txt", "3x3.txt"};

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The archive's base name is one file-name component: never a path.
bool SafeBaseName(const char* name) {
  if (!name || !*name) return false;
  const std::string_view n(name);
  return n != "." && n != ".." && n.find('/') == std::string_view::npos;
}

void AddMember(struct archive* a, int folder, const char* name) {
  // A file that cannot be opened (or is not a regular file within its
  // bound) is left out rather than stored empty.
  struct stat st;
  const int fd = OpenRegularFileAt(folder, name, LUT_FILE_MAX_BYTES, &st);
  if (fd < 0) {
    MIVAR_ERR("%s cannot be opened, left out of the archive\n", name);
    return;
  }
  // Stamped with the clock's time, or left out when the clock cannot be
  // read (never stamped 1970).
  struct timespec now;
  if (!MivarWallClock(&now)) {
    MIVAR_ERR("the clock cannot be read (%s): %s left out of the archive\n", strerror(errno), name);
    ::close(fd);
    return;
  }
  struct archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, name);
  archive_entry_set_size(entry, st.st_size);
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  if (!MivarSetArchiveMemberTimes(entry, now.tv_sec, now.tv_nsec))
    MIVAR_ERR("%s is stamped %lld, the latest time the system's libarchive takes, in place of %lld\n", name,
              static_cast<long long>(MivarArchiveLatestTime()), static_cast<long long>(now.tv_sec));
  archive_write_header(a, entry);
  // Never more than the size in the header, should the file grow meanwhile.
  off_t left = st.st_size;
  char piece[kCopyPiece];
  while (left > 0) {
    const ssize_t n =
        ::read(fd, piece, sizeof(piece) < static_cast<size_t>(left) ? sizeof(piece) : static_cast<size_t>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    archive_write_data(a, piece, static_cast<size_t>(n));
    left -= n;
  }
  archive_entry_free(entry);
  ::close(fd);
}

// The member file of Kind in the folder dir (see CreateArchiveFileName).
int ArchiveFileNameAt(int dir, int Kind, char* FileName, size_t Size) {
  if (Size > 0) FileName[0] = '\0';
  if (Kind < ARCHIVE_POST_LUT || Kind > ARCHIVE_MATRIX) return -1;
  const int listed = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::unique_ptr<DIR, DirCloser> d(listed >= 0 ? ::fdopendir(listed) : nullptr);
  if (!d) {
    if (listed >= 0) ::close(listed);
    return -1;
  }
  const char* ending = kEndings[Kind];
  while (struct dirent* e = ::readdir(d.get())) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    const size_t len = std::strlen(e->d_name);
    if (!EndsWithNoCase(e->d_name, ending)) continue;
    if (len + 1 > Size) continue;
    std::memcpy(FileName, e->d_name, len + 1);
  }
  return 0;
}

// The archive ArchiveName in the folder target from the files of source.
// Written under a temporary name and renamed into place: never through a
// link of the archive's name. 0 or -1.
int WriteArchiveAt(int target, const std::string& ArchiveName, int source) {
  ReplacementFile file;
  std::unique_ptr<struct archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
  if (!a || !file.Open(target, ArchiveName)) return -1;
  archive_write_add_filter_gzip(a.get());
  archive_write_set_format_pax_restricted(a.get());
  if (archive_write_open_fd(a.get(), file.fd()) != ARCHIVE_OK) return -1;
  for (int kind = ARCHIVE_POST_LUT; kind <= ARCHIVE_MATRIX; ++kind) {
    char name[256];
    if (ArchiveFileNameAt(source, kind, name, sizeof(name)) != 0 || name[0] == '\0') continue;
    AddMember(a.get(), source, name);
  }
  if (archive_write_close(a.get()) != ARCHIVE_OK) return -1;
  return file.Commit() ? 0 : -1;
}

// The folder of a path and its last component.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

}  // namespace

int CreateArchiveFileName(const char* Folder, int Kind, char* FileName, size_t Size) {
  if (Size > 0) FileName[0] = '\0';
  UniqueFd dir(Folder ? OpenRootFolder(Folder) : -1);
  if (!dir.ok()) return -1;
  return ArchiveFileNameAt(dir.get(), Kind, FileName, Size);
}

void WriteArchive(const char* ArchivePath, const char* Folder) {
  const auto [targetFolder, name] = SplitPath(ArchivePath);
  UniqueFd target(OpenRootFolder(targetFolder));
  UniqueFd source(OpenRootFolder(Folder));
  if (!target.ok() || !source.ok() || WriteArchiveAt(target.get(), name, source.get()) != 0)
    MIVAR_ERR("archive cannot be written %s\n", ArchivePath);
}

int CompressDownloadedFile(const char* Name) {
  if (!SafeBaseName(Name)) {
    MIVAR_ERR("archive name refused %s\n", Name ? Name : "");
    return -1;
  }
  // The web application can write the folder's parent: the folder is
  // walked from there, never through a link.
  const auto [parent, download] = SplitPath(WithoutTrailingSlash(platform::RootedPath(MIVAR_DOWNLOAD_DIR)));
  UniqueFd folder(OpenFolderBelow(parent, download, false));
  if (!folder.ok() || WriteArchiveAt(folder.get(), std::string(Name) + ".tar.gz", folder.get()) != 0) {
    MIVAR_ERR("archive cannot be written %s%s.tar.gz\n", MIVAR_DOWNLOAD_DIR, Name);
    return -1;
  }
  return 0;
}
