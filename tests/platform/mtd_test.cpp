// The MTD seam on the simulated root: NAND rules, geometry, bad blocks and
// injected faults on the partition files that mkroot.sh lays out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mtd/mtd-user.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "TempRoot.h"
#include "platform/mtd.h"

namespace {

// Drives the MTD calls against files in a temporary root that behave like NAND: an erase sets
// whole blocks to 0xFF, and a write takes whole pages and can only clear bits. The fixture keeps a
// descriptor open on a partition of four blocks of 128 KiB. Tests steer it through files beside
// the partition: .geom for the geometry, .bad for bad block numbers and .fault for forced errors.
// Changes to these take effect while the descriptor stays open. Three tests outside the fixture
// cover a write-only descriptor, a character device and a missing partition.
constexpr int64_t kBlock = 131072;
constexpr int64_t kPage = 2048;
constexpr int64_t kPartition = 512 * 1024;  // /dev/mtd9

class MtdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root_ member is constructed before SetUp runs, so this path already resolves inside the
    // temporary root.
    fd_ = platform::MtdOpen("/dev/mtd9", O_RDWR | O_SYNC);
    ASSERT_GE(fd_, 0) << strerror(errno);
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when fd_ is still negative.
    if (fd_ >= 0) platform::MtdClose(fd_);
  }
  // Without a suffix this is the partition file itself; with ".bad", ".geom" or ".fault" it is the
  // file that steers it.
  std::string File(const char* suffix = "") const { return root_.At(std::string("/dev/mtd9") + suffix); }
  // Uses EXPECT because ASSERT can't be used in a function that returns a value. After a failed
  // read the test is marked as failed, and the bytes not read stay zero in the result.
  std::vector<uint8_t> Read(uint32_t offset, size_t len) {
    std::vector<uint8_t> buf(len);
    EXPECT_EQ(platform::MtdPread(fd_, buf.data(), len, offset), static_cast<ssize_t>(len));
    return buf;
  }
  // An empty vector gives true, so callers have to read at least one byte for the check to mean
  // anything.
  static bool All(const std::vector<uint8_t>& v, uint8_t b) {
    for (uint8_t x : v) {
      if (x != b) return false;
    }
    return true;
  }

  // Outlives TearDown, so the descriptor is closed before the root is destroyed.
  mivartest::TempRoot root_;
  int fd_ = -1;
};

TEST_F(MtdTest, InfoGivesFileSizeAndGeometry) {
  platform::MtdInfo info;
  ASSERT_EQ(platform::MtdGetInfo(fd_, &info), 0);
  EXPECT_EQ(info.type, MTD_NANDFLASH);
  EXPECT_EQ(info.size, kPartition);
  EXPECT_EQ(info.erasesize, kBlock);
  EXPECT_EQ(info.writesize, kPage);
}

TEST_F(MtdTest, GeometryFileIsReadAndCheckedOnEveryCall) {
  struct Case {
    const char* geom;  // nullptr: no file
    int rc;
    uint32_t erasesize, writesize;
  };
  // A key left out takes its default: "writesize=512" alone keeps blocks of 131072 bytes. An
  // unknown key such as pagesize is an error and is not skipped.
  const Case cases[] = {
      {"erasesize=65536 writesize=4096\n", 0, 65536, 4096},
      {nullptr, 0, kBlock, kPage},  // defaults
      {"writesize=512", 0, kBlock, 512},
      {"erasesize=100000 writesize=2048", -1, 0, 0},  // not a power of two
      {"erasesize=2048 writesize=4096", -1, 0, 0},    // page larger than block
      {"erasesize=131072 pagesize=2048", -1, 0, 0},
      {"erasesize=abc", -1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.geom ? c.geom : "(missing)");
    // Removes the geometry of the previous case, which the case without a file would otherwise
    // read. On the first pass there may be none, so the result is ignored.
    unlink(File(".geom").c_str());
    if (c.geom) {
      ASSERT_TRUE(mivartest::WriteFile(File(".geom"), c.geom));
    }
    platform::MtdInfo info;
    errno = 0;
    // The descriptor is the same for all cases, so a changed geometry is seen without opening the
    // partition again.
    ASSERT_EQ(platform::MtdGetInfo(fd_, &info), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(info.erasesize, c.erasesize);
      EXPECT_EQ(info.writesize, c.writesize);
    } else {
      EXPECT_EQ(errno, EINVAL);
    }
  }
}

