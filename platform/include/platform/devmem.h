// "/dev/mem": maps a physical page. Under a root it is a sparse regular file and
// the same mmap code runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace platform {

// Results of DevMemMap, so a caller can report the failing step.
constexpr int DEVMEM_OK = 0;
constexpr int DEVMEM_OPEN_FAILED = -1;  // "/dev/mem" could not be opened
constexpr int DEVMEM_MAP_FAILED = -2;   // mmap failed (or physPage not page aligned)

struct DevMemMapping {
  int fd = -1;
  void* base = nullptr;  // start of the mapped page
  size_t length = 0;
};

// Maps length bytes at physical address physPage (page aligned), read-write and
// shared, from "/dev/mem" opened with synchronous writes. DEVMEM_OK or a
// failure above (errno set; nothing is left open on failure).
int DevMemMap(off_t physPage, size_t length, DevMemMapping* out);

// Unmaps and closes "/dev/mem" (the descriptor is closed on every path).
// 0, or -1 when munmap failed.
int DevMemUnmap(DevMemMapping* m);

}  // namespace platform
