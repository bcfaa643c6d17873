// The bank writer on the NAND emulation: page layout with the erased tail and
// the erased rest of the partition, bad blocks, a block retired after a failed
// page write, every error byte, and the bank choice.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "MIVArDBHandler.h"
#include "MIVArEngineState.h"
#include "MIVArFlash.h"
#include "MIVArFlashUpdate.h"
#include "TempRoot.h"
#include "platform/mtd.h"

namespace {

using Bytes = std::vector<uint8_t>;
using mivartest::ReadFile;
using mivartest::WriteFile;

// With eight blocks a partition holds 32 pages at every page size, so the layouts expected below
// are the same for all of them.
constexpr uint32_t kPagesPerBlock = 4;
constexpr uint32_t kBlocks = 8;
constexpr uint8_t kOld = 0x5A;  // what the partition held before
// Ends in a slash because image names are appended to it directly.
constexpr const char* kFlashFolder = "/home/divudazorivEdo/tmpfs/Firmware/USB/pkg/";

// The i / 251 term keeps pages distinguishable. i * 7 alone repeats every 256 bytes, so all pages,
// being multiples of 256 bytes long, would be identical and a page written to the wrong place
// would go unnoticed.
Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 7 + seed + i / 251) & 0xFF);
  return b;
}

Bytes AsBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The parameter is the page size, and every other size is derived from it. The members are public
// because ExpectLayout, a free function, calls Block and Expected.
class FlashWriter : public ::testing::TestWithParam<uint32_t> {
 public:
  void SetUp() override {
    page_ = GetParam();
    block_ = page_ * kPagesPerBlock;
    MakePartition("/dev/mtd4");
    MakePartition("/dev/mtd7");
  }
  // Puts the partition back to old content with its geometry and an empty bad list. It does not
  // clear the .fault file, so a test that loops over cases sets the fault anew for each.
  void MakePartition(const std::string& dev) {
    ASSERT_TRUE(WriteFile(root_.At(dev), std::string(block_ * kBlocks, static_cast<char>(kOld))));
    ASSERT_TRUE(WriteFile(root_.At(dev + ".geom"),
                          "erasesize=" + std::to_string(block_) + " writesize=" + std::to_string(page_) + "\n"));
    ASSERT_TRUE(WriteFile(root_.At(dev + ".bad"), ""));
  }
  void Image(const std::string& name, const Bytes& data) {
    ASSERT_TRUE(WriteFile(root_.At(std::string(kFlashFolder) + name), std::string(data.begin(), data.end())));
  }
  // Writes the image into /dev/mtd4 through the partition's open descriptor.
  int Write(const Bytes& image, UINT8* err) {
    // The image goes through a real file because the writer takes a path. That path is mapped into
    // the test root here, whereas the device name is passed to MtdOpen as it is.
    Image("img", image);
    int fd = platform::MtdOpen("/dev/mtd4", O_RDWR | O_SYNC);
    // A fatal ASSERT needs a function returning void, so this one can only record the failure and
    // go on.
    EXPECT_GE(fd, 0);
    int rc = MIVArFlashUpdate(fd, root_.At(std::string(kFlashFolder) + "img").c_str(), err);
    platform::MtdClose(fd);
    return rc;
  }
  Bytes Partition(const std::string& dev = "/dev/mtd4") { return AsBytes(ReadFile(root_.At(dev))); }
  Bytes Block(const Bytes& part, uint32_t b) {
    return Bytes(part.begin() + b * block_, part.begin() + (b + 1) * block_);
  }
  // The image's pages from `first` on, as they land in one block (erased pad).
  Bytes Expected(const Bytes& image, uint32_t firstPage, uint32_t pages) {
    // Erased NAND reads as 0xFF. Whatever the image does not cover keeps that value, and a page
    // count of 0 yields a fully erased block.
    Bytes out(block_, 0xFF);
    for (uint32_t i = 0; i < pages; ++i) {
      size_t from = (firstPage + i) * page_;
      // The second bound ends the copy inside a partial page. For an image of ten and a half
      // pages, page 10 gets half a page of data and the rest stays 0xFF.
      for (size_t k = 0; k < page_ && from + k < image.size(); ++k) out[i * page_ + k] = image[from + k];
    }
    return out;
  }
  std::string BadList() { return ReadFile(root_.At("/dev/mtd4.bad")); }
  // Replaces all earlier faults of this partition; an empty text removes them.
  void Fault(const std::string& text) { ASSERT_TRUE(WriteFile(root_.At("/dev/mtd4.fault"), text)); }

