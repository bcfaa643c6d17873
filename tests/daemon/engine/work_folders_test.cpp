// The work folders the daemon empties (the three firmware folders and the LUT
// upload folder) lie below folders another account writes. Emptied, they never
// lead the daemon out of themselves: a link at a folder's name is not
// followed, and a chain of folders deeper than the removal's bound stops it
// there, with what lies beside the chain removed as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "HostileTree.h"
#include "MIVArSafeFiles.h"
#include "MIVArWorkFolders.h"
#include "TempRoot.h"

namespace {

namespace fs = std::filesystem;

struct WorkFolder {
  const char* name;
  const char* path;
};

void PrintTo(const WorkFolder& f, std::ostream* os) { *os << f.name; }

const WorkFolder kWorkFolders[] = {
    {"FirmwareWeb", MIVAR_FW_WEB_DIR},
    {"FirmwareUsb", MIVAR_FW_USB_DIR},
    {"FirmwareWsman", MIVAR_FW_WSMAN_DIR},
    {"LutUpload", MIVAR_UPLOAD_DIR},
};

class WorkFolders : public testing::TestWithParam<WorkFolder> {
 protected:
  std::string Folder() const {
    std::string path = root_.At(GetParam().path);
    while (path.back() == '/') path.pop_back();
    return path;
  }
  mivartest::TempRoot root_;
};

TEST_P(WorkFolders, ALinkAtTheFoldersNameLeavesItsTargetAlone) {
  const mivartest::Outside outside(root_.At("/etc/precious"));
  const auto before = mivartest::Tree(outside.folder);
  fs::remove_all(Folder());
  fs::create_directories(fs::path(Folder()).parent_path());
  fs::create_symlink(outside.folder, Folder());
  ClearTemporaryFolder();
  EXPECT_EQ(mivartest::Tree(outside.folder), before);
  EXPECT_EQ(mivartest::ReadFile(outside.victim), "keep me");
}

TEST_P(WorkFolders, AChainDeeperThanTheBoundStopsAtTheBound) {
  fs::create_directories(Folder());
  ASSERT_TRUE(mivartest::WriteFile(Folder() + "/Q48v_Firmware_1.0.tar.gz", "package"));
  const std::string deep = mivartest::PlantChain(Folder() + "/chain", 200);
  const std::string belowBound = mivartest::PlantChain(Folder() + "/short", MIVAR_REMOVE_DEPTH - 2);
  ClearTemporaryFolder();
  EXPECT_EQ(mivartest::ReadFile(deep), "deep");
  EXPECT_FALSE(fs::exists(Folder() + "/Q48v_Firmware_1.0.tar.gz"));
  EXPECT_FALSE(fs::exists(Folder() + "/short"));
  EXPECT_TRUE(fs::is_directory(Folder())) << "the folder itself stays";
}

INSTANTIATE_TEST_SUITE_P(Emptied, WorkFolders, testing::ValuesIn(kWorkFolders),
                         [](const testing::TestParamInfo<WorkFolder>& caseInfo) {
                           return std::string(caseInfo.param.name);
                         });

}  // namespace
