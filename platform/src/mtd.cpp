// MTD partitions. A character device gets the kernel's requests as they are; a
// regular file (the simulated root) gets the same calls with NAND rules
// emulated, so the flash writers run unchanged on both and a missing erase, an
// unaligned write or a retired block shows up in tests as it would on the part.
// The emulation reads its sidecar files (.geom, .bad, .fault) on every call so
// a test can change them between operations. docs/platform.md has the rules.
#include "platform/mtd.h"

#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/paths.h"

namespace platform {
namespace {

constexpr uint32_t kDefaultEraseSize = 128 * 1024;
constexpr uint32_t kDefaultWriteSize = 2048;
constexpr size_t kMaxSidecarBytes = 64 * 1024;  // sidecars are a few lines

// Emulated descriptors by number, with the file they were opened on so that a
// reused number (closed with close() instead of MtdClose) is not mistaken.
struct OpenFile {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
};
std::mutex gFilesLock;
std::map<int, OpenFile> gFiles;

// One emulated operation at a time: a write is read, check, write.
std::mutex gEmulationLock;

bool ReadSmallFile(const std::string& path, std::string* out, bool* missing) {
  *missing = false;
  out->clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *missing = (errno == ENOENT);
    return false;
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) {
    out->append(buf, static_cast<size_t>(n));
    if (out->size() > kMaxSidecarBytes) break;
  }
  int saved = errno;
  close(fd);
  errno = saved;
  return n >= 0 && out->size() <= kMaxSidecarBytes;
}

bool ParseU64(const std::string& text, uint64_t* value) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || end == text.c_str() || *end != '\0') return false;
  *value = v;
  return true;
}

bool PowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The view of one emulated partition for one operation.
struct Emulated {
  int fd = -1;
  std::string path;
  uint64_t size = 0;
  uint32_t erasesize = kDefaultEraseSize;
  uint32_t writesize = kDefaultWriteSize;
  std::set<uint64_t> bad;

  uint64_t BlockOf(uint64_t offset) const { return offset / erasesize; }
};

// Hands each blank-separated token of the sidecar file at path to take,
// which answers false for a malformed one (EINVAL). A missing file has no
// tokens; one that cannot be read fails with EIO.
template <class Take>
bool ForEachSidecarToken(const std::string& path, Take take) {
  std::string text;
  bool missing = false;
  if (!ReadSmallFile(path, &text, &missing)) {
    if (missing) return true;
    errno = EIO;
    return false;
  }
  std::istringstream in(text);
  std::string token;
  while (in >> token) {
    if (!take(token)) {
      errno = EINVAL;
      return false;
    }
  }
  return true;
}

// "erasesize=N writesize=N"; a missing file gives the defaults.
bool LoadGeometry(Emulated* e) {
  const bool read = ForEachSidecarToken(e->path + ".geom", [e](const std::string& token) {
    size_t eq = token.find('=');
    uint64_t v = 0;
    if (eq == std::string::npos || !ParseU64(token.substr(eq + 1), &v) || v > UINT32_MAX) return false;
    std::string key = token.substr(0, eq);
    if (key == "erasesize") {
      e->erasesize = static_cast<uint32_t>(v);
    } else if (key == "writesize") {
      e->writesize = static_cast<uint32_t>(v);
    } else {
      return false;
    }
    return true;
  });
  if (!read) return false;
  if (!PowerOfTwo(e->erasesize) || !PowerOfTwo(e->writesize) || e->writesize > e->erasesize) {
    errno = EINVAL;
    return false;
  }
  return true;
}

// One block index per line; blank lines are skipped.
bool LoadBadBlocks(Emulated* e) {
  return ForEachSidecarToken(e->path + ".bad", [e](const std::string& token) {
    uint64_t block = 0;
    if (!ParseU64(token, &block)) return false;
    e->bad.insert(block);
    return true;
  });
}

// Calls that a "+K" fault line let pass so far, by file and line.
std::map<std::string, uint64_t> gFaultPassed;

