// Helpers the fuzz targets share: a bounded reader over the input bytes and a
// NUL-terminated copy for text parsers.
#pragma once

#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

// A scaled pause of a few microseconds would last the kernel's default timer
// slack (50 us) instead: pauses end on time.
inline void FuzzShortSleeps() { prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0); }

// The daemon's pauses (100 ms between LUT packets, say) would cap a target
// at a few executions a second: run it as the tests do, under a simulated
// root with the clock scaled down. Called from LLVMFuzzerInitialize, before
// the clock reads its setting.
inline void FuzzUseScaledClock() {
  FuzzShortSleeps();
  static char inMemory[] = "/dev/shm/mivar-fuzz-XXXXXX";
  static char onDisk[] = "/tmp/mivar-fuzz-XXXXXX";
  static const char* root = nullptr;
  if (!getenv("MIVAR_ROOT") && ((root = mkdtemp(inMemory)) || (root = mkdtemp(onDisk)))) {
    setenv("MIVAR_ROOT", root, 1);
    // Removed again when the run ends.
    atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(root, ec);
    });
  }
  setenv("MIVAR_TIME_SCALE", "100000", 1);
}

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t Left() const { return size_ - pos_; }

  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }

  // Copies up to n bytes into out, zero-filling what the input lacks.
  void Bytes(void* out, size_t n) {
    size_t take = n < Left() ? n : Left();
    if (take) memcpy(out, data_ + pos_, take);
    memset(static_cast<uint8_t*>(out) + take, 0, n - take);
    pos_ += take;
  }

  // The rest of the input, every byte.
  std::string RestBytes() {
    std::string s(reinterpret_cast<const char*>(data_ + pos_), Left());
    pos_ = size_;
    return s;
  }

  // The rest of the input as a text (cut at its first NUL, as C code reads it).
  std::string Rest() {
    std::string s(reinterpret_cast<const char*>(data_ + pos_), Left());
    pos_ = size_;
    return s.c_str();
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// The input as a file with a path, kept in memory.
class MemFile {
 public:
  MemFile(const uint8_t* data, size_t size) : fd_(memfd_create("fuzz-input", 0)) {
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
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;
  const char* Path() const { return path_.c_str(); }
  bool Ok() const { return fd_ >= 0; }

 private:
  int fd_;
  std::string path_;
};
