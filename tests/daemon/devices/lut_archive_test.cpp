// The LUT download archive, read back with libarchive: members, order, bytes,
// modes, times and format.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "ArchiveEntryTimes.h"
#include "HostileTree.h"
#include "MIVArCalibPeers.h"
#include "MIVArDebug.h"
#include "MIVArLUTArchive.h"
#include "Past2038Clock.h"
#include "TempRoot.h"

namespace {

namespace fs = std::filesystem;

struct ReadMember {
  std::string name;
  std::string data;
  mode_t type;
  int perm;
  int64_t mtime;
};

struct Archive {
  bool ok = false;
  int filter = -1;
  int format = -1;
  std::vector<ReadMember> members;
};

Archive ReadBack(const std::string& path) {
  Archive out;
  struct archive* a = archive_read_new();
  archive_read_support_filter_all(a);
  archive_read_support_format_all(a);
  if (archive_read_open_filename(a, path.c_str(), 10240) != ARCHIVE_OK) {
    archive_read_free(a);
    return out;
  }
  struct archive_entry* e = nullptr;
  int r;
  while ((r = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
    ReadMember m{archive_entry_pathname(e), "", archive_entry_filetype(e), static_cast<int>(archive_entry_perm(e)),
                 mivartest::ArchiveEntryMtime(e)};
    char buf[4096];
    la_ssize_t n;
    while ((n = archive_read_data(a, buf, sizeof(buf))) > 0) m.data.append(buf, static_cast<size_t>(n));
    out.members.push_back(m);
    out.format = archive_format(a);
  }
  out.filter = archive_filter_code(a, 0);
  out.ok = r == ARCHIVE_EOF;
  archive_read_free(a);
  return out;
}

struct LutArchive : ::testing::Test {
  mivartest::TempRoot root;
  std::string folder;
  void SetUp() override {
    folder = root.At(MIVAR_DOWNLOAD_DIR);
    fs::create_directories(folder);
  }
  void Put(const std::string& name, const std::string& text) { ASSERT_TRUE(mivartest::WriteFile(folder + name, text)); }
};

TEST_F(LutArchive, ThreeMembersInOrderWithTheirBytesAndMode0644) {
  // Listed in any order, with other files beside them.
  Put("Proofing-3-3x3.txt", "matrix\n1 0 0\n");
  Put("Proofing-3-PreLUT.txt", std::string(5000, 'p'));
  Put("Proofing-3-PostLUT.txt", std::string(20000, 'q'));  // more than one 8192-byte piece
  Put("notes.txt", "not packed");
  Put("Old.tar.gz", "an earlier archive");
  const time_t before = time(nullptr);
  EXPECT_EQ(CompressDownloadedFile("Proofing"), 0);
  const Archive a = ReadBack(folder + "Proofing.tar.gz");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.filter, ARCHIVE_FILTER_GZIP);
  // Restricted pax: plain POSIX ustar headers, pax extensions only where ustar
  // cannot hold a field.
  EXPECT_TRUE(a.format == ARCHIVE_FORMAT_TAR_USTAR || a.format == ARCHIVE_FORMAT_TAR_PAX_RESTRICTED) << a.format;
  ASSERT_EQ(a.members.size(), 3u);
  EXPECT_EQ(a.members[0].name, "Proofing-3-PostLUT.txt");
  EXPECT_EQ(a.members[0].data, std::string(20000, 'q'));
  EXPECT_EQ(a.members[1].name, "Proofing-3-PreLUT.txt");
  EXPECT_EQ(a.members[1].data, std::string(5000, 'p'));
  EXPECT_EQ(a.members[2].name, "Proofing-3-3x3.txt");
  EXPECT_EQ(a.members[2].data, "matrix\n1 0 0\n");
  for (const ReadMember& m : a.members) {
    SCOPED_TRACE(m.name);
    EXPECT_EQ(m.type, static_cast<mode_t>(AE_IFREG));
    EXPECT_EQ(m.perm, 0644);
    // The restricted form keeps the modification time of the four.
    EXPECT_GE(m.mtime, before);
    EXPECT_LE(m.mtime, time(nullptr));
  }
}

TEST_F(LutArchive, EndingsMatchWithoutRegardToCaseAndTheLastListedWins) {
  Put("A-1-POSTLUT.TXT", "post");
  Put("LUT.txt", "too short for any ending");
  EXPECT_EQ(CompressDownloadedFile("A"), 0);
  Archive a = ReadBack(folder + "A.tar.gz");
  ASSERT_EQ(a.members.size(), 1u);
  EXPECT_EQ(a.members[0].name, "A-1-POSTLUT.TXT");

  Put("B-1-PostLUT.txt", "post b");
  char name[256];
  ASSERT_EQ(CreateArchiveFileName(folder.c_str(), ARCHIVE_POST_LUT, name, sizeof(name)), 0);
  // Whichever of the two the listing gives last.
  std::string last;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string n = e.path().filename().string();
    if (n.size() >= 11 && strcasecmp(n.c_str() + n.size() - 11, "PostLUT.txt") == 0) last = n;
  }
  EXPECT_EQ(std::string(name), last);
  EXPECT_EQ(CreateArchiveFileName(root.At("/no/such/").c_str(), ARCHIVE_PRE_LUT, name, sizeof(name)), -1);
  EXPECT_STREQ(name, "");
}

TEST_F(LutArchive, RunningTwiceReplacesTheArchive) {
  Put("P-1-PostLUT.txt", "first");
  CompressDownloadedFile("P");
  Put("P-1-PostLUT.txt", "second, longer");
  Put("P-1-3x3.txt", "m");
  CompressDownloadedFile("P");
  const Archive a = ReadBack(folder + "P.tar.gz");
  ASSERT_TRUE(a.ok);
  ASSERT_EQ(a.members.size(), 2u);
  EXPECT_EQ(a.members[0].data, "second, longer");
  EXPECT_EQ(a.members[1].name, "P-1-3x3.txt");
}

