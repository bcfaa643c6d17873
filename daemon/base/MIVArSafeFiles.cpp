// Files at the daemon's trust boundary: the rooted walk, the replacement
// file, regular-file opens and copies with their bounds, the free-space check,
// and the files and folders shared with the daemon's peers.
#include "MIVArSafeFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

// ---- Files below a root ----

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

// Temporary names tried before a file counts as not creatable.
constexpr int kTemporaryNameTries = 100;
// Part of the name a temporary name keeps, so it stays below NAME_MAX.
constexpr size_t kTemporaryNameKept = 200;
constexpr size_t kCopyPiece = 65536;
// Folders a removal goes down before it gives up (a stick can nest deeper
// than any sound use).
constexpr int kRemoveDepth = MIVAR_REMOVE_DEPTH;

// The components of a relative path, empty ones and "." left out. False for
// a path that would leave its root.
bool Components(std::string_view relative, std::vector<std::string>* parts) {
  if (!relative.empty() && relative.front() == '/') return false;
  while (!relative.empty()) {
    const size_t slash = relative.find('/');
    const std::string_view part = relative.substr(0, slash);
    if (part == "..") return false;
    if (!part.empty() && part != ".") parts->emplace_back(part);
    if (slash == std::string_view::npos) break;
    relative.remove_prefix(slash + 1);
  }
  return true;
}

int Fail(int error) {
  errno = error;
  return -1;
}

// The daemon's hooks (MivarSetSafeFilesHooks); set once at start-up, read by
// every thread.
std::atomic<std::string (*)()> sPeerGroupName{nullptr};
std::atomic<void (*)(const char*)> sLogError{nullptr};

__attribute__((format(printf, 1, 2))) void LogError(const char* format, ...) {
  void (*log)(const char*) = sLogError.load();
  if (log == nullptr) return;
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  log(line);
}

}  // namespace

void MivarSetSafeFilesHooks(const MivarSafeFilesHooks& hooks) {
  sPeerGroupName.store(hooks.peerGroupName);
  sLogError.store(hooks.logError);
}

bool WriteWholeFd(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

namespace {

int EmptyFolderBelowDepth(int dir, int depth);

// Removes name of dir; a folder is entered only while depth (the folders
// entered above it) is below kRemoveDepth, so the whole removal holds at most
// kRemoveDepth descriptors and a deeper tree fails with ELOOP.
int RemoveTreeAt(int dir, const std::string& name, int depth) {
  if (::unlinkat(dir, name.c_str(), 0) == 0) return 0;
  if (errno != EISDIR && errno != EPERM) return -1;
  if (depth >= kRemoveDepth) return Fail(ELOOP);
  UniqueFd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!sub.ok()) return -1;
  if (EmptyFolderBelowDepth(sub.get(), depth + 1) != 0) return -1;
  return ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
}

// Removes every entry of dir, itself depth folders below the one a removal
// began in. The first failure's errno is kept.
int EmptyFolderBelowDepth(int dir, int depth) {
  std::vector<std::string> names;
  if (ListFolderAt(dir, &names) != 0) return -1;
  int error = 0;
  for (const std::string& name : names)
    if (RemoveTreeAt(dir, name, depth) != 0 && errno != ENOENT && error == 0) error = errno;
  return error == 0 ? 0 : Fail(error);
}

}  // namespace

bool StaysBelowRoot(std::string_view relative) {
  std::vector<std::string> parts;
  return !relative.empty() && Components(relative, &parts);
}

bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

