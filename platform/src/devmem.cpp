// "/dev/mem" mappings: open with synchronous writes, map one shared window,
// unmap and close. On a simulated root the file is sparse and the writes land
// in it, so a test reads them back through the file.
#include "platform/devmem.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "platform/paths.h"

namespace platform {

int DevMemMap(off_t physPage, size_t length, DevMemMapping* out) {
  if (!out) {
    errno = EINVAL;
    return DEVMEM_MAP_FAILED;
  }
  *out = DevMemMapping{};
  const long page = sysconf(_SC_PAGESIZE);
  if (length == 0 || physPage < 0 || (page > 0 && physPage % page != 0)) {
    errno = EINVAL;
    return DEVMEM_MAP_FAILED;
  }
  int fd = open(RootedPath("/dev/mem").c_str(), O_RDWR | O_SYNC | O_CLOEXEC);
  if (fd < 0) return DEVMEM_OPEN_FAILED;
  void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, physPage);
  if (base == MAP_FAILED) {
    int saved = errno;
    close(fd);
    errno = saved;
    return DEVMEM_MAP_FAILED;
  }
  out->fd = fd;
  out->base = base;
  out->length = length;
  return DEVMEM_OK;
}

int DevMemUnmap(DevMemMapping* m) {
  if (!m) return 0;
  int rc = 0;
  if (m->base) {
    rc = munmap(m->base, m->length);
  }
  int saved = errno;
  if (m->fd >= 0) close(m->fd);
  errno = saved;
  *m = DevMemMapping{};
  return rc == 0 ? 0 : -1;
}

}  // namespace platform
