// A power cut at every flash operation of a management-processor update in
// turn, then the real daemon restarted on the same root: the running bank is
// never touched, the old bank boots until the boot-bank byte names the new
// one, the new one then holds exactly the images and erased bytes, and the
// engine record ends as the start-up check of an interrupted update leaves it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "E2eHarness.h"
#include "MIVArDBHandler.h"
#include "MIVArDebug.h"
#include "MIVArEngine.h"
#include "MIVArEngineState.h"
#include "MIVArFirmwareUpdate.h"
#include "MIVArFlash.h"
#include "MIVArFlashUpdate.h"
#include "MIVArWebDatabase.h"
#include "TesmarComm.h"
#include "TesmarGprobeCmd.h"
#include "platform/command.h"
#include "platform/mtd.h"
#include "platform/paths.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using mivartest::ReadFile;
using mivartest::WriteFile;

constexpr const char* kPowercutFolder = "/home/divudazorivEdo/tmpfs/Firmware/USB/Q48v_Firmware_3_1/";
constexpr size_t kBankSize = 4 * 16384;
// Beyond the update's last flash operation: the last range ends uncut.
constexpr int kLastCut = 60;  // four 16 KiB blocks of 2 KiB pages

struct Versions {
  int32_t major, minor;
  char build[4];
} __attribute__((packed));

std::string PowercutPattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 13 + static_cast<size_t>(seed)) & 0xFF);
  return s;
}

// Cut points first..last of one test; the loop is split so the parts run side by side.
struct CutRange {
  int first, last;
};

class PowerCut : public Rig, public ::testing::WithParamInterface<CutRange> {
 protected:
  PowerCut() : Rig(10.0) {}

  void SetUp() override {
    Rig::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    kernel_ = PowercutPattern(2048 * 3 + 1024, 1);  // three and a half pages
    rootfs_ = PowercutPattern(2048 * 5, 2);
    for (const char* dev : {"/dev/mtd3", "/dev/mtd4", "/dev/mtd6", "/dev/mtd7"}) {
      Put(dev, dev[8] == '3'   ? PowercutPattern(kBankSize, 7)
               : dev[8] == '6' ? PowercutPattern(kBankSize, 8)
                               : std::string(kBankSize, '\x33'));
      Put(std::string(dev) + ".geom", "erasesize=16384 writesize=2048\n");
      Put(std::string(dev) + ".bad", "");
    }
    // The record partitions: one 512 KiB block, so a store is one erase and one write.
    for (const char* dev : {"/dev/mtd8", "/dev/mtd9"})
      Put(std::string(dev) + ".geom", "erasesize=524288 writesize=4096\n");
    std::string boot(512 * 1024, '\0');  // bank A runs
    Put("/dev/mtd8", boot);
    std::string rec(512 * 1024, '\xFF');
    std::memset(rec.data(), 0, 112);
    int32_t state = FWU_VALIDATION_INPROGRESS, previous = 0, hardware = 1;
    std::memcpy(&rec[0], &state, 4);
    std::memcpy(&rec[4], &previous, 4);
    Versions installed{2, 0, "Q8V"}, factory{1, 0, "F00"};
    std::memcpy(&rec[12], &installed, 12);
    std::memcpy(&rec[60], &factory, 12);
    std::memcpy(&rec[108], &hardware, 4);
    Put("/dev/mtd9", rec);
    for (const char* f : {"/dev/mtd3", "/dev/mtd4", "/dev/mtd6", "/dev/mtd7", "/dev/mtd8", "/dev/mtd9", "/dev/mtd4.bad",
                          "/dev/mtd7.bad"})
      saved_[f] = ReadFile(root_.At(f));
  }

  void Put(const std::string& fixedPath, const std::string& data) { ASSERT_TRUE(WriteFile(root_.At(fixedPath), data)); }

  void Restore() {
    for (const auto& [f, data] : saved_) Put(f, data);
    Put(std::string(kPowercutFolder) + MIVAR_KERNEL_IMAGE, kernel_);
    Put(std::string(kPowercutFolder) + MIVAR_ROOTFS_IMAGE, rootfs_);
  }

