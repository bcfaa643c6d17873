// /dev/mem on the simulated root: a sparse file, mapped with the same code as
// on the monitor; what is written through the map lands in the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "TempRoot.h"
#include "platform/devmem.h"

namespace {

// Maps one page of /dev/mem below a simulated root, changes a 32-bit word through the mapping and
// reads it back through a separate descriptor. A second test checks which result a failed mapping,
// a failed open and an unmap with nothing mapped give.
constexpr off_t kPadControlPage = 0xE0700000;
constexpr size_t kPadControlWord = 0x668;
constexpr size_t kPageSize = 4096;

TEST(DevMem, MapWriteAndReadBackThroughTheFile) {
  mivartest::TempRoot root;
  const std::string mem = root.At("/dev/mem");
  uint32_t before = 0xFFFFFFFFu;
  int fd = open(mem.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // Sets all bits of the word at file offset 0xE0700668, so that one cleared bit stands out later.
  ASSERT_EQ(pwrite(fd, &before, sizeof before, kPadControlPage + kPadControlWord), 4);

  platform::DevMemMapping m;
  ASSERT_EQ(platform::DevMemMap(kPadControlPage, kPageSize, &m), platform::DEVMEM_OK) << strerror(errno);
  ASSERT_NE(m.base, nullptr);
  EXPECT_GE(m.fd, 0);
  // volatile makes the compiler carry out each read and write of the mapped word.
  volatile uint32_t* word = reinterpret_cast<volatile uint32_t*>(static_cast<uint8_t*>(m.base) + kPadControlWord);
  EXPECT_EQ(*word, 0xFFFFFFFFu);
  *word = *word & ~(1u << 14);
  EXPECT_EQ(platform::DevMemUnmap(&m), 0);
  EXPECT_EQ(m.base, nullptr);
  EXPECT_EQ(m.fd, -1);

  uint32_t after = 0;
  ASSERT_EQ(pread(fd, &after, sizeof after, kPadControlPage + kPadControlWord), 4);
  // Bit 14 is 0x4000, and 0xFFFFFFFF without it is 0xFFFFBFFF.
  EXPECT_EQ(after, 0xFFFFBFFFu);
  close(fd);
}

TEST(DevMem, FailuresNameTheirStep) {
  mivartest::TempRoot root;
  platform::DevMemMapping m;
  // The offset must be a multiple of the page size, and the length must not be zero.
  EXPECT_EQ(platform::DevMemMap(kPadControlPage + 1, kPageSize, &m), platform::DEVMEM_MAP_FAILED);
  EXPECT_EQ(platform::DevMemMap(kPadControlPage, 0, &m), platform::DEVMEM_MAP_FAILED);
  EXPECT_EQ(m.fd, -1);
  ASSERT_EQ(unlink(root.At("/dev/mem").c_str()), 0);
  errno = 0;
  EXPECT_EQ(platform::DevMemMap(kPadControlPage, kPageSize, &m), platform::DEVMEM_OPEN_FAILED);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(platform::DevMemUnmap(&m), 0);  // nothing mapped: harmless
}

}  // namespace