TEST_F(MtdTest, EraseFillsBlocksWithOnes) {
  std::vector<uint8_t> zeros(2 * kPage, 0x00);
  // Writes 4096 zero bytes at the start of block 1, so that the erase has cleared bits to set
  // again.
  ASSERT_EQ(platform::MtdPwrite(fd_, zeros.data(), zeros.size(), kBlock), static_cast<ssize_t>(zeros.size()));
  EXPECT_TRUE(All(Read(kBlock, zeros.size()), 0x00));
  ASSERT_EQ(platform::MtdErase(fd_, kBlock, kBlock), 0);
  // Reads the whole block, not just the two pages written.
  EXPECT_TRUE(All(Read(kBlock, kBlock), 0xFF));
  // A whole-partition erase, as the record writers do.
  ASSERT_EQ(platform::MtdPwrite(fd_, zeros.data(), kPage, 0), static_cast<ssize_t>(kPage));
  // One call covers all four blocks, from 0 to 524288.
  ASSERT_EQ(platform::MtdErase(fd_, 0, kPartition), 0);
  EXPECT_TRUE(All(Read(0, kPartition), 0xFF));
}

TEST_F(MtdTest, EraseMustBeBlockAlignedAndInside) {
  // In turn: a start off the block boundary, a length that is no multiple of a block, a start in
  // mid-block, a length one block past the end, and a start exactly at the end.
  const struct {
    uint32_t start, length;
  } cases[] = {{1, kBlock}, {0, 1000}, {kBlock / 2, kBlock}, {0, kPartition + kBlock}, {kPartition, kBlock}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << "+" << c.length);
    errno = 0;
    EXPECT_EQ(platform::MtdErase(fd_, c.start, c.length), -1);
    EXPECT_EQ(errno, EINVAL);
  }
  // A zero length is accepted and is no error.
  EXPECT_EQ(platform::MtdErase(fd_, 0, 0), 0);
}

TEST_F(MtdTest, WriteWithoutEraseIsCaught) {
  std::vector<uint8_t> page(kPage, 0xF0);
  ASSERT_EQ(platform::MtdPwrite(fd_, page.data(), kPage, 0), static_cast<ssize_t>(kPage));
  // Clearing more bits is what programming can do.
  std::vector<uint8_t> fewer(kPage, 0x30);
  // 0xF0 is 11110000 and 0x30 is 00110000: only the two top bits change, from 1 to 0.
  EXPECT_EQ(platform::MtdPwrite(fd_, fewer.data(), kPage, 0), static_cast<ssize_t>(kPage));
  // Setting a cleared bit needs an erase first.
  std::vector<uint8_t> record(kPage, 0x0F);
  errno = 0;
  // 0x0F needs the four low bits at 1, but the first write cleared them. The whole write is
  // refused.
  EXPECT_EQ(platform::MtdPwrite(fd_, record.data(), kPage, 0), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_TRUE(All(Read(0, kPage), 0x30));  // nothing written
  ASSERT_EQ(platform::MtdErase(fd_, 0, kBlock), 0);
  EXPECT_EQ(platform::MtdPwrite(fd_, record.data(), kPage, 0), static_cast<ssize_t>(kPage));
  EXPECT_TRUE(All(Read(0, kPage), 0x0F));
}

TEST_F(MtdTest, WritesAreWholePages) {
  struct Case {
    int64_t offset;
    size_t len;
    ssize_t result;
    // Compared only when result is negative.
    int err;
  };
  // A write that starts inside but runs past the end is shortened: from one page before the end,
  // 4096 bytes asked give 2048 written. A write that starts at the end has no room at all and
  // fails with ENOSPC, while a negative offset gives EINVAL.
  const Case cases[] = {
      {0, kPage, kPage, 0},
      {kPage, 2 * kPage, 2 * kPage, 0},
      {8 * kPage, 4096, 4096, 0},  // one record of two pages
      {1, kPage, -1, EINVAL},      // offset inside a page
      {kPage / 2, kPage, -1, EINVAL},
      {16 * kPage, 100, -1, EINVAL},  // a partial page
      {16 * kPage, kPage + 1, -1, EINVAL},
      {kPartition - kPage, 2 * kPage, kPage, 0},  // cut at the end, like mtdchar
      {kPartition, kPage, -1, ENOSPC},
      {-kPage, kPage, -1, EINVAL},
      {0, 0, 0, 0},
  };
  std::vector<uint8_t> data(3 * kPage, 0x5A);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << "+" << c.len);
    // Each case starts from an erased partition, so a refusal can only come from its offset or
    // length and not from bits an earlier case cleared.
    ASSERT_EQ(platform::MtdErase(fd_, 0, kPartition), 0);
    errno = 0;
    EXPECT_EQ(platform::MtdPwrite(fd_, data.data(), c.len, c.offset), c.result);
    if (c.result < 0) {
      EXPECT_EQ(errno, c.err);
    }
    if (c.result > 0) {
      EXPECT_TRUE(All(Read(static_cast<uint32_t>(c.offset), static_cast<size_t>(c.result)), 0x5A));
    }
  }
}