// Lines "<op>" (every block), "<op> <block>" or "<op> <block> +K" (the first K
// calls on that block pass, the later ones fail); '#' starts a comment.
// Returns 1 when the operation on the block is to fail, 0 when not, -1 when
// the file cannot be read or parsed. block < 0 asks for a whole-partition op.
// Called with gEmulationLock held.
int FaultPlanned(const std::string& path, const char* op, int64_t block) {
  std::string text;
  bool missing = false;
  if (!ReadSmallFile(path + ".fault", &text, &missing)) {
    if (missing) return 0;
    errno = EIO;
    return -1;
  }
  static const char* const kOps[] = {"open", "getinfo", "erase", "write", "read", "isbad", "markbad"};
  std::istringstream lines(text);
  std::string line;
  int hit = 0;
  while (std::getline(lines, line)) {
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string name, blockText, passText, extra;
    if (!(words >> name)) continue;
    bool known = false;
    for (const char* k : kOps) known = known || name == k;
    uint64_t target = 0;
    uint64_t pass = 0;
    bool hasBlock = static_cast<bool>(words >> blockText);
    bool hasPass = hasBlock && static_cast<bool>(words >> passText);
    if (!known || (hasBlock && !ParseU64(blockText, &target)) ||
        (hasPass && (passText.size() < 2 || passText[0] != '+' || !ParseU64(passText.substr(1), &pass))) ||
        (words >> extra)) {
      errno = EINVAL;
      return -1;
    }
    if (name != op) continue;
    if (hasBlock && !(block >= 0 && static_cast<uint64_t>(block) == target)) continue;
    if (hasPass) {
      uint64_t& passed = gFaultPassed[path + "\n" + line];
      if (passed < pass) {
        ++passed;
        continue;
      }
    }
    hit = 1;
  }
  return hit;
}

// Power cut: "$MIVAR_ROOT/dev/mtd.powercut" holds N. Every block erase, page
// program and bad-block mark of any emulated partition counts one down; the
// Nth does not happen: the file is removed (power comes back once) and the
// process ends at once with EXIT_CODE_POWER_CUT, as if the supply had failed
// just before it. Called with gEmulationLock held.
void PowerCutCheck() {
  const std::string path = RootedPath("/dev/mtd.powercut");
  std::string text;
  bool missing = false;
  if (!ReadSmallFile(path, &text, &missing)) return;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  uint64_t left = 0;
  if (!ParseU64(text, &left) || left == 0) return;
  if (left > 1) {
    std::string next = std::to_string(left - 1) + "\n";
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd >= 0) {
      ssize_t n = write(fd, next.data(), next.size());
      (void)n;
      close(fd);
    }
    return;
  }
  unlink(path.c_str());
  fflush(nullptr);
  _exit(EXIT_CODE_POWER_CUT);
}

// Fails with EIO when a fault is planned for op on block (errno set).
bool FaultCheck(const std::string& path, const char* op, int64_t block) {
  int f = FaultPlanned(path, op, block);
  if (f == 0) return true;
  if (f > 0) errno = EIO;
  return false;
}

std::string PathOfDescriptor(int fd, const struct stat& st) {
  {
    std::lock_guard<std::mutex> lock(gFilesLock);
    auto it = gFiles.find(fd);
    if (it != gFiles.end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino) {
      return it->second.path;
    }
  }
  // Opened some other way: ask the kernel which file it is.
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::vector<char> buf(4096);
  ssize_t n = readlink(link, buf.data(), buf.size() - 1);
  if (n <= 0) return "";
  return std::string(buf.data(), static_cast<size_t>(n));
}

enum class Kind { Device, Emulated, Error };

// Decides the road for a descriptor; for a regular file loads its geometry and
// bad blocks into *e.
Kind Classify(int fd, Emulated* e) {
  struct stat st;
  if (fstat(fd, &st) != 0) return Kind::Error;
  if (S_ISCHR(st.st_mode)) return Kind::Device;
  if (!S_ISREG(st.st_mode)) {
    errno = ENOTTY;
    return Kind::Error;
  }
  e->fd = fd;
  e->path = PathOfDescriptor(fd, st);
  if (e->path.empty()) {
    errno = EBADF;
    return Kind::Error;
  }
  e->size = static_cast<uint64_t>(st.st_size);
  if (!LoadGeometry(e) || !LoadBadBlocks(e)) return Kind::Error;
  return Kind::Emulated;
}

