// The calibration job end to end: calibration requests from the web
// application on the real queues reach the real MIVArApp, which asks the
// simulated scaler for its mode and runs the LUT upload and download jobs:
// the replies, the scaler's OSDs and the files written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "E2eHarness.h"
#include "LutFixture.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using namespace lutfixture;

constexpr const char* kUploadFolder = "/home/divudazorivEdo/tmpfs/Upload-Download/Upload";
constexpr const char* kDownloadFolder = "/home/divudazorivEdo/tmpfs/Upload-Download/Download";
constexpr uint8_t kLutUpload = 11;
constexpr uint8_t kLutDownload = 13;

class Calibration : public Rig {
 protected:
  void Boot() {
    StartSimulator();
    StartDaemon();
    WaitUntilServing();
  }
  void TearDown() override {
    if (sim_ > 0 && !IsSkipped()) {
      auto v = SimViolations();
      EXPECT_TRUE(v.empty()) << "first violation: " << (v.empty() ? "" : v.front());
    }
    Rig::TearDown();
  }
  static Record Job(uint8_t kind) {
    Record r = Command(5);
    r.entry[0].reg = kind;
    return r;
  }
  size_t Count(const std::string& hex) {
    size_t n = 0;
    for (const std::string& m : SimMessages()) n += m == hex;
    return n;
  }
  // Files of a folder whose names end with suffix.
  std::vector<std::string> Files(const std::string& folder, const std::string& suffix) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root_.At(folder), ec)) {
      const std::string n = e.path().filename().string();
      if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0) out.push_back(n);
    }
    return out;
  }
};

TEST_F(Calibration, WebUploadAndDownloadRoundTrip) {
  Boot();
  SetCalibrationEnabled(1);
  const int active = std::stoi(Row(1, 0));
  const LutSet set = MakeSet(7, true);
  WriteSet(root_.At(kUploadFolder), "Mine", active, set);

  Record reply;
  ASSERT_TRUE(Request(Job(kLutUpload), &reply, 60s));
  EXPECT_EQ(reply.cmd, 5);
  EXPECT_EQ(reply.Status(), 0);
  EXPECT_EQ(Count("06FF020023"), 1u) << "OSD (2, 35): uploaded";
  EXPECT_FALSE(ReplyOn(1, &reply, 500ms)) << "one reply only";
  EXPECT_TRUE(Files(kUploadFolder, ".txt").empty()) << "the upload folders are emptied";
  // Answered before the job lets go of the engine.
  ExpectIdle();

  ASSERT_TRUE(Request(Job(kLutDownload), &reply, 60s));
  EXPECT_EQ(reply.Status(), 0);
  EXPECT_EQ(Count("06FF020024"), 1u) << "OSD (2, 36): downloaded";
  // The tables come back as the files that went up, under the preset's name.
  const std::vector<std::string> post = Files(kDownloadFolder, "-" + std::to_string(active) + "-PostLUT.txt");
  ASSERT_EQ(post.size(), 1u);
  const std::string name = post[0].substr(0, post[0].find('-'));
  const SetFiles f = FileNames(name, active);
  const std::string folder = root_.At(kDownloadFolder) + "/";
  EXPECT_TRUE(mivartest::ReadFile(folder + f.pre) == LutText(name, true, set.pre)) << f.pre;
  EXPECT_TRUE(mivartest::ReadFile(folder + f.post) == LutText(name, false, set.post)) << f.post;
  EXPECT_EQ(mivartest::ReadFile(folder + f.matrix), MatrixText(name, set.matrix));
  EXPECT_TRUE(fs::exists(folder + name + ".tar.gz"));
  ExpectIdle();
}

TEST_F(Calibration, RefusedWebUploadIsAnsweredOnce) {
  Boot();
  SetCalibrationEnabled(1);
  // No files in the upload folder: the upload refuses with its OSD.
  Record reply;
  ASSERT_TRUE(Request(Job(kLutUpload), &reply, 60s));
  EXPECT_EQ(reply.Status(), 0xFF);
  EXPECT_EQ(Count("06FF02001D"), 1u) << "OSD (2, 29): file unusable";
  EXPECT_FALSE(ReplyOn(1, &reply, 2s)) << "a second reply came with status " << int(reply.Status());
  EXPECT_EQ(Count("06FF02000C"), 0u) << "no upload-failed OSD after the file's own";
}

TEST_F(Calibration, FactoryModeRefusesAndDisabledCalibrationShowsItsOsd) {
  Boot();
  SetCalibrationEnabled(1);
  ASSERT_TRUE(Control("calmode 0"));
  Record reply;
  ASSERT_TRUE(Request(Job(kLutUpload), &reply, 60s));
  EXPECT_EQ(reply.Status(), 0xFF) << "factory mode without an instrument";
  // The refusal is answered before the job lets go of the engine: a request
  // sent at once may be answered busy.
  ExpectIdle();

  ASSERT_TRUE(Control("calmode 1"));
  SetCalibrationEnabled(0);
  Post(Job(kLutDownload));
  const auto end = std::chrono::steady_clock::now() + 120s;
  while (Count("06FF020010") == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(Count("06FF020010"), 1u) << "OSD (2, 16): calibration disabled";
  ExpectIdle();
}

}  // namespace
}  // namespace e2e