TEST_F(MtdTest, BadBlocksAreReportedAndRefused) {
  // The list holds block numbers, not offsets: 2 stands for the bytes from 262144 up to 393216.
  ASSERT_TRUE(mivartest::WriteFile(File(".bad"), "2\n"));
  EXPECT_EQ(platform::MtdIsBad(fd_, 0), 0);
  EXPECT_EQ(platform::MtdIsBad(fd_, 2 * kBlock), 1);
  // The offset need not be aligned: 262149 divided by 131072 gives block 2.
  EXPECT_EQ(platform::MtdIsBad(fd_, 2 * kBlock + 5), 1);
  EXPECT_EQ(platform::MtdIsBad(fd_, 3 * kBlock), 0);
  errno = 0;
  // An offset at the end is an error and gives -1, which is nonzero like the 1 for a bad block.
  // Callers have to tell the three results apart.
  EXPECT_EQ(platform::MtdIsBad(fd_, kPartition), -1);
  EXPECT_EQ(errno, EINVAL);

  std::vector<uint8_t> page(kPage, 0x00);
  errno = 0;
  EXPECT_EQ(platform::MtdPwrite(fd_, page.data(), kPage, 2 * kBlock), -1);
  EXPECT_EQ(errno, EIO);
  errno = 0;
  EXPECT_EQ(platform::MtdErase(fd_, 2 * kBlock, kBlock), -1);
  EXPECT_EQ(errno, EIO);

  // An erase over a bad block goes block by block and stops there.
  ASSERT_EQ(platform::MtdPwrite(fd_, page.data(), kPage, kBlock), static_cast<ssize_t>(kPage));
  ASSERT_EQ(platform::MtdPwrite(fd_, page.data(), kPage, 3 * kBlock), static_cast<ssize_t>(kPage));
  EXPECT_EQ(platform::MtdErase(fd_, kBlock, 3 * kBlock), -1);
  // Block 1 was erased before block 2 stopped the call, and block 3 keeps its zeros. A failed
  // erase can therefore leave part of its range erased.
  EXPECT_TRUE(All(Read(kBlock, kPage), 0xFF));
  EXPECT_TRUE(All(Read(3 * kBlock, kPage), 0x00));
}

