// LUT and matrix files: a table of good and malformed files, write/read round
// trips, the upload and download names, safe path names, and the delivery of a
// downloaded set.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "HostileTree.h"
#include "MIVArBrevikCal.h"
#include "MIVArCalibPeers.h"
#include "MIVArErrStatus.h"
#include "MIVArLUTCodec.h"
#include "MIVArLUTFiles.h"
#include "MIVArLUTHandler.h"
#include "MIVArLUTReceive.h"
#include "TempRoot.h"
#include "daemon/include/MIVArCommon.h"

namespace {

// The modulo keeps each number within 0..16383, the 14-bit range of a table entry, so a file built
// from this fails only for the defect a case adds. Values(1024, 7) runs from 7 to 1030.
std::string Values(int n, int start = 0) {
  std::string s;
  for (int i = 0; i < n; ++i) s += std::to_string((start + i) % 16384) + "\n";
  return s;
}

struct LutCase {
  const char* what;
  std::string text;
  int status;
};

// Each case rewrites the same path, so the reader sees just that case's text. A malformed file
// must give its own status: an early end, a layout error, a value out of range and a stray
// character are told apart.
TEST(LutFiles, ReaderStatuses) {
  const std::string v1024 = Values(1024);
  // Some rows differ only slightly. 16384 is one past the largest value and is followed by a full
  // table, so the count cannot be what fails. Red, green and blue must each hold 1024 values: a
  // green table of 1023 meets "# Begin Blue #" where a value is due, which is a layout error,
  // while a lone table of 1023 values runs into the end of the file. Between values "#word" is
  // skipped, but "# word" is refused.
  const LutCase cases[] = {
      {"one table", "LUT: 1 1024\n# name #\n" + v1024, 0},
      {"three tables",
       "LUT: 3 1024\n# a b #\n# Begin Red #\n" + v1024 + "# Begin Green #\n" + v1024 + "# Begin Blue #\n" + v1024 +
           "# END #\n",
       0},
      {"two tables", "LUT: 2 1024\n" + v1024, ELUT_SYNTAX},
      {"no blank", "LUT:3 1024\n" + v1024, ELUT_SYNTAX},
      {"six bytes", "LUT: 3", ELUT_EOF},
      {"header not ended", "LUT: 3 1024", ELUT_EOF},
      {"value too big", "LUT: 1 1024\n16384\n" + v1024, ELUT_VALUE},
      {"letter", "LUT: 1 1024\n12a\n" + v1024, ELUT_INVALID},
      {"two values on a line", "LUT: 1 1024\n1\n12 13\n" + v1024, ELUT_SYNTAX},
      {"trailing blank", "LUT: 1 1024\n" + std::string("12 \n") + Values(1023), 0},
      {"1023 values", "LUT: 1 1024\n" + Values(1023), ELUT_EOF},
      {"green short",
       "LUT: 3 1024\n# Begin Red #\n" + v1024 + "# Begin Green #\n" + Values(1023) + "# Begin Blue #\n" + v1024,
       ELUT_SYNTAX},
      {"spaced comment between values", "LUT: 1 1024\n1\n# word\n" + Values(1023), ELUT_SYNTAX},
      {"one-word comment between values", "LUT: 1 1024\n1\n#word\n" + Values(1023), 0},
      {"CRLF",
       "LUT: 1 1024\r\n" +
           [] {
             // Adds 1024 lines that end in a carriage return and a line feed, so the reader has to
             // accept the extra character after each value.
             std::string s;
             for (int i = 0; i < 1024; ++i) s += "5\r\n";
             return s;
           }(),
       0},
  };
  mivartest::TempRoot root;
  static uint16_t lut[3][LUT_TABLE_SIZE];
  for (const LutCase& c : cases) {
    const std::string path = root.At("/tmp/case.txt");
    ASSERT_TRUE(mivartest::WriteFile(path, c.text));
    EXPECT_EQ(ReadLutsFromFile(path.c_str(), lut), c.status) << c.what;
  }
  // A file that cannot be opened gives the general FAILURE, not one of the ELUT codes for bad
  // content.
  EXPECT_EQ(ReadLutsFromFile(root.At("/tmp/none.txt").c_str(), lut), FAILURE);
  // A file with one table serves all colours. Starting at 7 rather than 0 shows that blue was
  // filled from this file and is not a cleared array.
  ASSERT_TRUE(mivartest::WriteFile(root.At("/tmp/one.txt"), "LUT: 1 1024\n" + Values(1024, 7)));
  ASSERT_EQ(ReadLutsFromFile(root.At("/tmp/one.txt").c_str(), lut), 0);
  EXPECT_EQ(lut[2][0], 7);
  EXPECT_EQ(0, memcmp(lut[0], lut[2], sizeof(lut[0])));
}

TEST(LutFiles, LutWriteReadRoundTrip) {
  mivartest::TempRoot root;
  static uint16_t in[3][LUT_TABLE_SIZE], out[3][LUT_TABLE_SIZE];
  // Every colour gets a different offset (entry 0 is 0, 1000 and 2000), so swapped colours would
  // fail the comparison. The square makes the values wrap: entry 120 of red is 16320 and entry 121
  // is 193, so the file format must not depend on rising tables.
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < LUT_TABLE_SIZE; ++i) in[c][i] = static_cast<uint16_t>((i * 16 + c * 1000 + i * i) % 16384);
  const std::string path = root.At("/tmp/Proofing-3-PostLUT.txt");
  ASSERT_EQ(WriteLutFile(path.c_str(), in[0], in[1], in[2], "Proofing", LUT_FILE_POST), 0);
  // rfind with position 0 is a prefix test. The text fixes the order of the header lines, and the
  // closing 0 is red's first entry.
  EXPECT_EQ(mivartest::ReadFile(path).rfind("LUT: 3 1024\n# Proofing #\n# PostLUT #\n# Begin Red #\n0\n", 0), 0u);
  ASSERT_EQ(ReadLutsFromFile(path.c_str(), out), 0);
  EXPECT_EQ(0, memcmp(in, out, sizeof(in)));
  // An empty name is refused even though the path is good. In the next call the folder does not
  // exist, and the writer reports that instead of creating it.
  EXPECT_EQ(WriteLutFile(path.c_str(), in[0], in[1], in[2], "", LUT_FILE_PRE), FAILURE);
  EXPECT_EQ(WriteLutFile(root.At("/nope/x.txt").c_str(), in[0], in[1], in[2], "n", LUT_FILE_PRE), FAILURE);
}

