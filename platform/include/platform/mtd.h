// MTD flash partitions. On the monitor "/dev/mtdN" is a character device driven
// with MEMGETINFO, MEMERASE, MEMGETBADBLOCK, MEMSETBADBLOCK and positioned writes.
// Under a root it is a regular file of the partition's size with NAND rules
// emulated: erase fills 0xFF, a write may only clear bits, writes are whole
// pages (offset and length multiples of writesize, as the kernel's NAND layer
// demands). Geometry comes from "<file>.geom" ("erasesize=N writesize=N"), bad
// blocks from "<file>.bad" (one block index per line). Faults are injected
// through "<file>.fault" (see docs/platform.md).
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace platform {

// Exit code of a process whose power the emulation cut ("dev/mtd.powercut").
constexpr int EXIT_CODE_POWER_CUT = 102;

struct MtdInfo {
  uint8_t type = 0;
  uint32_t flags = 0;
  uint32_t size = 0;       // partition size in bytes
  uint32_t erasesize = 0;  // erase block size
  uint32_t writesize = 0;  // page size
  uint32_t oobsize = 0;
};

// Opens a partition by its fixed path ("/dev/mtd9"); flags as for open(2).
// Returns a descriptor or -1.
int MtdOpen(const char* fixedPath, int flags);
int MtdClose(int fd);

int MtdGetInfo(int fd, MtdInfo* info);                  // 0 or -1
int MtdErase(int fd, uint32_t start, uint32_t length);  // 0 or -1; block aligned
int MtdIsBad(int fd, int64_t offset);                   // 1 bad, 0 good, -1 error
int MtdMarkBad(int fd, int64_t offset);                 // 0 or -1

ssize_t MtdPwrite(int fd, const void* data, size_t len, int64_t offset);
ssize_t MtdPread(int fd, void* data, size_t len, int64_t offset);

}  // namespace platform