int OpenRootFolder(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

int OpenFolderAt(int dir, std::string_view relative, bool make, mode_t mode) {
  std::vector<std::string> parts;
  if (!Components(relative, &parts)) return Fail(EINVAL);
  UniqueFd current(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (const std::string& part : parts) {
    if (!current.ok()) return -1;
    if (make && MakeFolderAt(current.get(), part, mode) != 0) return -1;
    const int next = ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // O_DIRECTORY answers a link with ENOTDIR: told apart so a caller sees a link.
    struct stat st {};
    if (next < 0 && errno == ENOTDIR && ::fstatat(current.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
      return Fail(ELOOP);
    current.Reset(next);
  }
  return current.release();
}

int OpenFolderBelow(const std::string& root, std::string_view relative, bool make, mode_t mode) {
  UniqueFd top(OpenRootFolder(root));
  if (!top.ok()) return -1;
  return OpenFolderAt(top.get(), relative, make, mode);
}

int MakeFolderAt(int dir, std::string_view name, mode_t mode) {
  if (!IsPlainName(name)) return Fail(EINVAL);
  const std::string entry(name);
  if (::mkdirat(dir, entry.c_str(), mode) == 0) {
    UniqueFd made(::openat(dir, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (made.ok()) ::fchmod(made.get(), mode);  // whatever the process's mask
    return 0;
  }
  if (errno != EEXIST) return -1;
  struct stat st {};
  if (::fstatat(dir, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (S_ISLNK(st.st_mode)) return Fail(ELOOP);
  return S_ISDIR(st.st_mode) ? 0 : Fail(ENOTDIR);
}

int CreateTemporaryAt(int dir, std::string_view name, mode_t mode, std::string* temporary) {
  if (!IsPlainName(name) || temporary == nullptr) return Fail(EINVAL);
  static std::atomic<unsigned> counter{0};
  const std::string stem = "." + std::string(name.substr(0, kTemporaryNameKept)) + ".new";
  for (int i = 0; i < kTemporaryNameTries; ++i) {
    *temporary = stem + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    const int fd = ::openat(dir, temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return -1;
    if (::fchmod(fd, mode) != 0) {
      const int error = errno;
      ::close(fd);
      ::unlinkat(dir, temporary->c_str(), 0);
      return Fail(error);
    }
    return fd;
  }
  return Fail(EEXIST);
}

bool PlaceFileAt(int dir, const std::string& temporary, std::string_view name) {
  if (!IsPlainName(name)) {
    ::unlinkat(dir, temporary.c_str(), 0);
    errno = EINVAL;
    return false;
  }
  const std::string target(name);
  // A folder of the name would take the rename only when empty; a file is
  // never put inside one.
  struct stat st {};
  if (::fstatat(dir, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
    ::unlinkat(dir, temporary.c_str(), 0);
    errno = EISDIR;
    return false;
  }
  if (::renameat(dir, temporary.c_str(), dir, target.c_str()) == 0) return true;
  const int error = errno;
  ::unlinkat(dir, temporary.c_str(), 0);
  errno = error;
  return false;
}

int CheckReplaceableAt(int dir, std::string_view name) {
  if (!IsPlainName(name)) return Fail(EINVAL);
  struct stat st {};
  if (::fstatat(dir, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : -1;
  if (S_ISREG(st.st_mode)) return 0;
  if (S_ISLNK(st.st_mode)) return Fail(ELOOP);
  return Fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
}

bool ReplacementFile::Open(int dir, std::string_view name, mode_t mode) {
  Discard();
  if (CheckReplaceableAt(dir, name) != 0) return false;
  fd_.Reset(CreateTemporaryAt(dir, name, mode, &temporary_));
  if (!fd_.ok()) return false;
  dir_ = dir;
  name_ = std::string(name);
  return true;
}

bool ReplacementFile::Write(const void* data, size_t size) { return fd_.ok() && WriteWholeFd(fd_.get(), data, size); }

bool ReplacementFile::Commit() {
  if (!fd_.ok()) return false;
  if (::fsync(fd_.get()) != 0) {
    Discard();
    return false;
  }
  fd_.Reset();
  const bool placed = PlaceFileAt(dir_, temporary_, name_);
  temporary_.clear();
  return placed;
}

void ReplacementFile::Discard() {
  if (!fd_.ok()) return;
  fd_.Reset();
  const int error = errno;
  ::unlinkat(dir_, temporary_.c_str(), 0);
  temporary_.clear();
  errno = error;
}

int WriteFileAt(int dir, std::string_view name, const void* data, size_t size, mode_t mode) {
  ReplacementFile file;
  if (!file.Open(dir, name, mode) || !file.Write(data, size) || !file.Commit()) return -1;
  return 0;
}

int RemoveAt(int dir, std::string_view name) {
  if (!IsPlainName(name)) return Fail(EINVAL);
  return RemoveTreeAt(dir, std::string(name), 0);
}

int EmptyFolderAt(int dir) { return EmptyFolderBelowDepth(dir, 0); }

int EmptyFolderBelow(const std::string& root, std::string_view relative) {
  UniqueFd folder(OpenFolderBelow(root, relative, false));
  if (!folder.ok()) return -1;
  return EmptyFolderAt(folder.get());
}

int ListFolderAt(int dir, std::vector<std::string>* names) {
  if (names == nullptr) return Fail(EINVAL);
  names->clear();
  const int listed = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return -1;
  DIR* d = ::fdopendir(listed);
  if (d == nullptr) {
    ::close(listed);
    return -1;
  }
  errno = 0;
  while (const struct dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    if (name != "." && name != "..") names->emplace_back(name);
  }
  const int error = errno;
  ::closedir(d);
  return error == 0 ? 0 : Fail(error);
}

int OpenRegularFileAt(int dir, std::string_view relative, uint64_t maxSize, struct stat* st) {
  std::vector<std::string> parts;
  if (!Components(relative, &parts) || parts.empty()) return Fail(EINVAL);
  const std::string leaf = parts.back();
  parts.pop_back();
  std::string folders;
  for (const std::string& part : parts) folders += part + "/";
  UniqueFd parent(OpenFolderAt(dir, folders, false));
  if (!parent.ok()) return -1;
  // Looked at before it is opened, so a device node is never opened; the
  // descriptor is checked again, so nothing swapped in between is read.
  struct stat before {};
  if (::fstatat(parent.get(), leaf.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (S_ISLNK(before.st_mode)) return Fail(ELOOP);
  if (!S_ISREG(before.st_mode)) return Fail(EINVAL);
  UniqueFd fd(::openat(parent.get(), leaf.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!fd.ok()) return -1;
  struct stat now {};
  if (::fstat(fd.get(), &now) != 0) return -1;
  if (!S_ISREG(now.st_mode) || now.st_dev != before.st_dev || now.st_ino != before.st_ino) return Fail(EINVAL);
  if (now.st_size < 0 || static_cast<uint64_t>(now.st_size) > maxSize) return Fail(EFBIG);
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return -1;
  if (st != nullptr) *st = now;
  return fd.release();
}

int OpenRegularFileBelow(const std::string& root, std::string_view relative, uint64_t maxSize, struct stat* st) {
  UniqueFd top(OpenRootFolder(root));
  if (!top.ok()) return -1;
  return OpenRegularFileAt(top.get(), relative, maxSize, st);
}

int OpenRegularFileInFolder(std::string_view path, uint64_t maxSize, struct stat* st) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return OpenRegularFileBelow(".", path, maxSize, st);
  return OpenRegularFileBelow(std::string(path.substr(0, slash == 0 ? 1 : slash)), path.substr(slash + 1), maxSize, st);
}

int ReadRegularFileAt(int dir, std::string_view relative, uint64_t maxSize, std::string* contents) {
  if (contents == nullptr) return Fail(EINVAL);
  struct stat st {};
  UniqueFd fd(OpenRegularFileAt(dir, relative, maxSize, &st));
  if (!fd.ok()) return -1;
  std::string data;
  data.reserve(static_cast<size_t>(st.st_size));
  std::vector<char> piece(kCopyPiece);
  for (;;) {
    const ssize_t n = ::read(fd.get(), piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    // The file may grow while it is read: the bound holds for what is read.
    if (data.size() + static_cast<size_t>(n) > maxSize) return Fail(EFBIG);
    data.append(piece.data(), static_cast<size_t>(n));
  }
  *contents = std::move(data);
  return 0;
}

bool HasFreeSpace(int dir, uint64_t bytes) {
  struct statvfs vfs {};
  if (::fstatvfs(dir, &vfs) != 0) return false;
  const uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  if (static_cast<uint64_t>(vfs.f_bavail) >= (bytes + unit - 1) / unit) return true;
  errno = ENOSPC;
  return false;
}

int CopyRegularFileAt(int sourceDir, std::string_view source, uint64_t maxSize, int targetDir, std::string_view name,
                      mode_t mode) {
  struct stat st {};
  UniqueFd in(OpenRegularFileAt(sourceDir, source, maxSize, &st));
  if (!in.ok()) return -1;
  if (!HasFreeSpace(targetDir, static_cast<uint64_t>(st.st_size))) return -1;
  ReplacementFile out;
  if (!out.Open(targetDir, name, mode)) return -1;
  std::vector<char> piece(kCopyPiece);
  uint64_t copied = 0;
  for (;;) {
    const ssize_t n = ::read(in.get(), piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    copied += static_cast<uint64_t>(n);
    if (copied > maxSize) return Fail(EFBIG);
    if (!out.Write(piece.data(), static_cast<size_t>(n))) return -1;
  }
  return out.Commit() ? 0 : -1;
}

// ---- What the daemon shares with its peers ----

gid_t MivarPeerGroup(void) {
  std::string (*configured)() = sPeerGroupName.load();
  const std::string name = configured != nullptr ? configured() : MIVAR_DEFAULT_PEER_GROUP;
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(16384);
  if (!name.empty() && getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
    return found->gr_gid;
  static std::atomic<bool> told{false};
  if (!told.exchange(true))
    LogError("no group %s: queues and shared files keep the daemon's own group\n", name.c_str());
  return ::getegid();
}

bool MivarShareDescriptor(int fd, mode_t mode) {
  // The group first: the mode then never grants a group that is not yet ours.
  return ::fchown(fd, static_cast<uid_t>(-1), MivarPeerGroup()) == 0 && ::fchmod(fd, mode) == 0;
}

bool MivarSharePath(const std::string& path, mode_t mode) {
  // O_NONBLOCK: a FIFO put at the name must not hold the daemon in open().
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  const bool shared =
      ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) && MivarShareDescriptor(fd, mode);
  ::close(fd);
  return shared;
}

bool MivarCreateSharedFile(const std::string& path, mode_t mode) {
  // Owner-only until the group and mode are set: no moment in which anybody
  // else could open it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    const bool shared = MivarShareDescriptor(fd, mode);
    ::close(fd);
    if (!shared) LogError("cannot give %s to the peers' group\n", path.c_str());
    return true;
  }
  struct stat st;
  return errno == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