// A row of the matrix is one line of exactly three numbers. Blank lines and comment lines between
// rows are skipped, but a comment after a value is not. -8192 is accepted and -8193 is not.
TEST(LutFiles, MatrixReader) {
  struct Case {
    const char* what;
    const char* text;
    int status;
  } cases[] = {
      {"written form", "# Ostrel 3x3 Matrix \n# P #\n1024\t0\t0\n0\t1024\t0\n0\t0\t1024\n# End #\n", 0},
      {"blanks", "# c\n\n1024 0 0\n0 1024 0\n0   0 1024\n", 0},
      {"too small", "1024 0 0\n0 1024 0\n0 0 -8193\n", FAILURE},
      {"four on a line", "1024 0 0 1\n0 1024 0\n0 0 1024\n", FAILURE},
      {"two on a line", "1024 0\n0 1024 0\n0 0 1024\n", FAILURE},
      {"six on a line", "1024 0 0 0 1024 0\n0 0 1024\n", FAILURE},
      {"comment after value", "1024 0 0\n5 #x\n", FAILURE},
      {"minus then blank", "1024 - 0 0\n", FAILURE},
      {"double minus", "--5 0 0\n", FAILURE},
      {"short file", "1024 0 0\n0 1024 0\n", FAILURE},
      {"negative values", "-1 -2 -3\n4 5 6\n7 8 -8192\n", 0},
  };
  mivartest::TempRoot root;
  for (const Case& c : cases) {
    const std::string path = root.At("/tmp/m.txt");
    ASSERT_TRUE(mivartest::WriteFile(path, c.text));
    // The array is cleared for each case, so values left by the case before cannot satisfy the
    // checks below.
    int16_t m[9] = {};
    int16_t count = 0;
    EXPECT_EQ(ReadMatrix(path.c_str(), m, &count), c.status) << c.what;
    // Among the cases with status 0, only the negative one starts with a minus sign. The other
    // good cases hold the same matrix, 1024 on the diagonal, and share the second branch.
    if (c.status == 0 && c.text[0] == '-') {
      EXPECT_EQ(m[0], -1);
      EXPECT_EQ(m[8], -8192);
    } else if (c.status == 0) {
      EXPECT_EQ(m[0], 1024);
      EXPECT_EQ(m[1], 0);
      EXPECT_EQ(m[8], 1024);
    }
  }
  // Signs and sizes are mixed so that a lost sign or a swapped cell shows up. 8191 is the
  // counterpart of the -8192 read above, the two ends of a 14-bit two's complement number.
  const int16_t w[9] = {1000, -20, 3, 4, 1010, -6, 7, 8, 8191};
  const std::string path = root.At("/tmp/P-1-3x3.txt");
  ASSERT_EQ(WriteMatrixFile(path.c_str(), w, "P"), 0);
  int16_t r[9] = {};
  int16_t count = 0;
  ASSERT_EQ(ReadMatrix(path.c_str(), r, &count), 0);
  EXPECT_EQ(0, memcmp(w, r, sizeof(w)));
}