// Repeats a positioned transfer (pread or pwrite) until all len bytes are
// moved; a transfer that moves nothing fails with EIO.
template <class Buffer, class Transfer>
bool FullTransfer(Transfer transfer, int fd, Buffer* buf, size_t len, uint64_t offset) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = transfer(fd, buf + done, len - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool FullPread(int fd, uint8_t* buf, size_t len, uint64_t offset) { return FullTransfer(pread, fd, buf, len, offset); }

bool FullPwrite(int fd, const uint8_t* buf, size_t len, uint64_t offset) {
  return FullTransfer(pwrite, fd, buf, len, offset);
}

int EmulatedErase(Emulated& e, uint64_t start, uint64_t length) {
  if (length == 0) return 0;
  if (start % e.erasesize != 0 || length % e.erasesize != 0 || start >= e.size || length > e.size - start) {
    errno = EINVAL;
    return -1;
  }
  std::vector<uint8_t> erased(e.erasesize, 0xFF);
  // Block by block, as the chip does: the first bad or failing block ends it.
  for (uint64_t off = start; off < start + length; off += e.erasesize) {
    uint64_t block = e.BlockOf(off);
    if (e.bad.count(block)) {
      errno = EIO;
      return -1;
    }
    if (!FaultCheck(e.path, "erase", static_cast<int64_t>(block))) return -1;
    PowerCutCheck();
    if (!FullPwrite(e.fd, erased.data(), erased.size(), off)) return -1;
  }
  return 0;
}

ssize_t EmulatedWrite(Emulated& e, const uint8_t* data, size_t len, int64_t offset) {
  if (offset < 0) {
    errno = EINVAL;
    return -1;
  }
  uint64_t off = static_cast<uint64_t>(offset);
  if (len == 0) return 0;
  if (off >= e.size) {
    errno = ENOSPC;
    return -1;
  }
  if (len > e.size - off) len = static_cast<size_t>(e.size - off);
  // NAND programs whole pages only.
  if (off % e.writesize != 0 || len % e.writesize != 0) {
    errno = EINVAL;
    return -1;
  }
  // The bit check needs the old page; a write-only descriptor cannot read it.
  int readFd = e.fd;
  int mode = fcntl(e.fd, F_GETFL);
  if (mode >= 0 && (mode & O_ACCMODE) == O_WRONLY) {
    readFd = open(e.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (readFd < 0) return -1;
  }
  struct CloseReader {
    int fd, own;
    ~CloseReader() {
      if (fd != own) close(fd);
    }
  } closeReader{readFd, e.fd};
  std::vector<uint8_t> old(e.writesize);
  for (size_t done = 0; done < len; done += e.writesize) {
    uint64_t at = off + done;
    uint64_t block = e.BlockOf(at);
    if (e.bad.count(block)) {
      errno = EIO;
      return -1;
    }
    if (!FaultCheck(e.path, "write", static_cast<int64_t>(block))) return -1;
    if (!FullPread(readFd, old.data(), old.size(), at)) return -1;
    // Programming can only clear bits; a 0 that should become 1 means the
    // page was not erased first.
    for (size_t i = 0; i < e.writesize; ++i) {
      if ((old[i] & data[done + i]) != data[done + i]) {
        errno = EIO;
        return -1;
      }
    }
    PowerCutCheck();
    if (!FullPwrite(e.fd, data + done, e.writesize, at)) return -1;
  }
  return static_cast<ssize_t>(len);
}

ssize_t EmulatedRead(Emulated& e, uint8_t* data, size_t len, int64_t offset) {
  if (offset < 0) {
    errno = EINVAL;
    return -1;
  }
  uint64_t off = static_cast<uint64_t>(offset);
  if (off >= e.size || len == 0) return 0;
  if (len > e.size - off) len = static_cast<size_t>(e.size - off);
  for (uint64_t b = e.BlockOf(off); b <= e.BlockOf(off + len - 1); ++b) {
    if (!FaultCheck(e.path, "read", static_cast<int64_t>(b))) return -1;
  }
  if (!FullPread(e.fd, data, len, off)) return -1;
  return static_cast<ssize_t>(len);
}

// The skeleton of every operation on an open flash: under the emulation lock,
// onDevice() on an MTD device, onEmulated(e) on an emulated one; -1 when the
// descriptor is neither (errno set by Classify).
template <class Result, class OnDevice, class OnEmulated>
Result Operation(int fd, OnDevice onDevice, OnEmulated onEmulated) {
  std::lock_guard<std::mutex> lock(gEmulationLock);
  Emulated e;
  switch (Classify(fd, &e)) {
    case Kind::Device: return onDevice();
    case Kind::Emulated: return onEmulated(e);
    case Kind::Error: break;
  }
  return -1;
}

// The erase block holding offset on an emulated flash, after op's planned
// fault: false with errno set (EINVAL for an offset outside the flash).
bool EmulatedBlockAt(const Emulated& e, int64_t offset, const char* op, uint64_t* block) {
  if (offset < 0 || static_cast<uint64_t>(offset) >= e.size) {
    errno = EINVAL;
    return false;
  }
  *block = e.BlockOf(static_cast<uint64_t>(offset));
  return FaultCheck(e.path, op, static_cast<int64_t>(*block));
}

}  // namespace

int MtdOpen(const char* fixedPath, int flags) {
  if (!fixedPath) {
    errno = EINVAL;
    return -1;
  }
  std::string path = RootedPath(fixedPath);
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    std::lock_guard<std::mutex> lock(gEmulationLock);
    if (!FaultCheck(path, "open", -1)) return -1;
  }
  int fd = open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return -1;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::lock_guard<std::mutex> lock(gFilesLock);
    gFiles[fd] = OpenFile{path, st.st_dev, st.st_ino};
  }
  return fd;
}

