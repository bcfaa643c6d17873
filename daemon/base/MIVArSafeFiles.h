// Files at the daemon's trust boundary. Every module that reads from a stick,
// writes into a folder another account can write, or makes a file or a folder
// its peers share goes through these calls; none writes its own.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// ---- Files below a root ----
// A stick's mount point, or a folder another account can write, is a root:
// whatever lies below it may be a link, a FIFO or a device node put there by
// someone else. These calls walk from the root's descriptor one component at
// a time with O_NOFOLLOW, so they never leave it, and create files under a
// temporary name that is renamed into place, so a link of the file's name is
// replaced, never written through. Failures return -1 or false with errno
// set: ELOOP for a link, ENOTDIR for a non-folder on the way, EINVAL for a
// name that would leave the root or a file that is not a regular one, EFBIG
// for a file above its bound, ENOSPC for a target without the room.

constexpr mode_t MIVAR_FOLDER_MODE = 0755;
constexpr mode_t MIVAR_FILE_MODE = 0644;

// A descriptor that is closed when its owner goes.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  void Reset(int fd = -1);
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// True when a path relative to a root stays below it: not empty, not
// absolute, no ".." component.
bool StaysBelowRoot(std::string_view relative);
// True for one entry name: not empty, no '/', neither "." nor "..".
bool IsPlainName(std::string_view name);
// Opens the root folder itself (a path the daemon owns, followed as given).
int OpenRootFolder(const std::string& path);
// Opens the folder at relative below dir ("" or "." is dir itself), each
// component with O_DIRECTORY|O_NOFOLLOW; with make, missing folders are made
// with mode (whatever the process's mask). Descriptor or -1.
int OpenFolderAt(int dir, std::string_view relative, bool make, mode_t mode = MIVAR_FOLDER_MODE);
// OpenRootFolder(root), then OpenFolderAt(relative).
int OpenFolderBelow(const std::string& root, std::string_view relative, bool make, mode_t mode = MIVAR_FOLDER_MODE);
// Makes the folder name in dir with mode; an existing folder is fine, a link
// or a file of that name is not. 0 or -1.
int MakeFolderAt(int dir, std::string_view name, mode_t mode = MIVAR_FOLDER_MODE);

// Writes all size bytes to fd (a short write is retried). False on an error.
bool WriteWholeFd(int fd, const void* data, size_t size);
// Creates a new file of dir under a temporary name made from name
// (O_CREAT|O_EXCL|O_NOFOLLOW), with mode. Descriptor or -1; *temporary gets
// the name it was made under.
int CreateTemporaryAt(int dir, std::string_view name, mode_t mode, std::string* temporary);
// Renames the temporary file into name (replacing a link of that name, never
// following it). On failure the temporary is removed. True when placed.
bool PlaceFileAt(int dir, const std::string& temporary, std::string_view name);
// 0 when name in dir is free or a regular file; -1 otherwise (ELOOP for a
// link, EISDIR for a folder, EINVAL for a FIFO, a device node or a socket).
// The writers below refuse to take the place of anything but a file, so a
// hostile entry makes them fail rather than be quietly replaced.
int CheckReplaceableAt(int dir, std::string_view name);
// Writes size bytes to a file name of dir: temporary, fsync, rename. 0 or -1
// (nothing left behind, an earlier file of the name whole; an entry of the
// name that is not a regular file is refused).
int WriteFileAt(int dir, std::string_view name, const void* data, size_t size, mode_t mode = MIVAR_FILE_MODE);
// A file being written in dir: Open() checks the name (CheckReplaceableAt) and
// makes the temporary, Commit() fsyncs and renames it into place; an
// uncommitted file is removed when it goes.
class ReplacementFile {
 public:
  ReplacementFile() = default;
  ~ReplacementFile() { Discard(); }
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  bool Open(int dir, std::string_view name, mode_t mode = MIVAR_FILE_MODE);
  int fd() const { return fd_.get(); }
  // As WriteWholeFd.
  bool Write(const void* data, size_t size);
  bool Commit();
  void Discard();

 private:
  int dir_ = -1;
  std::string name_;
  std::string temporary_;
  UniqueFd fd_;
};

// Removes the entry name of dir: a file, a link (not what it points to) or a
// folder with all it holds (links inside are removed, never followed). 0, or
// -1 (also when nothing of that name is there: errno ENOENT). A removal goes
// at most MIVAR_REMOVE_DEPTH folders down, holding one descriptor for each:
// a deeper tree fails with ELOOP (what lies above the bound is removed as far
// as it can be, nothing below it is touched).
constexpr int MIVAR_REMOVE_DEPTH = 32;
int RemoveAt(int dir, std::string_view name);
// Removes everything inside the folder dir (the folder stays), with the bound
// of RemoveAt counted from dir. 0 or -1 (errno of the first failure).
int EmptyFolderAt(int dir);
// Empties the folder at relative below the root folder root (OpenFolderBelow
// without making anything): a link at the folder's name or on the way fails
// with ELOOP and nothing behind it is touched. 0 or -1.
int EmptyFolderBelow(const std::string& root, std::string_view relative);
// The names in the folder dir, "." and ".." left out, in the folder's order.
// Nothing is followed or opened but dir itself. 0 or -1.
int ListFolderAt(int dir, std::vector<std::string>* names);