// Slashes are dropped rather than replaced, so "../../etc" becomes the single name "....etc". The
// test for a bare "." or ".." has to apply to the result: "/." turns into "." only once the slash
// is gone, and must then give an empty string. Blanks and hyphens stay.
TEST(LutFiles, SafeNames) {
  EXPECT_EQ(SafePathComponent("Proofing"), "Proofing");
  EXPECT_EQ(SafePathComponent("../../etc"), "....etc");
  EXPECT_EQ(SafePathComponent(".."), "");
  EXPECT_EQ(SafePathComponent("a/./b"), "a.b");
  EXPECT_EQ(SafePathComponent("/."), "");
  EXPECT_EQ(SafePathComponent("x;rm -rf`"), "xrm -rf");
  EXPECT_EQ(LutFileName("Proofing", 3, LUT_FILE_PRE), "Proofing-3-PreLUT.txt");
  EXPECT_EQ(LutFileName("Proofing", 3, LUT_FILE_POST), "Proofing-3-PostLUT.txt");
  EXPECT_EQ(LutFileName("Proofing", 3, LUT_FILE_MATRIX), "Proofing-3-3x3.txt");
  // A preset name that cleans to nothing makes the whole file name empty, not "-3-3x3.txt", and so
  // does an unknown kind. Callers can take an empty string as a refusal.
  EXPECT_EQ(LutFileName("..", 3, LUT_FILE_MATRIX), "");
  EXPECT_EQ(LutFileName("P", 3, 7), "");
}

TEST(LutFiles, UploadFileSelection) {
  mivartest::TempRoot root;
  // The last folder, 2, is the number handed to OpenUploadFile as its third argument. The first
  // call runs before this folder exists and must fail.
  const std::string dir = root.At("/home/divudazorivEdo/tmpfs/Upload-Download/Upload/2");
  std::string path;
  EXPECT_EQ(OpenUploadFile(LUT_FILE_PRE, &path, 2), FAILURE);
  ASSERT_TRUE(mivartest::WriteFile(dir + "/Proofing-3-PreLUT.txt", "x"));
  ASSERT_TRUE(mivartest::WriteFile(dir + "/Proofing-3-3x3.txt", "x"));
  // The link's own name fits the post-LUT pattern, so nothing but its being a link can make the
  // later search for that kind fail.
  ASSERT_EQ(symlink("/etc/passwd", (dir + "/Evil-1-PostLUT.txt").c_str()), 0);
  ASSERT_EQ(OpenUploadFile(LUT_FILE_PRE, &path, 2), 0);
  EXPECT_EQ(path, dir + "/Proofing-3-PreLUT.txt");
  ASSERT_EQ(OpenUploadFile(LUT_FILE_MATRIX, &path, 2), 0);
  EXPECT_EQ(OpenUploadFile(LUT_FILE_POST, &path, 2), FAILURE);  // links are not followed
  EXPECT_EQ(OpenUploadFile(5, &path, 2), FAILURE);
}

// Stands for the stick's bus number. 3 matches the end of the mount folder the tests use, and a
// test sets -1 to act as if no stick were plugged in.
int gBus = 3;
int Bus() { return gBus; }
int SyncOk() { return 0; }
// The serial number holds slashes and dots on purpose, because it becomes part of a folder name on
// the stick and has to be cleaned like the preset's folder.
int Serial(char* out, size_t n) {
  snprintf(out, n, "%s", "SN/../42");
  return 0;
}
std::string gCompressed;
// Keeps the name it was called with, so a test can check what the web delivery asks to have
// archived.
int Compress(const char* name) {
  gCompressed = name;
  return 0;
}