int MtdClose(int fd) {
  {
    std::lock_guard<std::mutex> lock(gFilesLock);
    gFiles.erase(fd);
  }
  return close(fd);
}

int MtdGetInfo(int fd, MtdInfo* info) {
  if (!info) {
    errno = EINVAL;
    return -1;
  }
  return Operation<int>(
      fd,
      [&] {
        mtd_info_user mi;
        std::memset(&mi, 0, sizeof mi);
        if (ioctl(fd, MEMGETINFO, &mi) != 0) return -1;
        info->type = mi.type;
        info->flags = mi.flags;
        info->size = mi.size;
        info->erasesize = mi.erasesize;
        info->writesize = mi.writesize;
        info->oobsize = mi.oobsize;
        return 0;
      },
      [&](Emulated& e) {
        if (!FaultCheck(e.path, "getinfo", -1)) return -1;
        if (e.size > UINT32_MAX) {
          errno = EOVERFLOW;
          return -1;
        }
        info->type = MTD_NANDFLASH;
        info->flags = MTD_CAP_NANDFLASH;
        info->size = static_cast<uint32_t>(e.size);
        info->erasesize = e.erasesize;
        info->writesize = e.writesize;
        info->oobsize = e.writesize / 32;  // 64 spare bytes per 2 KiB page
        return 0;
      });
}

int MtdErase(int fd, uint32_t start, uint32_t length) {
  return Operation<int>(
      fd,
      [&] {
        erase_info_user ei;
        ei.start = start;
        ei.length = length;
        return ioctl(fd, MEMERASE, &ei) == 0 ? 0 : -1;
      },
      [&](Emulated& e) { return EmulatedErase(e, start, length); });
}

int MtdIsBad(int fd, int64_t offset) {
  return Operation<int>(
      fd,
      [&] {
        loff_t ofs = offset;
        int r = ioctl(fd, MEMGETBADBLOCK, &ofs);
        if (r < 0) return -1;
        return r > 0 ? 1 : 0;
      },
      [&](Emulated& e) {
        uint64_t block = 0;
        if (!EmulatedBlockAt(e, offset, "isbad", &block)) return -1;
        return e.bad.count(block) ? 1 : 0;
      });
}

int MtdMarkBad(int fd, int64_t offset) {
  return Operation<int>(
      fd,
      [&] {
        loff_t ofs = offset;
        return ioctl(fd, MEMSETBADBLOCK, &ofs) == 0 ? 0 : -1;
      },
      [&](Emulated& e) {
        uint64_t block = 0;
        if (!EmulatedBlockAt(e, offset, "markbad", &block)) return -1;
        if (e.bad.count(block)) return 0;
        PowerCutCheck();
        std::string line = std::to_string(block) + "\n";
        int bfd = open((e.path + ".bad").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (bfd < 0) return -1;
        ssize_t n = write(bfd, line.data(), line.size());
        int saved = errno;
        close(bfd);
        if (n != static_cast<ssize_t>(line.size())) {
          errno = n < 0 ? saved : EIO;
          return -1;
        }
        return 0;
      });
}

ssize_t MtdPwrite(int fd, const void* data, size_t len, int64_t offset) {
  if (!data && len > 0) {
    errno = EFAULT;
    return -1;
  }
  return Operation<ssize_t>(
      fd, [&] { return pwrite(fd, data, len, static_cast<off_t>(offset)); },
      [&](Emulated& e) { return EmulatedWrite(e, static_cast<const uint8_t*>(data), len, offset); });
}

ssize_t MtdPread(int fd, void* data, size_t len, int64_t offset) {
  if (!data && len > 0) {
    errno = EFAULT;
    return -1;
  }
  return Operation<ssize_t>(
      fd, [&] { return pread(fd, data, len, static_cast<off_t>(offset)); },
      [&](Emulated& e) { return EmulatedRead(e, static_cast<uint8_t*>(data), len, offset); });
}

}  // namespace platform