  mivartest::TempRoot root_;
  uint32_t page_ = 0, block_ = 0;
};

// Expected content of every block: pages of the image (start page, count), or
// erased (count 0), or left as it was (-1).
struct Layout {
  int first;
  int pages;
};

// The index in the list is the physical block number. A negative first page is tested before the
// count, so {-1, 0} means old content and {0, 0} means erased.
void ExpectLayout(FlashWriter* t, const Bytes& part, const Bytes& image, const std::vector<Layout>& blocks) {
  for (uint32_t b = 0; b < blocks.size(); ++b) {
    Bytes got = t->Block(part, b);
    if (blocks[b].first < 0) {
      EXPECT_EQ(got, Bytes(got.size(), kOld)) << "block " << b << " must stay untouched";
    } else {
      EXPECT_EQ(got, t->Expected(image, static_cast<uint32_t>(blocks[b].first), static_cast<uint32_t>(blocks[b].pages)))
          << "block " << b;
    }
  }
}

TEST_P(FlashWriter, TenAndAHalfPagesWriteElevenAndEraseTheRest) {
  const Bytes image = Pattern(page_ * 10 + page_ / 2, 1);
  // Starts nonzero so that the check for 0 proves the writer sets the byte on success too.
  UINT8 err = 0xEE;
  ASSERT_EQ(Write(image, &err), 0);
  EXPECT_EQ(err, 0);
  // Eleven pages fill blocks 0 and 1 and three pages of block 2, whose fourth page stays erased.
  // Blocks 3 to 7 are erased although the image never reaches them, so no old data remains behind
  // it.
  ExpectLayout(this, Partition(), image, {{0, 4}, {4, 4}, {8, 3}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}});
}

