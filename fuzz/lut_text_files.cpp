// LUT and matrix text files, as they come from a stick, the web application
// or the USB device link: the readers must refuse what is not a LUT set
// without reading past their tables.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "MIVArLUTHandler.h"

namespace {

// The input as a file with a path, kept in memory.
class MemFile {
 public:
  MemFile(const uint8_t* data, size_t size) : fd_(memfd_create("fuzz-lut", 0)) {
    if (fd_ < 0) return;
    size_t done = 0;
    while (done < size) {
      ssize_t n = write(fd_, data + done, size - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemFile() {
    if (fd_ >= 0) close(fd_);
  }
  const char* Path() const { return path_.c_str(); }
  bool Ok() const { return fd_ >= 0; }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256 * 1024) return 0;  // a LUT set is about 40 KiB of text
  MemFile file(data, size);
  if (!file.Ok()) return 0;

  static uint16_t luts[LUT_COLORS][LUT_TABLE_SIZE];
  ReadLutsFromFile(file.Path(), luts);

  int16_t matrix[9] = {0};
  int16_t count = 0;
  ReadMatrix(file.Path(), matrix, &count);
  return 0;
}