// Opens a regular file at relative below dir for reading: the folders on the
// way and the file with O_NOFOLLOW, the file with O_NONBLOCK (a FIFO does not
// block the caller), checked by fstat to be a regular file of at most
// maxSize bytes. Descriptor (blocking again) or -1; *st gets its status.
int OpenRegularFileAt(int dir, std::string_view relative, uint64_t maxSize, struct stat* st = nullptr);
// OpenRootFolder(root), then OpenRegularFileAt(relative).
int OpenRegularFileBelow(const std::string& root, std::string_view relative, uint64_t maxSize,
                         struct stat* st = nullptr);
// A file named by a whole path whose folder is a root: the folder part ("."
// when there is none) is opened as OpenRootFolder does, the last component as
// OpenRegularFileAt (never followed). Descriptor or -1.
int OpenRegularFileInFolder(std::string_view path, uint64_t maxSize, struct stat* st = nullptr);
// The whole of a regular file at relative below dir (at most maxSize bytes)
// into *contents. 0 or -1.
int ReadRegularFileAt(int dir, std::string_view relative, uint64_t maxSize, std::string* contents);
// True when the file system of dir has room for bytes more (what an
// unprivileged writer may use, so a copy leaves the reserve alone).
bool HasFreeSpace(int dir, uint64_t bytes);
// Copies the regular file at source below sourceDir (at most maxSize bytes)
// to name in targetDir: the room is checked first, the copy is written as by
// WriteFileAt. 0 or -1 with nothing left behind.
int CopyRegularFileAt(int sourceDir, std::string_view source, uint64_t maxSize, int targetDir, std::string_view name,
                      mode_t mode = MIVAR_FILE_MODE);

// ---- The daemon's own folders ----
// Only on these may the daemon's modules work by path (open, fopen, opendir,
// unlink, rmdir, rename, remove, mkfifo, symlink, the std::filesystem
// removals, iterations and copies); everything else goes through the calls
// above. Each is written by root alone, so no other account can put a link, a
// FIFO or a folder of its own at a name in it. A check of the test suite
// (tests/checks/by_path_calls.py) holds every module to this list:
//   MIVAR_FW_USB_DIR "/home/divudazorivEdo/tmpfs/Firmware/USB/" - the package
//     folder, 0700, made afresh by the firmware job, and its parent Firmware/,
//     which the job uses only while it is root's and nobody else may write
//     it: the verified copy of every road's package (stick, web,
//     WS-Management), unpacked there, and the images handed to the flasher.
//   MIVAR_SETTINGS_DB "/home/divudazorivEdo/tmpfs/mivarsettings.db" - in the
//     tmpfs folder itself, root's, 0755: the web account writes only below
//     Web/ and Upload-Download/.
//   CALIB_REPORT_FOLDER "/home/divudazorivEdo" - the application's home,
//     root's, 0755: the calibration reports.
//   MIVAR_LOCALTIME_LINK "/etc/localtime" - the system's folder, root's alone:
//     the time zone link.
//   KERNEL "/dev/...", "/sys/..." - device nodes and kernel attributes (the
//     serial ports, the USB descriptors, the power state), which no account
//     but root can make.
// Not among them, whatever their modes on a given machine: the web's folder
// (tmpfs/Web/), Upload-Download/ with its Upload/ and Download/ folders, the
// firmware folders the web application and WS-Management fill (Firmware/WEB/,
// Firmware/WSMAN/: their packages are read there once, into the package
// folder, before their content is checked), the web server's
// logs (/home/ostrelWeb/logs/), /tmp, and every stick.

// ---- Hooks ----
// The module sits below the daemon's other modules and calls none of them:
// what it needs of them the daemon gives it at start-up.
struct MivarSafeFilesHooks {
  // The name of the peers' group (the installation setting); when unset,
  // MIVAR_DEFAULT_PEER_GROUP.
  std::string (*peerGroupName)() = nullptr;
  // Where the module's error lines go (one whole line each); when unset they
  // are dropped.
  void (*logError)(const char* line) = nullptr;
};
#define MIVAR_DEFAULT_PEER_GROUP "mivarpeer"
// Set before the daemon starts its threads.
void MivarSetSafeFilesHooks(const MivarSafeFilesHooks& hooks);

// ---- What the daemon shares with its peers ----
// Peers (the web application, the object manager and its providers) reach the
// daemon's queues and stores through one group, the installation setting
// PeerGroup; nobody else may. Folders are made 0755 and files 0644 (the
// start-up umask 022) unless a peer must write them.
constexpr mode_t MIVAR_PEER_RW_FILE_MODE = 0660;    // a store peers read and write
constexpr mode_t MIVAR_PEER_READ_FILE_MODE = 0640;  // a store peers only read
// A folder peers write into; set-group-ID so that what a peer creates in it
// (its rollback journal) belongs to the peers' group too.
constexpr mode_t MIVAR_PEER_FOLDER_MODE = 02770;

// The peers' group id. When no group of that name exists (a PC), the daemon's
// own group: shared files and queues then stay with the daemon's group, so
// only the daemon's user and that group reach them.
gid_t MivarPeerGroup(void);
// Gives an open file or folder the peers' group and a mode. false on failure.
bool MivarShareDescriptor(int fd, mode_t mode);
// The same for an existing regular file or folder, named by a real path; a
// link or a special file at that name is left alone (false).
bool MivarSharePath(const std::string& path, mode_t mode);
// Makes an empty regular file with the peers' group and a mode unless the
// name exists already (never through a link). true when the name now holds a
// regular file.
bool MivarCreateSharedFile(const std::string& path, mode_t mode);