TEST_F(MtdTest, MarkBadAppendsToTheList) {
  // The offset points to the second page of block 3, and the block number is what gets recorded.
  ASSERT_EQ(platform::MtdMarkBad(fd_, 3 * kBlock + kPage), 0);
  EXPECT_EQ(platform::MtdIsBad(fd_, 3 * kBlock), 1);
  EXPECT_EQ(mivartest::ReadFile(File(".bad")), "3\n");
  ASSERT_EQ(platform::MtdMarkBad(fd_, 1 * kBlock), 0);
  ASSERT_EQ(platform::MtdMarkBad(fd_, 3 * kBlock), 0);  // already bad: unchanged
  // Numbers stay in the order of marking, and a repeated one is not added.
  EXPECT_EQ(mivartest::ReadFile(File(".bad")), "3\n1\n");
  // A fresh descriptor sees the same list.
  int other = platform::MtdOpen("/dev/mtd9", O_RDONLY);
  ASSERT_GE(other, 0);
  EXPECT_EQ(platform::MtdIsBad(other, kBlock), 1);
  platform::MtdClose(other);
}

TEST_F(MtdTest, MalformedBadListFailsLoudly) {
  ASSERT_TRUE(mivartest::WriteFile(File(".bad"), "two\n"));
  errno = 0;
  // A list that can't be parsed gives an error instead of counting as empty, which would pass a
  // bad block off as good.
  EXPECT_EQ(platform::MtdIsBad(fd_, 0), -1);
  EXPECT_EQ(errno, EINVAL);
}