// Puts the receive buffers into the state a finished download leaves, by encoding known tables
// straight into them instead of feeding packets. The tests can then compare what is delivered with
// pre and post.
struct DeliveryFixture : ::testing::Test {
  mivartest::TempRoot root;
  static uint16_t pre[3][LUT_TABLE_SIZE], post[3][LUT_TABLE_SIZE];
  void SetUp() override {
    gStickBusNumber = Bus;
    gSyncUSB = SyncOk;
    gReadMonitorSerialNumber = Serial;
    gCompressDownloadedFile = Compress;
    memset(&sBrevikCalXmlData, 0, sizeof(sBrevikCalXmlData));
    // Entry 1 is the one the tests name in the first argument of DecompressOstrelLutFor. Number
    // and name give files such as "Proofing-3-PreLUT.txt". Folder and serial number together clean
    // to "..OutSN..42".
    LutDetails& d = sBrevikCalXmlData.sLutDetails[1];
    d.PresetNum = 3;
    strcpy(d.PresetName, "Proofing");
    strcpy(d.Folder, "../Out");
    ResetLutReceiveState();
    // The scaler's download: post-LUT without steep packets, pre-LUT with one.
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < LUT_TABLE_SIZE; ++i) {
        // The step from 0 at entry 9 to 550 at entry 10 is far above the 127 a delta can hold, so
        // the encoder must form a steep window. The later steps of 15 fit, and the top value,
        // 15745, stays below the clamp.
        pre[c][i] = static_cast<uint16_t>(i < 10 ? 0 : std::min(16383, 400 + 15 * i));
        // Falls by 15 per entry from 16000 to 655. That fits a signed delta, so this table needs
        // no window and decodes without loss.
        post[c][i] = static_cast<uint16_t>(std::max(0, 16000 - 15 * i));  // falling: negative deltas
      }
    SteepParams pp = {}, qp = {};
    int has = 0;
    ASSERT_EQ(CompressOstrelLut(pre, PreLutValue, PreSteepLutValue, &pp, &has), 0);
    ASSERT_EQ(has, 1);
    sParams[PRE_TYPE] = pp;
    // Marks the pre-LUT alone as having steep data. The post-LUT's flag is left as the reset set
    // it, so both ways of decoding run in one delivery.
    SteepReceived[PRE_TYPE] = 1;
    static uint16_t steepPost[3][STEEP_TABLE_SIZE];
    ASSERT_EQ(CompressOstrelLut(post, PostLutValue, steepPost, &qp, &has), 0);
    ASSERT_EQ(has, 0);
    // Indexes 0, 4 and 8 are the diagonal. The other cells hold minus their index, so cell 1 is
    // -1, which the tests look for as a check on sign and position.
    for (int i = 0; i < 9; ++i) MatrixData[i] = static_cast<int16_t>(i % 4 == 0 ? 1024 : -i);
  }
  void TearDown() override { ResetCalibPeerHooks(); }
};
// Static data members declared in the class need these definitions for their storage; without them
// the tests would not link.
uint16_t DeliveryFixture::pre[3][LUT_TABLE_SIZE];
uint16_t DeliveryFixture::post[3][LUT_TABLE_SIZE];

TEST_F(DeliveryFixture, HostLinkGetsTablesDecodedFromMainAndSteep) {
  ASSERT_EQ(DecompressOstrelLutFor(1, USB_HOST), 0);
  EXPECT_EQ(0, memcmp(RawLutPost, post, sizeof(RawLutPost)));  // not zeros
  // Inside the window a value loses its two lowest bits, since steep words are stored shifted
  // right by 2: 550 is kept as 137 and comes back as 548. Hence up to 3 is allowed here, while the
  // post-LUT must match exactly.
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < LUT_TABLE_SIZE; ++i) ASSERT_LE(pre[c][i] - RawLutPre[c][i], 3);
  EXPECT_EQ(RawMatrix[0][1], -1);
}