  // Runs the engine's firmware-update road in a child process that the
  // emulation may cut; its exit code.
  int RunUpdate() {
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
      mivartest::DieWithParent(parent);
      std::freopen(root_.At("/update.log").c_str(), "w", stdout);
      platform::ReloadEnvironment();
      Module = 1;
      Debug = 2;
      CreateStatusDB();
      for (int t : {DB_TABLE_USERS, DB_TABLE_RECENT_ACTIVITY, DB_TABLE_ACTIVITY_TIME}) ValidateDatabaseDetail(t);
      TesmarCommInit();
      ReadEngineDatabase();
      GetFirmwareBank();
      ResetMivarStateRecord();
      sMivarState.State = FWU_USB;
      sMivarState.Type = FW_MIVAR_ONLY;
      std::snprintf(sMivarState.PathName, sizeof(sMivarState.PathName), "%s", kPowercutFolder);
      std::memset(&sOstrelVersion, 0, sizeof(sOstrelVersion));
      sOstrelVersion.Package = {3, 1, "Q8V"};
      sOstrelVersion.Mivar = {5, 3, "M02"};
      sReleaseDate = {5, 3, 2014};
      MivarMessage m;
      std::memset(&m, 0, sizeof(m));
      m.Type = 1;
      m.Data.Cmd = PERFORM_FIRMWARE_UPDATE;
      m.Data.Source = FWU_USB;
      ProcessMivarEngineMessage(&m);
      std::fflush(nullptr);
      _exit(0);
    }
    int status = 0;
    // A real-time bound far above an update's, counted by the clock, not by polls.
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    for (;;) {  // the last look after the deadline
      const bool last = std::chrono::steady_clock::now() >= end;
      if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      if (last) break;
      usleep(1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }

  int32_t State() {
    int32_t s = 0;
    std::memcpy(&s, ReadFile(root_.At("/dev/mtd9")).data(), 4);
    return s;
  }
  uint8_t Bank() { return static_cast<uint8_t>(ReadFile(root_.At("/dev/mtd8"))[0]); }
  Versions Installed() {
    Versions v;
    std::memcpy(&v, ReadFile(root_.At("/dev/mtd9")).data() + 12, sizeof(v));
    return v;
  }
  std::string Written(const std::string& image) {
    std::string s = image;
    s.resize(kBankSize, '\xFF');
    return s;
  }
  void Restart() {
    StartDaemon();
    Record reply;
    ASSERT_TRUE(Request(GetRequest(9), &reply, 120s)) << "the restarted daemon serves";
  }
  bool SawOsd(const std::string& hex) {
    for (const std::string& m : SimMessages())
      if (m.rfind(hex, 0) == 0) return true;
    return false;
  }
  void StopDaemon() {
    if (daemon_ > 0) {
      kill(daemon_, SIGKILL);
      waitpid(daemon_, nullptr, 0);
      daemon_ = -1;
    }
  }

  std::string kernel_, rootfs_;
  std::map<std::string, std::string> saved_;
};

TEST_P(PowerCut, AtEveryFlashOperationOfAnUpdate) {
  StartSimulator();
  const CutRange range = GetParam();
  bool ended = false;
  for (int n = range.first; n <= range.last; ++n) {
    SCOPED_TRACE("power cut at operation " + std::to_string(n));
    Restore();
    Put("/dev/mtd.powercut", std::to_string(n) + "\n");
    const int rc = RunUpdate();
    ASSERT_TRUE(rc == platform::EXIT_CODE_POWER_CUT || rc == 0) << "update process ended with " << rc;
    const bool cut = rc == platform::EXIT_CODE_POWER_CUT;
    unlink(root_.At("/dev/mtd.powercut").c_str());
    EXPECT_EQ(ReadFile(root_.At("/dev/mtd3")), saved_["/dev/mtd3"]) << "the running bank is never written";
    EXPECT_EQ(ReadFile(root_.At("/dev/mtd6")), saved_["/dev/mtd6"]);
    const int32_t before = State();
    const uint8_t byteBefore = Bank();

    ASSERT_TRUE(Control("appclear"));
    if (byteBefore == 0xFF) {
      // Cut between the erase and the write of the boot-bank byte: the
      // bootloader falls back to the factory image, whose start-up returns to
      // the bank booted before and reboots.
      StartDaemon();
      EXPECT_EQ(WaitDaemonExit(120s), platform::EXIT_CODE_REBOOT);
      EXPECT_EQ(Bank(), 0);
    }
    Restart();
    StopDaemon();
    const uint8_t bank = Bank();
    ASSERT_TRUE(bank == 0 || bank == 1) << int(bank);
    if (bank == 1) {
      EXPECT_EQ(ReadFile(root_.At("/dev/mtd4")), Written(kernel_)) << "the new bank holds exactly the image";
      EXPECT_EQ(ReadFile(root_.At("/dev/mtd7")), Written(rootfs_));
      // The start-up logs the completed update, then the record is idle again.
      EXPECT_EQ(State(), FWU_READY);
      EXPECT_EQ(Installed().major, 3);
      EXPECT_NE(Web("SELECT RecentUpdates FROM RecentActivity").find("completed via USB"), std::string::npos);
    } else {
      // What the start-up check makes of the state the cut left.
      switch (before) {
        case -1:  // the record itself was being rewritten: erased, nothing to do
          EXPECT_EQ(State(), -1);
          break;
        case FWU_VALIDATION_INPROGRESS:
        case FWU_MIVAR_INPROGRESS:
          EXPECT_EQ(State(), FWU_READY);
          EXPECT_TRUE(SawOsd("06FF010007")) << "OSD (1, 7): the update failed";
          EXPECT_EQ(Installed().major, 2) << "the installed versions stay";
          break;
        case FWU_INPROGRESS:
          EXPECT_EQ(State(), FWU_READY);
          EXPECT_EQ(Installed().major, 1) << "the factory versions come back";
          EXPECT_EQ(std::string(Installed().build), "F00");
          EXPECT_TRUE(SawOsd("06FF010013")) << "OSD (1, 19): interrupted while the banks were written";
          break;
        case FWU_COMPLETED:
          // Recorded, but cut before the byte was stored: the old bank boots
          // with a record that names the new versions.
          EXPECT_EQ(State(), FWU_READY);
          EXPECT_EQ(Installed().major, 3);
          break;
        default: ADD_FAILURE() << "state " << before << " after the cut";
      }
    }
    EXPECT_EQ(Settings("SELECT Status FROM StatusTable WHERE RegisterId = 1"), "0\n");
    if (!cut) {
      ended = true;
      EXPECT_GT(n, 20) << "every block erase, page write and record store is a cut point";
      break;
    }
  }
  // The last range runs to the update's end; the others are cut every time.
  EXPECT_EQ(ended, range.last == kLastCut);
}

INSTANTIATE_TEST_SUITE_P(Cuts, PowerCut,
                         ::testing::Values(CutRange{1, 7}, CutRange{8, 14}, CutRange{15, 21}, CutRange{22, kLastCut}),
                         [](const ::testing::TestParamInfo<CutRange>& i) {
                           return "From" + std::to_string(i.param.first);
                         });

}  // namespace
}  // namespace e2e
