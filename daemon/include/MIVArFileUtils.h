// Small file utilities of the engine used by the start-up, calibration,
// firmware and certificate modules.
#pragma once

#include <sys/types.h>

#include <string>

#define MIVAR_FW_WEB_DIR "/home/divudazorivEdo/tmpfs/Firmware/WEB/"
#define MIVAR_FW_USB_DIR "/home/divudazorivEdo/tmpfs/Firmware/USB/"
#define MIVAR_FW_WSMAN_DIR "/home/divudazorivEdo/tmpfs/Firmware/WSMAN/"
#define MIVAR_UPLOAD_DIR "/home/divudazorivEdo/tmpfs/Upload-Download/Upload"

// Empties the firmware work folders and the LUT upload folder. 0.
int ClearTemporaryFolder(void);
// Empties the firmware work folders only (their contents: the folders stay,
// with their owners and modes, so the web folder stays writable by the web
// application). 0.
int ClearFirmwareFolders(void);
// Copies a file in 100-byte pieces. 0 or -1.
int CopyfromSrctoDest(const char* source, const char* destination);
// The "sync" after a file is written: flushes the file system that holds the
// file (a real path, already rooted).
void SyncFileSystemOf(const std::string& path);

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

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string_view>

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
// -1 (also when nothing of that name is there: errno ENOENT).
int RemoveAt(int dir, std::string_view name);
// Removes everything inside the folder dir (the folder stays). 0 or -1.
int EmptyFolderAt(int dir);

// Opens a regular file at relative below dir for reading: the folders on the
// way and the file with O_NOFOLLOW, the file with O_NONBLOCK (a FIFO does not
// block the caller), checked by fstat to be a regular file of at most
// maxSize bytes. Descriptor (blocking again) or -1; *st gets its status.
int OpenRegularFileAt(int dir, std::string_view relative, uint64_t maxSize, struct stat* st = nullptr);
// OpenRootFolder(root), then OpenRegularFileAt(relative).
int OpenRegularFileBelow(const std::string& root, std::string_view relative, uint64_t maxSize,
                         struct stat* st = nullptr);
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

#include <cstddef>

#include "MIVArEngine.h"

// Package names: "Q48v_Firmware_" ... ".tar.gz", without regard to case.
#define MIVAR_FW_PACKAGE_PREFIX "Q48v_Firmware_"
#define MIVAR_FW_PACKAGE_SUFFIX ".tar.gz"
#define MIVAR_CLIENT_CERTIFICATE_ARCHIVE "ClientCertificate.zip"
#define MIVAR_SERVER_CERTIFICATE_ARCHIVE "ServerCertificate.zip"

enum { SEARCH_FIRMWARE_PACKAGE = 0, SEARCH_CLIENT_CERTIFICATE = 1, SEARCH_SERVER_CERTIFICATE = 2 };

// Whether a name ends with ending, without regard to case (package names,
// archive members).
bool EndsWithNoCase(std::string_view text, std::string_view ending);

constexpr size_t MIVAR_COLORSPACE_NAME_LEN = 32;  // 31 characters and a terminator

// 0 for a LUT file read status of 0, IGNORE otherwise, after showing OSD (2, 29)
// for a failed or malformed file and OSD (2, 28) for an early end.
int CheckFileReadStatus(int status);
// Looks in a folder (a fixed path) for the firmware package (type 0: stored in
// gFirmwareFolder, result 1) or a certificate archive (types 1 and 2: stored in
// InstallCertificate, result the type). -1 when nothing was found or the
// folder cannot be read.
int SearchForFile(const char* folder, int type);
// The part of a file name before its last '-' (at most 31 characters) into
// colorSpace (MIVAR_COLORSPACE_NAME_LEN bytes).
void ValidateColorspaceName(const char* fileName, char* colorSpace);
// 0 and the middle field of "colour-preset-kind" as a decimal number; -1 when
// the name has not exactly two '-' or the middle field is no number.
int GetPresetNumber(const char* fileName, int* number);
// 0 when the folder (a fixed path) holds one post-LUT, one pre-LUT and one 3x3
// file of one colour space; *preset is their common preset number or -1 when
// they differ. -1 otherwise.
int CheckLutFolder(const char* folder, int* preset);