TEST_F(LutArchive, AFileThatCannotBeOpenedIsLeftOut) {
  Put("Q-1-PostLUT.txt", "post");
  fs::create_symlink(root.At("/etc/certs/x"), folder + "Q-1-PreLUT.txt");  // a link: never followed
  fs::create_directory(folder + "Q-1-3x3.txt");                            // not a file
  CompressDownloadedFile("Q");
  const Archive a = ReadBack(folder + "Q.tar.gz");
  ASSERT_TRUE(a.ok);
  ASSERT_EQ(a.members.size(), 1u);
  EXPECT_EQ(a.members[0].name, "Q-1-PostLUT.txt");
  EXPECT_EQ(a.members[0].data, "post");
}

// The web application can write the download folder's parent: a link in the
// folder's or the archive's place, or a FIFO in the archive's, fails the call
// and leaves what it points at alone; a FIFO among the members is left out
// without blocking.
TEST_F(LutArchive, NeverWrittenThroughALink) {
  const std::string dir = folder.substr(0, folder.size() - 1);
  for (mivartest::Hostile kind :
       {mivartest::Hostile::kLinkAtFolder, mivartest::Hostile::kLinkAtFile, mivartest::Hostile::kFifoAtFile}) {
    SCOPED_TRACE(mivartest::Name(kind));
    fs::remove_all(dir);
    const mivartest::Outside outside(root.At("/outside"));
    ASSERT_TRUE(mivartest::Plant(kind, dir, "R.tar.gz", outside));
    const auto before = mivartest::Tree(outside.folder);
    EXPECT_EQ(CompressDownloadedFile("R"), -1);
    EXPECT_EQ(mivartest::Tree(outside.folder), before);
  }
  fs::remove_all(dir);
  fs::create_directories(folder);
  Put("S-1-PostLUT.txt", "post");
  ASSERT_EQ(mkfifo((folder + "S-1-PreLUT.txt").c_str(), 0600), 0);
  EXPECT_EQ(CompressDownloadedFile("S"), 0);
  const Archive a = ReadBack(folder + "S.tar.gz");
  ASSERT_EQ(a.members.size(), 1u);
  EXPECT_EQ(a.members[0].name, "S-1-PostLUT.txt");
}

TEST_F(LutArchive, AnEmptyFolderGivesAnEmptyArchive) {
  EXPECT_EQ(CompressDownloadedFile("Empty"), 0);
  const Archive a = ReadBack(folder + "Empty.tar.gz");
  EXPECT_TRUE(a.ok);
  EXPECT_TRUE(a.members.empty());
}

TEST_F(LutArchive, TheBaseNameIsOneSafeComponent) {
  Put("X-1-PostLUT.txt", "post");
  for (const char* bad : {"", ".", "..", "../../escape", "a/b", "/abs"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(CompressDownloadedFile(bad), -1);
  }
  EXPECT_EQ(CompressDownloadedFile(nullptr), -1);
  EXPECT_FALSE(fs::exists(root.At("/home/divudazorivEdo/tmpfs/escape.tar.gz")));
  EXPECT_FALSE(fs::exists(root.At("/abs.tar.gz")));
  EXPECT_FALSE(fs::exists(folder + "..tar.gz"));
  EXPECT_FALSE(fs::exists(folder + ".tar.gz"));
}

}  // namespace

// The members' times under the clock of the run, in 2040 as today (the
// emulated run past 2038 moves the clock to 15 March 2040, see
// tools/cross-test.sh). The system's libarchive takes a time_t of its own
// size: a time past it is stamped as the latest second it holds, and the
// daemon says so; never 1970.
using LutArchivePast2038 = LutArchive;

TEST_F(LutArchivePast2038, MembersCarryTheClocksTimeOrTheLatestTheLibraryHolds) {
  Put("Proofing-3-PostLUT.txt", "post\n");
  Put("Proofing-3-3x3.txt", "matrix\n");
  const time_t before = time(nullptr);
  Module = 1;
  Debug = 1;
  ::testing::internal::CaptureStdout();
  const int result = CompressDownloadedFile("Proofing");
  const std::string said = ::testing::internal::GetCapturedStdout();
  Module = 0;
  Debug = 0;
  const time_t after = time(nullptr);
  ASSERT_EQ(result, 0);
  if (mivartest::ClockPast2038()) {
    ASSERT_GE(before, MIVAR_PAST_2038_CLOCK) << "the clock of this run was not moved";
  }
  const Archive a = ReadBack(folder + "Proofing.tar.gz");
  ASSERT_TRUE(a.ok);
  ASSERT_EQ(a.members.size(), 2u);
  constexpr int64_t kLatest32 = 2147483647;  // 2038-01-19 03:14:07 UTC
  const bool clamped = MIVAR_SYSTEM_TIME_BITS == 32 && before > kLatest32;
  for (const ReadMember& m : a.members) {
    SCOPED_TRACE(m.name);
    if (clamped) {
      EXPECT_EQ(m.mtime, kLatest32);
      EXPECT_NE(
          said.find(m.name + " is stamped 2147483647, the latest time the system's libarchive takes, in place of "),
          std::string::npos)
          << said;
    } else {
      EXPECT_GE(m.mtime, before);
      EXPECT_LE(m.mtime, after);
    }
  }
  if (!clamped) {
    EXPECT_EQ(said.find("is stamped"), std::string::npos) << said;
  }
}
