// The folder and name utilities of the firmware, certificate and LUT roads:
// package and archive search, LUT folder check, preset numbers and version texts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "MIVArErrStatus.h"
#include "MIVArFirmwareUpdate.h"
#include "MIVArLUTFiles.h"
#include "MIVArPackageNames.h"
#include "TempRoot.h"

namespace {

using mivartest::WriteFile;

// Ends in a slash, as file names are appended to it directly.
constexpr const char* kDir = "/home/divudazorivEdo/tmpfs/Upload-Download/Upload/";

class Names : public ::testing::Test {
 protected:
  // The content is a mere "x", because the searches under test go by names. A failed assertion
  // ends only this helper.
  void Files(const std::vector<std::string>& names) {
    for (const std::string& n : names) ASSERT_TRUE(WriteFile(root_.At(std::string(kDir) + n), "x"));
  }
  mivartest::TempRoot root_;
};

// The match ignores case and needs both the Q48v_Firmware_ start and the .tar.gz end. The overlong
// name has 14 + 40 + 7 = 61 characters, more than the 49 kept, so it gives the same -1 as no
// package.
TEST_F(Names, PackageSearch) {
  struct Case {
    std::vector<std::string> files;
    int result;
    std::string found;
  } cases[] = {
      {{"Q48v_Firmware_3_1.tar.gz"}, 1, "Q48v_Firmware_3_1.tar.gz"},
      {{"Q48V_FIRMWARE_3_1.TAR.GZ"}, 1, "Q48V_FIRMWARE_3_1.TAR.GZ"},
      {{"Q48v_Firmware_3_1.tar", "Firmware_3_1.tar.gz", "notes.txt"}, -1, ""},
      // A name longer than the 49 characters kept cannot be found again: passed over.
      {{"Q48v_Firmware_" + std::string(40, 'x') + ".tar.gz"}, -1, ""},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(root_.At(kDir));
    std::filesystem::create_directories(root_.At(kDir));
    Files(c.files);
    // Filled with a letter and no terminator, so a search that fails without emptying the buffer
    // would leave visible rubbish.
    std::memset(gFirmwareFolder, 'z', sizeof(gFirmwareFolder));
    EXPECT_EQ(SearchForFile(kDir, SEARCH_FIRMWARE_PACKAGE), c.result) << c.files[0];
    EXPECT_EQ(std::string(gFirmwareFolder), c.found) << "emptied first, filled when found";
  }
  // A folder of the package's name is no package.
  ASSERT_EQ(mkdir(root_.At(std::string(kDir) + "Q48v_Firmware_9_9.tar.gz").c_str(), 0755), 0);
  EXPECT_EQ(SearchForFile(kDir, SEARCH_FIRMWARE_PACKAGE), -1);
  EXPECT_EQ(SearchForFile("/home/divudazorivEdo/no-such-folder/", SEARCH_FIRMWARE_PACKAGE), -1);
}

// The result tells which archive was found, 1 for the client's and 2 for the server's, and
// InstallCertificate keeps the name as spelled on disk. A client archive does not satisfy the
// search for a server one.
TEST_F(Names, CertificateArchiveSearch) {
  std::filesystem::create_directories(root_.At(kDir));
  Files({"clientcertificate.ZIP", "other.zip"});
  EXPECT_EQ(SearchForFile(kDir, SEARCH_CLIENT_CERTIFICATE), 1);
  EXPECT_STREQ(InstallCertificate, "clientcertificate.ZIP");
  EXPECT_EQ(SearchForFile(kDir, SEARCH_SERVER_CERTIFICATE), -1);
  Files({"ServerCertificate.zip"});
  EXPECT_EQ(SearchForFile(kDir, SEARCH_SERVER_CERTIFICATE), 2);
  EXPECT_STREQ(InstallCertificate, "ServerCertificate.zip");
}

// The folder needs the PostLUT, PreLUT and 3x3 files of one colour space, each name having exactly
// colour space, preset and kind. Differing presets, as with A-1 and A-2, still give 0 but a preset
// of -1. Files of no LUT kind, such as A-readme, are passed over.
TEST_F(Names, LutFolder) {
  struct Case {
    std::vector<std::string> files;
    int result, preset;
  } cases[] = {
      {{"A-1-PostLUT.txt", "A-1-PreLUT.txt", "A-1-3x3.txt"}, 0, 1},
      {{"A-1-postlut.TXT", "A-1-PreLUT.txt", "A-1-3x3.txt"}, 0, 1},
      {{"A-1-PostLUT.txt", "A-1-PreLUT.txt", "A-2-3x3.txt"}, 0, -1},
      {{"A-1-PostLUT.txt", "A-1-PreLUT.txt", "B-1-3x3.txt"}, -1, 99},
      {{"A-1-PostLUT.txt", "A-1-PreLUT.txt"}, -1, 99},
      {{"A-1-PostLUT.txt", "A-1-PreLUT.txt", "A-1-x-3x3.txt"}, -1, 99},
      {{"A-1-PostLUT.txt", "A-1-PreLUT.txt", "A-1-PreLUT2-PreLUT.txt"}, -1, 99},
      {{"A-1-PostLUT.txt", "A-1-PreLUT.txt", "A-1-3x3.txt", "A-readme"}, 0, 1},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(root_.At(kDir));
    std::filesystem::create_directories(root_.At(kDir));
    Files(c.files);
    // 99 is no result of the check, so finding it afterwards shows that a refused folder leaves
    // the caller's value alone.
    int preset = 99;
    EXPECT_EQ(CheckLutFolder(kDir, &preset), c.result) << c.files.back();
    EXPECT_EQ(preset, c.preset) << c.files.back();
  }
}

TEST(NameParts, ColourSpaceAndPreset) {
  char cs[MIVAR_COLORSPACE_NAME_LEN];
  ValidateColorspaceName("AdobeRGB-PostLUT.txt", cs);
  EXPECT_STREQ(cs, "AdobeRGB");
  ValidateColorspaceName((std::string(40, 'c') + "-3x3.txt").c_str(), cs);
  // Forty characters are cut to 31, which leaves room for the terminator.
  EXPECT_EQ(std::string(cs), std::string(31, 'c'));
  int n = -5;
  EXPECT_EQ(GetPresetNumber("DCI-12-PreLUT.txt", &n), 0);
  EXPECT_EQ(n, 12);
  // In turn: no preset part, too many dashes, an empty preset, and a preset that is not a number.
  // The caller's value must stay at -5 in each.
  for (const char* bad : {"DCI-PreLUT.txt", "D-C-I-1-PreLUT.txt", "DCI--PreLUT.txt", "DCI-x1-PreLUT.txt"}) {
    n = -5;
    EXPECT_EQ(GetPresetNumber(bad, &n), -1) << bad;
    EXPECT_EQ(n, -5) << bad;
  }
}

TEST_F(Names, LutReadStatus) {  // under a root: the OSDs go nowhere, quickly
  // The known error codes and the unknown 7 all come back as IGNORE, while 0 for a good read
  // passes through.
  for (int s : {int(FAILURE), int(ELUT_SYNTAX), int(ELUT_INVALID), int(ELUT_VALUE), int(ELUT_EOF), 7})
    EXPECT_EQ(CheckFileReadStatus(s), IGNORE);
  EXPECT_EQ(CheckFileReadStatus(0), 0);
}

}  // namespace