TEST_P(FlashWriter, BadBlocksAreSkipped) {
  const Bytes image = Pattern(page_ * 10 + page_ / 2, 2);
  // A bad block is neither written nor erased, so it keeps its old bytes and the image continues
  // in the next good one. With blocks 1 and 2 bad, pages 4 to 7 land in block 3.
  struct Case {
    const char* bad;
    std::vector<Layout> layout;
  } cases[] = {
      {"0\n", {{-1, 0}, {0, 4}, {4, 4}, {8, 3}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
      {"1\n", {{0, 4}, {-1, 0}, {4, 4}, {8, 3}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
      {"1\n2\n", {{0, 4}, {-1, 0}, {-1, 0}, {4, 4}, {8, 3}, {0, 0}, {0, 0}, {0, 0}}},
  };
  for (const Case& c : cases) {
    // Must come before the bad list is written, because it empties that list.
    MakePartition("/dev/mtd4");
    ASSERT_TRUE(WriteFile(root_.At("/dev/mtd4.bad"), c.bad));
    UINT8 err = 0xEE;
    ASSERT_EQ(Write(image, &err), 0) << c.bad;
    EXPECT_EQ(err, 0);
    ExpectLayout(this, Partition(), image, c.layout);
  }
}

TEST_P(FlashWriter, TooFewGoodBlocksFail) {
  const Bytes image = Pattern(page_ * 10 + page_ / 2, 3);
  // Block 0 is the one good block left. It holds four pages, while the image needs eleven, which
  // is three blocks.
  ASSERT_TRUE(WriteFile(root_.At("/dev/mtd4.bad"), "1\n2\n3\n4\n5\n6\n7\n"));
  UINT8 err = 0;
  EXPECT_EQ(Write(image, &err), -1);
  EXPECT_EQ(err, FLASH_ERR_SIZE);
}

TEST_P(FlashWriter, FailedPageWriteRetiresTheBlockAndRewritesItsPages) {
  const Bytes image = Pattern(page_ * 10 + page_ / 2, 4);
  // In the first case pages 4 and 5 are already in block 1 when page 6 fails. The block is erased
  // and marked bad, all of pages 4 to 7 go to block 2, and pages 8 to 10 move on to block 3. A
  // retired block thus ends up erased, unlike one that was bad from the start.
  struct Case {
    const char* fault;
    const char* bad;
    std::vector<Layout> layout;
  } cases[] = {
      // the third page of block 1: its first two pages go again into block 2
      {"write 1 +2\n", "1\n", {{0, 4}, {0, 0}, {4, 4}, {8, 3}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
      // the last, partial page (page 10, block 2)
      {"write 2 +2\n", "2\n", {{0, 4}, {4, 4}, {0, 0}, {8, 3}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
  };
  for (const Case& c : cases) {
    // Also drops the bad mark the previous case left; otherwise its block would be skipped and the
    // layout shifted.
    MakePartition("/dev/mtd4");
    Fault(c.fault);
    UINT8 err = 0xEE;
    ASSERT_EQ(Write(image, &err), 0) << c.fault;
    EXPECT_EQ(err, 0);
    EXPECT_EQ(BadList(), c.bad) << "the block is marked bad";
    ExpectLayout(this, Partition(), image, c.layout);
  }
}

TEST_P(FlashWriter, FailedWriteInTheLastBlockFails) {
  // 30 pages: the last block takes pages 28 and 29; when it fails nothing is left.
  const Bytes image = Pattern(page_ * 30, 5);
  // The image fits at the outset, needing exactly all eight blocks. The shortage appears only once
  // block 7 is retired, and it is reported with the same size error as an image too large from the
  // beginning.
  Fault("write 7\n");
  UINT8 err = 0;
  EXPECT_EQ(Write(image, &err), -1);
  EXPECT_EQ(err, FLASH_ERR_SIZE);
}

// Test name suffixes may hold only letters, digits and underscores, hence "Page2048".
std::string PageName(const ::testing::TestParamInfo<uint32_t>& i) { return "Page" + std::to_string(i.param); }

INSTANTIATE_TEST_SUITE_P(Pages, FlashWriter, ::testing::Values(512u, 2048u, 4096u), PageName);

// A suite of its own lets the error tests share the fixture yet run with one page size instead of
// three.
class FlashWriterErrors : public FlashWriter {};

TEST_P(FlashWriterErrors, EveryErrorByte) {
  const Bytes image = Pattern(page_ * 6, 6);
  // A failing bad-block query counts as a geometry error. In the last row two faults work
  // together: the first erase of block 0 has to pass and page 1 has to fail, so that the second
  // erase, done to retire the block, is the one that reports FLASH_ERR_REERASE.
  struct Case {
    const char* what;
    const char* fault;
    int imageKind;  // 0 the image, 1 none, 2 a FIFO (cannot be read), 3 larger than the partition
    UINT8 err;
  } cases[] = {
      {"image missing", "", 1, FLASH_ERR_OPEN},
      {"geometry", "getinfo\n", 0, FLASH_ERR_GEOMETRY},
      {"bad-block query", "isbad 1\n", 0, FLASH_ERR_GEOMETRY},
      {"too large", "", 3, FLASH_ERR_SIZE},
      {"unreadable image", "", 2, FLASH_ERR_READ},
      {"erase", "erase 1\n", 0, FLASH_ERR_ERASE},
      {"erase again after a failed write", "write 0 +1\nerase 0 +1\n", 0, FLASH_ERR_REERASE},
  };
  for (const Case& c : cases) {
    MakePartition("/dev/mtd4");
    Fault(c.fault);
    const std::string path = root_.At(std::string(kFlashFolder) + "img");
    // Removes what the previous case left at this path. Without it the "missing" case could find
    // an image, and mkfifo would fail on an existing file.
    unlink(path.c_str());
    if (c.imageKind == 0) Image("img", image);
    if (c.imageKind == 2) {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    }
    // One byte more than the partition holds, 65537 for 2048-byte pages, is the smallest image
    // that can't fit.
    if (c.imageKind == 3) Image("img", Pattern(block_ * kBlocks + 1, 7));
    // Opened here and not through Write, which would put a regular image file at the path in every
    // case.
    int fd = platform::MtdOpen("/dev/mtd4", O_RDWR | O_SYNC);
    ASSERT_GE(fd, 0);
    UINT8 err = 0;
    EXPECT_EQ(MIVArFlashUpdate(fd, path.c_str(), &err), -1) << c.what;
    EXPECT_EQ(err, c.err) << c.what;
    platform::MtdClose(fd);
    if (c.imageKind == 3) {
      EXPECT_EQ(Partition(), Bytes(block_ * kBlocks, kOld)) << "refused before any erase";
    }
  }
}

TEST_P(FlashWriterErrors, BankWriteNamesTheImageThatFailed) {
  // The kernel goes to the first partition and the root file system to the second, in that order.
  // The caller learns which image failed, not the writer's own code: the erase fault below comes
  // back as FLASH_ERR_KERNEL and not as FLASH_ERR_ERASE.
  Image(MIVAR_KERNEL_IMAGE, Pattern(page_ * 3, 8));
  Image(MIVAR_ROOTFS_IMAGE, Pattern(page_ * 5, 9));
  UINT8 err = 0;
  // The kernel fails: the root file system partition is not touched.
  Fault("erase 0\n");
  EXPECT_EQ(UpdateMIVArFirmware(kFlashFolder, "/dev/mtd4", "/dev/mtd7", &err), -1);
  EXPECT_EQ(err, FLASH_ERR_KERNEL);
  EXPECT_EQ(Partition("/dev/mtd7"), Bytes(block_ * kBlocks, kOld));
  // The kernel write has to succeed from here on, or the root file system would never be reached.
  Fault("");
  ASSERT_TRUE(WriteFile(root_.At("/dev/mtd7.fault"), "write\n"));
  EXPECT_EQ(UpdateMIVArFirmware(kFlashFolder, "/dev/mtd4", "/dev/mtd7", &err), -1);
  EXPECT_EQ(err, FLASH_ERR_ROOTFS);
  // Failing to open a partition is told apart from failing to write it, so this gives
  // FLASH_ERR_OPEN although it concerns the root file system.
  ASSERT_TRUE(WriteFile(root_.At("/dev/mtd7.fault"), "open\n"));
  EXPECT_EQ(UpdateMIVArFirmware(kFlashFolder, "/dev/mtd4", "/dev/mtd7", &err), -1);
  EXPECT_EQ(err, FLASH_ERR_OPEN);
  ASSERT_TRUE(WriteFile(root_.At("/dev/mtd7.fault"), ""));
  MakePartition("/dev/mtd7");  // the failed writes retired every block
  EXPECT_EQ(UpdateMIVArFirmware(kFlashFolder, "/dev/mtd4", "/dev/mtd7", &err), 0);
  EXPECT_EQ(err, 0);
}

INSTANTIATE_TEST_SUITE_P(Pages, FlashWriterErrors, ::testing::Values(2048u), PageName);

// ---- Bank choice and recording ----

class Banks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateStatusDB(), 0);
    Reset();
  }
  // Runs before each case as well as each test: it restores the four bank partitions and the
  // images, and lifts the fault on the bank byte. The bank byte itself is not rewritten, so a test
  // calls Boot afterwards.
  void Reset() {
    for (const char* dev : {"/dev/mtd3", "/dev/mtd4", "/dev/mtd6", "/dev/mtd7"}) {
      ASSERT_TRUE(WriteFile(root_.At(dev), std::string(kSize, static_cast<char>(kOld))));
      ASSERT_TRUE(WriteFile(root_.At(std::string(dev) + ".geom"), "erasesize=16384 writesize=2048\n"));
    }
    ASSERT_TRUE(WriteFile(root_.At(std::string(kFlashFolder) + MIVAR_KERNEL_IMAGE), "kernel"));
    ASSERT_TRUE(WriteFile(root_.At(std::string(kFlashFolder) + MIVAR_ROOTFS_IMAGE), "rootfs"));
    ASSERT_TRUE(WriteFile(root_.At("/dev/mtd8.fault"), ""));
    std::memset(&sMivarEngineDB, 0, sizeof(sMivarEngineDB));
    ResetMivarStateRecord();
    // Both flags are globals that outlive a test. Clearing them makes the GetFirmwareBank call in
    // Boot take its bank from the stored byte, as after a fresh start.
    gBootedFirmwareBankKnown = false;
    gFirmwareBankKnown = false;
  }
  void TearDown() override {
    gBootedFirmwareBankKnown = false;
    gFirmwareBankKnown = false;
    ResetMivarStateRecord();
  }
  // Stands for a start from the given bank. The bank is the first byte of the partition and the
  // rest is erased flash.
  void Boot(UINT8 bank) {
    std::string rec(512 * 1024, static_cast<char>(0xFF));  // the whole partition
    rec[0] = static_cast<char>(bank);
    ASSERT_TRUE(WriteFile(root_.At("/dev/mtd8"), rec));
    ASSERT_EQ(GetFirmwareBank(), 0);
  }
  // dev[8] is the digit after "/dev/mtd": 3 and 4 are the kernel partitions, 6 and 7 the root file
  // systems. The six bytes compared are the whole content of the image files that Reset writes.
  bool Written(const char* dev) {
    return ReadFile(root_.At(dev)).compare(0, 6, dev[8] == '3' || dev[8] == '4' ? "kernel" : "rootfs") == 0;
  }
  bool Untouched(const char* dev) { return ReadFile(root_.At(dev)) == std::string(kSize, static_cast<char>(kOld)); }
  UINT8 StoredBank() { return static_cast<UINT8>(ReadFile(root_.At("/dev/mtd8"))[0]); }
  int32_t StoredState() {
    int32_t s = 0;
    // The string returned by ReadFile lives until the end of this statement, so its data pointer
    // is valid for the copy.
    std::memcpy(&s, ReadFile(root_.At("/dev/mtd9")).data(), 4);
    return s;
  }

  static constexpr size_t kSize = 65536;
  mivartest::TempRoot root_;
};

TEST_F(Banks, TheBankThatDoesNotRunIsWrittenAndNamedOnlyWhenRecorded) {
  // Bank 0 is mtd3 with mtd6, bank 1 is mtd4 with mtd7. An erased byte, 0xFF, is treated as bank 1
  // running, so bank 0 is written and becomes the next.
  struct Case {
    UINT8 booted;
    const char *kernel, *rootfs, *otherKernel, *otherRootfs;
    UINT8 next;
  } cases[] = {
      {0, "/dev/mtd4", "/dev/mtd7", "/dev/mtd3", "/dev/mtd6", 1},
      {1, "/dev/mtd3", "/dev/mtd6", "/dev/mtd4", "/dev/mtd7", 0},
      {0xFF, "/dev/mtd3", "/dev/mtd6", "/dev/mtd4", "/dev/mtd7", 0},
  };
  for (const Case& c : cases) {
    Reset();
    Boot(c.booted);
    ASSERT_EQ(UpdateMIVAr(kFlashFolder), 0) << int(c.booted);
    // Writing the images and switching banks are separate steps. UpdateMIVAr leaves the state in
    // progress, and UpdateDatabase then stores the new bank byte, so a stop in between still boots
    // the old bank.
    EXPECT_EQ(StoredState(), FWU_MIVAR_INPROGRESS);
    EXPECT_TRUE(Written(c.kernel) && Written(c.rootfs)) << int(c.booted);
    EXPECT_TRUE(Untouched(c.otherKernel) && Untouched(c.otherRootfs)) << "the running bank is never written";
    EXPECT_EQ(StoredBank(), c.booted) << "nothing switched before the versions are recorded";
    EXPECT_EQ(gCurrentFirmwareBank, c.booted);

    OstrelVersion v;
    std::memset(&v, 0, sizeof(v));
    v.Package.major = 3;
    // Four bytes, to take the terminating zero along.
    std::memcpy(v.Package.build, "Q8V", 4);
    ASSERT_EQ(UpdateDatabase(v), 0);
    EXPECT_EQ(StoredBank(), c.next);
    EXPECT_EQ(gCurrentFirmwareBank, c.next);
    EXPECT_EQ(StoredState(), FWU_COMPLETED);
    EXPECT_EQ(gBootedFirmwareBank, c.booted) << "the running bank stays what booted";

    // A second update in the same boot still leaves the running bank alone.
    ASSERT_TRUE(WriteFile(root_.At(c.kernel), std::string(kSize, static_cast<char>(kOld))));
    ASSERT_TRUE(WriteFile(root_.At(c.rootfs), std::string(kSize, static_cast<char>(kOld))));
    ASSERT_EQ(UpdateMIVAr(kFlashFolder), 0);
    EXPECT_TRUE(Untouched(c.otherKernel) && Untouched(c.otherRootfs));
    EXPECT_TRUE(Written(c.kernel));
  }
}

TEST_F(Banks, AnUnknownBankByteRefusesWithoutTouchingAnyPartition) {
  // GetFirmwareBank accepts the value 2, as Boot asserts; the refusal comes from UpdateMIVAr.
  Boot(2);
  // Compared again at the end: a refused update must not even record that it is in progress.
  const std::string record = ReadFile(root_.At("/dev/mtd9"));
  EXPECT_EQ(UpdateMIVAr(kFlashFolder), -1);
  for (const char* dev : {"/dev/mtd3", "/dev/mtd4", "/dev/mtd6", "/dev/mtd7"}) EXPECT_TRUE(Untouched(dev)) << dev;
  EXPECT_EQ(ReadFile(root_.At("/dev/mtd9")), record);
}

TEST_F(Banks, RecordingStatesAndAFailedByteStore) {
  struct Case {
    uint32_t engineState;
    int32_t recorded;
  } cases[] = {{FWU_USB, FWU_COMPLETED}, {FWU_WEB, FWU_COMPLETED_WEB}, {FWU_WSMAN, FWU_COMPLETED_WSMAN}};
  OstrelVersion v;
  std::memset(&v, 0, sizeof(v));
  // A marker to tell whether the versions reached the database, which Reset leaves at zero.
  v.Mivar.minor = 7;
  for (const Case& c : cases) {
    Reset();
    Boot(0);
    // Set after Reset, which resets the state record. The source of the update decides which
    // completed state is recorded at the end.
    sMivarState.State = c.engineState;
    ASSERT_EQ(UpdateMIVAr(kFlashFolder), 0);
    ASSERT_EQ(UpdateDatabase(v), 0);
    EXPECT_EQ(StoredState(), c.recorded);
    EXPECT_EQ(sMivarEngineDB.MainVersion.Mivar.minor, 7);
  }
  // The byte cannot be stored: the old bank keeps booting and the record says so.
  Reset();
  Boot(0);
  ASSERT_EQ(UpdateMIVAr(kFlashFolder), 0);
  // Set after the images are written, so that storing the bank byte is the step that fails. The
  // state then goes back to ready and neither the current bank nor the versions change, which
  // keeps them in line with what will boot.
  ASSERT_TRUE(WriteFile(root_.At("/dev/mtd8.fault"), "write\n"));
  EXPECT_EQ(UpdateDatabase(v), -1);
  EXPECT_EQ(gCurrentFirmwareBank, 0);
  EXPECT_EQ(StoredState(), FWU_READY);
  EXPECT_EQ(sMivarEngineDB.MainVersion.Mivar.minor, 0) << "the old versions stay";
}

}  // namespace