TEST_F(DeliveryFixture, StickFolderIsEmptiedWithoutFollowingLinksAndFilled) {
  const std::string stick = root.At("/media/zadozovizad3");
  const std::string folder = stick + "/..OutSN..42";
  ASSERT_TRUE(mivartest::WriteFile(folder + "/old/deep.txt", "old"));
  ASSERT_TRUE(mivartest::WriteFile(stick + "/keep/precious.txt", "keep"));
  // The link sits inside the folder to be emptied and points to a sibling folder on the same
  // stick. Emptying has to remove the link itself and leave precious.txt alone.
  ASSERT_EQ(symlink((stick + "/keep").c_str(), (folder + "/link").c_str()), 0);
  ASSERT_EQ(DecompressOstrelLutFor(1, USB), 0);
  EXPECT_EQ(mivartest::ReadFile(stick + "/keep/precious.txt"), "keep");
  struct stat st;
  // lstat looks at the name itself. With stat, a link whose target had gone would also look as if
  // it had been removed.
  EXPECT_NE(lstat((folder + "/old").c_str(), &st), 0);
  EXPECT_NE(lstat((folder + "/link").c_str(), &st), 0);
  static uint16_t back[3][LUT_TABLE_SIZE];
  ASSERT_EQ(ReadLutsFromFile((folder + "/Proofing-3-PostLUT.txt").c_str(), back), 0);
  EXPECT_EQ(0, memcmp(back, post, sizeof(back)));
  int16_t m[9];
  int16_t count = 0;
  ASSERT_EQ(ReadMatrix((folder + "/Proofing-3-3x3.txt").c_str(), m, &count), 0);
  EXPECT_EQ(m[1], -1);
  // Without a stick the delivery fails. The number is put back afterwards because it is a global
  // that the following tests share.
  gBus = -1;
  EXPECT_EQ(DecompressOstrelLutFor(1, USB), FAILURE);
  gBus = 3;
}

// The LUT folders the download empties (the stick's and the web download
// folder) lie below folders others write: a link at the folder's name fails
// the delivery and leaves its target alone, and a chain of folders deeper
// than the removal's bound stops the emptying there.
TEST_F(DeliveryFixture, LutFoldersAreNotLeftThroughALinkOrAChain) {
  const struct {
    const char* what;
    int source;
    std::string folder;
  } cases[] = {
      {"the stick's LUT folder", USB, root.At("/media/zadozovizad3/..OutSN..42")},
      {"the web download folder", WEB, root.At("/home/divudazorivEdo/tmpfs/Upload-Download/Download")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const mivartest::Outside outside(root.At("/etc/precious"));
    const auto before = mivartest::Tree(outside.folder);
    // Clears the folder's name but makes sure its parent exists, so that the link can be created
    // in exactly that place.
    std::filesystem::remove_all(c.folder);
    std::filesystem::create_directories(std::filesystem::path(c.folder).parent_path());
    ASSERT_EQ(symlink(outside.folder.c_str(), c.folder.c_str()), 0);
    EXPECT_EQ(DecompressOstrelLutFor(1, c.source), FAILURE);
    EXPECT_EQ(mivartest::Tree(outside.folder), before);

    // remove deletes the link and not what it points to, which frees the name for the real folder
    // built next.
    std::filesystem::remove(c.folder);
    const std::string deep = mivartest::PlantChain(c.folder + "/chain", 200);
    ASSERT_TRUE(mivartest::WriteFile(c.folder + "/stale.txt", "x"));
    // The return value is left open here. What counts is the state on disk: the file at the bottom
    // of the 200 folders survives, and stale.txt beside the chain is still removed.
    DecompressOstrelLutFor(1, c.source);
    EXPECT_EQ(mivartest::ReadFile(deep), "deep");
    EXPECT_FALSE(std::filesystem::exists(c.folder + "/stale.txt"));
    std::filesystem::remove_all(c.folder);
  }
}

TEST_F(DeliveryFixture, WebFolderAndArchive) {
  const std::string web = root.At("/home/divudazorivEdo/tmpfs/Upload-Download/Download");
  ASSERT_TRUE(mivartest::WriteFile(web + "/stale.txt", "x"));
  ASSERT_EQ(DecompressOstrelLutFor(1, WEB), 0);
  EXPECT_EQ(mivartest::ReadFile(web + "/stale.txt"), "");
  EXPECT_NE(mivartest::ReadFile(web + "/Proofing-3-PreLUT.txt"), "");
  EXPECT_EQ(gCompressed, "Proofing");
  // A source that is none of the known ones counts as success.
  EXPECT_EQ(DecompressOstrelLutFor(1, 7), 0);

  // The archive takes its name and number from the top level of the calibration data, not from the
  // entry in sLutDetails used by the downloads, so its files are called "Cal-2-..." in a folder
  // "Cal".
  strcpy(sBrevikCalXmlData.PresetName, "Cal");
  sBrevikCalXmlData.PresetNum = 2;
  // Only the stick's own folder is made here; the writer has to create "Cal" below it.
  mkdir(root.At("/media/zadozovizad3").c_str(), 0777);
  const int16_t mat[9] = {1024, 0, 0, 0, 1024, 0, 0, 0, 1024};
  ASSERT_EQ(ArchiveLutDetails(pre, post, mat), 0);
  EXPECT_NE(mivartest::ReadFile(root.At("/media/zadozovizad3/Cal/Cal-2-3x3.txt")), "");
  EXPECT_NE(mivartest::ReadFile(root.At("/media/zadozovizad3/Cal/Cal-2-PostLUT.txt")), "");
  // The name cleans to an empty string, so there is no folder to write to and the call must fail
  // rather than use the stick's parent.
  strcpy(sBrevikCalXmlData.PresetName, "..");
  EXPECT_EQ(ArchiveLutDetails(pre, post, mat), FAILURE);
}

}  // namespace

