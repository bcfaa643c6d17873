// "/dev/mem": maps a physical page. Under a root it is a sparse regular file and
// the same mmap code runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace platform {

struct DevMemMapping {
  int fd = -1;
  void* base = nullptr;  // start of the mapped page
  size_t length = 0;
};

// Maps length bytes at physical address physPage (page aligned). 0 or -1.
int DevMemMap(off_t physPage, size_t length, DevMemMapping* out);
void DevMemUnmap(DevMemMapping* m);

}  // namespace platform
