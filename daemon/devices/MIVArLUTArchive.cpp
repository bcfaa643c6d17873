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

#include "MIVArCalibPeers.h"
#include "MIVArDebug.h"
#include "platform/paths.h"

namespace {

// Lets unique_ptr close the directory on every return path.
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

constexpr size_t kCopyPiece = 8192;
// Indexed directly by Kind, so the order must follow the ARCHIVE_ constants from post-LUT to
// matrix.
constexpr const char* kEndings[] = {"PostLUT.txt", "PreLUT.txt", "3x3.txt"};

// The archive's base name is one file-name component: never a path.
bool SafeBaseName(const char* name) {
  if (!name || !*name) return false;
  const std::string_view n(name);
  // The name is joined to the download folder, so a slash could lead out of it.
  return n != "." && n != ".." && n.find('/') == std::string_view::npos;
}

// The folder must end in "/", since the name is simply appended. A file that is left out does not
// stop the archive; the next kinds are still added.
void AddMember(struct archive* a, const std::string& folder, const char* name) {
  const std::string path = folder + name;
  // A file that cannot be opened is left out rather than stored empty.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  // O_NOFOLLOW already makes a symbolic link fail to open; the type check also turns away
  // directories and devices. fstat runs only on a valid descriptor.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    MIVAR_ERR("%s cannot be opened, left out of the archive\n", path.c_str());
    if (fd >= 0) ::close(fd);
    return;
  }
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct archive_entry* entry = archive_entry_new();
  // Only the bare name is stored, so unpacking does not recreate the folder path.
  archive_entry_set_pathname(entry, name);
  archive_entry_set_size(entry, st.st_size);
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  archive_entry_set_atime(entry, now.tv_sec, now.tv_nsec);
  archive_entry_set_birthtime(entry, now.tv_sec, now.tv_nsec);
  archive_entry_set_ctime(entry, now.tv_sec, now.tv_nsec);
  archive_entry_set_mtime(entry, now.tv_sec, now.tv_nsec);
  // The tar header carries the size and comes before the data, so the entry must be complete by
  // now.
  archive_write_header(a, entry);
  // Never more than the size in the header, should the file grow meanwhile.
  off_t left = st.st_size;
  char piece[kCopyPiece];
  while (left > 0) {
    // A file of 10000 bytes is read as 8192 and then at most 1808.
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

}  // namespace

// A return of 0 means only that the folder was read; an empty FileName then says nothing matched.
// With several matches, the last one in directory order wins.
int CreateArchiveFileName(const char* Folder, int Kind, char* FileName, size_t Size) {
  // Cleared before the first return, so an old name never passes for a match.
  if (Size > 0) FileName[0] = '\0';
  if (Kind < ARCHIVE_POST_LUT || Kind > ARCHIVE_MATRIX) return -1;
  std::unique_ptr<DIR, DirCloser> dir(::opendir(Folder));
  if (!dir) return -1;
  const char* ending = kEndings[Kind];
  const size_t endLen = std::strlen(ending);
  while (struct dirent* e = ::readdir(dir.get())) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    const size_t len = std::strlen(e->d_name);
    // The length test keeps the pointer from falling before the name's start. "cam_PostLUT.txt"
    // has 15 characters and the ending 11, so the comparison starts at offset 4.
    if (len < endLen || strcasecmp(e->d_name + len - endLen, ending) != 0) continue;
    // The terminator needs a byte too. A name that does not fit is passed over, because a cut one
    // would name no existing file.
    if (len + 1 > Size) continue;
    std::memcpy(FileName, e->d_name, len + 1);
  }
  return 0;
}

void WriteArchive(const char* ArchivePath, const char* Folder) {
  std::unique_ptr<struct archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
  if (!a) return;
  // libarchive needs the filter and the format set before the archive is opened.
  archive_write_add_filter_gzip(a.get());
  archive_write_set_format_pax_restricted(a.get());
  if (archive_write_open_filename(a.get(), ArchivePath) != ARCHIVE_OK) {
    MIVAR_ERR("archive cannot be written %s\n", ArchivePath);
    return;
  }
  const std::string folder(Folder);
  for (int kind = ARCHIVE_POST_LUT; kind <= ARCHIVE_MATRIX; ++kind) {
    char name[256];
    // A kind without a file is skipped, so the archive can hold fewer than three members.
    if (CreateArchiveFileName(Folder, kind, name, sizeof(name)) != 0 || name[0] == '\0') continue;
    AddMember(a.get(), folder, name);
  }
  // Writes the end of the archive and completes the gzip stream before the handle is freed.
  archive_write_close(a.get());
}

int CompressDownloadedFile(const char* Name) {
  if (!SafeBaseName(Name)) {
    MIVAR_ERR("archive name refused %s\n", Name ? Name : "");
    return -1;
  }
  const std::string folder = platform::RootedPath(MIVAR_DOWNLOAD_DIR);
  // The archive lies in the folder that is searched, but its ".tar.gz" matches none of kEndings,
  // so it is never picked as a member.
  const std::string archive = folder + Name + ".tar.gz";
  WriteArchive(archive.c_str(), folder.c_str());
  return 0;
}