namespace {

using mivartest::Hostile;

// Every LUT writer onto a stick or into the web download folder, with a link
// in its folder's or a file's place: the call fails (or, for a folder that is
// emptied first, removes the link) and nothing outside the root changes.
TEST_F(DeliveryFixture, WritersNeverWriteThroughALink) {
  const int16_t mat[9] = {1024, 0, 0, 0, 1024, 0, 0, 0, 1024};
  const std::string stick = root.At("/media/zadozovizad3");
  const std::string web = root.At("/home/divudazorivEdo/tmpfs/Upload-Download/Download");
  struct Writer {
    const char* what;
    std::string folder;
    std::string file;
    std::function<int()> write;
    bool emptiesFolder;  // a link in a file's place is removed with the folder's old contents
  } writers[] = {
      {"archive on the stick", stick + "/Cal", "Cal-2-3x3.txt", [&] { return ArchiveLutDetails(pre, post, mat); },
       false},
      {"download to the stick", stick + "/..OutSN..42", "Proofing-3-PreLUT.txt",
       [] { return DecompressOstrelLutFor(1, USB); }, true},
      {"download to the web folder", web, "Proofing-3-PostLUT.txt", [] { return DecompressOstrelLutFor(1, WEB); },
       true},
  };
  // Three writers times three obstacles gives nine runs. Both target folders are removed at the
  // start of each, so nothing planted for one run is left for the next.
  for (Writer& w : writers)
    for (Hostile kind : {Hostile::kLinkAtFolder, Hostile::kLinkAtFile, Hostile::kFifoAtFile}) {
      SCOPED_TRACE(std::string(w.what) + ", " + mivartest::Name(kind));
      std::filesystem::remove_all(stick);
      std::filesystem::remove_all(web);
      std::filesystem::create_directories(stick);
      strcpy(sBrevikCalXmlData.PresetName, "Cal");
      sBrevikCalXmlData.PresetNum = 2;
      const mivartest::Outside outside(root.At("/outside"));
      ASSERT_TRUE(mivartest::Plant(kind, w.folder, w.file, outside));
      // Taken after planting, so the comparison shows only what the writer itself changed.
      const auto before = mivartest::Tree(outside.folder);
      const int rc = w.write();
      EXPECT_EQ(mivartest::Tree(outside.folder), before);
      EXPECT_EQ(mivartest::ReadFile(outside.victim), "keep me");
      // A link in the folder's place stops every writer. With a link or FIFO in the file's place,
      // the two downloads succeed because they empty the folder first, while the archive keeps the
      // old contents, meets the obstacle and fails.
      if (kind != Hostile::kLinkAtFolder && w.emptiesFolder) {
        EXPECT_EQ(rc, 0);
        struct stat st;
        // lstat is essential here: stat would follow a link left in place and could report a
        // regular file at its far end.
        ASSERT_EQ(lstat((w.folder + "/" + w.file).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << "written as a new file in the link's place";
      } else {
        EXPECT_EQ(rc, FAILURE);
      }
    }
}

}  // namespace