// Each fault line makes exactly its operation fail with EIO.
TEST_F(MtdTest, InjectedFaults) {
  std::vector<uint8_t> page(kPage, 0x00);
  std::vector<uint8_t> buf(kPage);
  platform::MtdInfo info;
  struct Case {
    const char* fault;
    // Called twice: it must return -1 while the fault file exists and zero or more once it is
    // gone.
    std::function<int()> op;          // the operation that must fail
    std::function<int()> unaffected;  // a neighbour that must still work
  };
  // A fault line names an operation and may add a block number; without a number it is tried here
  // on one block chosen freely. For "read 1" the read starts at 130048 and is 2048 bytes long, so
  // its second half lies in block 1. A '#' starts a comment in the line.
  const Case cases[] = {
      {"getinfo", [&] { return platform::MtdGetInfo(fd_, &info); },
       [&] { return platform::MtdIsBad(fd_, 0) == 0 ? 0 : -1; }},
      {"erase 1", [&] { return platform::MtdErase(fd_, kBlock, kBlock); },
       [&] { return platform::MtdErase(fd_, 0, kBlock); }},
      {"erase", [&] { return platform::MtdErase(fd_, 3 * kBlock, kBlock); },
       [&] { return platform::MtdGetInfo(fd_, &info); }},
      {"write 0", [&] { return static_cast<int>(platform::MtdPwrite(fd_, page.data(), kPage, kPage)); },
       [&] { return platform::MtdPwrite(fd_, page.data(), kPage, kBlock) == kPage ? 0 : -1; }},
      {"write", [&] { return static_cast<int>(platform::MtdPwrite(fd_, page.data(), kPage, 2 * kBlock)); },
       [&] { return platform::MtdPread(fd_, buf.data(), kPage, 0) == kPage ? 0 : -1; }},
      {"read 2", [&] { return static_cast<int>(platform::MtdPread(fd_, buf.data(), kPage, 2 * kBlock + kPage)); },
       [&] { return platform::MtdPread(fd_, buf.data(), kPage, kBlock) == kPage ? 0 : -1; }},
      {"read 1  # a read that spans into block 1 fails too",
       [&] { return static_cast<int>(platform::MtdPread(fd_, buf.data(), kPage, kBlock - kPage / 2)); },
       [&] { return platform::MtdPread(fd_, buf.data(), kPage, 0) == kPage ? 0 : -1; }},
      {"isbad 3", [&] { return platform::MtdIsBad(fd_, 3 * kBlock); },
       [&] { return platform::MtdIsBad(fd_, 2 * kBlock); }},
      {"markbad 1", [&] { return platform::MtdMarkBad(fd_, kBlock); },
       [&] { return platform::MtdMarkBad(fd_, 2 * kBlock); }},
      {"open", [&] { return platform::MtdOpen("/dev/mtd9", O_RDWR); },
       [&] { return platform::MtdGetInfo(fd_, &info); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // Empties the bad block list, so blocks marked by one case can't make another fail. An empty
    // list is valid and means no bad blocks.
    ASSERT_TRUE(mivartest::WriteFile(File(".bad"), ""));
    // The leading comment and blank line check that the parser skips both.
    ASSERT_TRUE(mivartest::WriteFile(File(".fault"), std::string("# test\n\n") + c.fault + "\n"));
    errno = 0;
    EXPECT_EQ(c.op(), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(c.unaffected(), 0);
    ASSERT_EQ(unlink(File(".fault").c_str()), 0);
    // Success can be 0, a byte count or a descriptor, depending on the operation.
    int again = c.op();  // gone with the file
    EXPECT_GE(again, 0);
    // Only the open case returns a descriptor that has to be closed; elsewhere the number is a
    // status or a byte count.
    if (std::string(c.fault) == "open" && again >= 0) platform::MtdClose(again);
  }
}

TEST_F(MtdTest, MalformedFaultFileFailsLoudly) {
  // A block that is no number, an unknown operation and a surplus number. The last two don't name
  // erase, yet the erase fails: the whole file must be well formed, whichever operation is called.
  for (const char* text : {"erase x\n", "format 1\n", "read 1 2\n"}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(mivartest::WriteFile(File(".fault"), text));
    errno = 0;
    EXPECT_EQ(platform::MtdErase(fd_, 0, kBlock), -1);
    EXPECT_EQ(errno, EINVAL);
  }
}

TEST_F(MtdTest, DescriptorOpenedDirectlyIsEmulatedToo) {
  int fd = open(File().c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(mivartest::WriteFile(File(".bad"), "1\n"));
  EXPECT_EQ(platform::MtdIsBad(fd, kBlock), 1);
  std::vector<uint8_t> page(kPage, 0x00);
  // 100 bytes are no whole page, so the page rule also holds for a descriptor that did not come
  // from MtdOpen.
  EXPECT_EQ(platform::MtdPwrite(fd, page.data(), 100, 0), -1);
  close(fd);
}

TEST(MtdWriteOnly, WriteOnlyDescriptorStillChecksBits) {
  mivartest::TempRoot root;
  int fd = platform::MtdOpen("/dev/mtd8", O_WRONLY);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> page(kPage, 0x00);
  EXPECT_EQ(platform::MtdPwrite(fd, page.data(), kPage, 0), kPage);
  // Every byte is 0x00 by now, so writing 0x01 would set a cleared bit. To notice, the call needs
  // the old contents, which can't be read through a write-only descriptor.
  std::fill(page.begin(), page.end(), 0x01);
  errno = 0;
  EXPECT_EQ(platform::MtdPwrite(fd, page.data(), kPage, 0), -1);
  EXPECT_EQ(errno, EIO);
  platform::MtdClose(fd);
}

TEST(MtdDevice, CharacterDeviceGetsTheKernelRequests) {
  // /dev/null is a character device without MTD requests: the ioctl road answers.
  int fd = open("/dev/null", O_RDWR);
  ASSERT_GE(fd, 0);
  platform::MtdInfo info;
  errno = 0;
  EXPECT_EQ(platform::MtdGetInfo(fd, &info), -1);
  EXPECT_EQ(errno, ENOTTY);
  EXPECT_EQ(platform::MtdErase(fd, 0, 4096), -1);
  EXPECT_EQ(platform::MtdIsBad(fd, 0), -1);
  close(fd);
}

TEST(MtdMissing, OpenOfAMissingPartitionFails) {
  mivartest::TempRoot root;
  errno = 0;
  EXPECT_EQ(platform::MtdOpen("/dev/mtd99", O_RDWR), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
