// The stick search and the stick remount: names matched without regard to
// case, the last package of the listing, the certificate bits, an unreadable
// folder; and the remount of the stick in use on loop-mounted images in a
// fresh mount namespace, another bus's stick left alone.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "MIVArCalibration.h"
#include "MIVArFirmwareUpdate.h"
#include "MIVArUSBDetect.h"
#include "TempRoot.h"

namespace {

namespace fs = std::filesystem;

// Replaces the whole status record under its lock. The bus number picks the stick: the fixtures
// name their folders after it, so bus 4 goes with /media/zadozovizad4.
void SetStick(int bus) {
  std::lock_guard<std::mutex> lock(gmUsbStatusLock);
  sUsbStatus = {0, bus, USB_CLASS_MASS_STORAGE};
}

class StickSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = root_.At("/media/zadozovizad4");
    SetStick(4);
    Reset();
  }
  // The results of a search live in globals, so the table test calls this before each row as well.
  // Afterwards no certificate is present and both ports are expected to read -1.
  static void Reset() {
    ResetInstallCertificateInfo();
    ResetCalibrationInfo();
  }
  // Rebuilds the folder from nothing, so files of an earlier row cannot be found again. An empty
  // list leaves an existing but empty folder. Each file holds one byte, since the tests vary only
  // the names.
  void Files(const std::vector<std::string>& names) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    for (const std::string& n : names) ASSERT_TRUE(mivartest::WriteFile(folder_ + "/" + n, "x"));
  }
  int Search(UINT8* err) { return SearchUSBFiles((folder_ + "/").c_str(), err); }
  mivartest::TempRoot root_;
  std::string folder_;
};

// One row of the table: the files on the stick and what the search must report. An empty package
// means the folder record must end up empty. In present, bit 1 stands for the client certificate
// and bit 2 for the server certificate, so 3 means both.
struct SearchCase {
  std::vector<std::string> files;
  int status;
  const char* package;
  UINT8 present;
};

TEST_F(StickSearch, NamesAreMatchedWithoutCase) {
  // Prefix and suffix take 14 + 7 = 21 characters and the digits supply the rest: 28 digits give
  // 49, 29 give 50. The two neighbouring lengths pin the limit exactly.
  const std::string tooLong = "Q48v_Firmware_" + std::string(36, '1') + ".tar.gz";  // 57 characters
  const std::string longest = "Q48v_Firmware_" + std::string(28, '2') + ".tar.gz";  // 49: fits the folder record
  const std::string fifty = "Q48v_Firmware_" + std::string(29, '3') + ".tar.gz";    // 50: does not
  const SearchCase cases[] = {
      {{"q48V_FIRMWARE_2.2.0.TAR.GZ"}, FIRMWARE_FILE_FOUND, "q48V_FIRMWARE_2.2.0.TAR.GZ", 0},
      {{"BrevikCal.XML"}, BREVIK_CAL_FILE_FOUND, "", 0},
      {{"clientcertificate.ZIP"}, NO_FILE_FOUND_IN_USB, "", 1},
      {{"SERVERcertificate.zip"}, NO_FILE_FOUND_IN_USB, "", 2},
      {{"Q48v_Firmware_1.tar.gz", "brevikcal.xml", "ClientCertificate.zip", "ServerCertificate.zip"},
       BOTH_BREVIKCAL_FWFILE,
       "Q48v_Firmware_1.tar.gz",
       3},
      {{"Q48v_Firmware_1.tar", "Firmware_1.tar.gz", "brevikcal.xml.bak", "x.zip"}, NO_FILE_FOUND_IN_USB, "", 0},
      {{tooLong}, NO_FILE_FOUND_IN_USB, "", 0},
      {{longest}, FIRMWARE_FILE_FOUND, longest.c_str(), 0},
      {{fifty}, NO_FILE_FOUND_IN_USB, "", 0},
      {{}, NO_FILE_FOUND_IN_USB, "", 0},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.files.empty() ? "empty" : c.files[0]);
    Reset();
    // Seeds the record with junk, so a row that expects "" shows that the search clears it even
    // when it finds no package.
    std::strcpy(gFirmwareFolder, "left over");
    Files(c.files);
    UINT8 err = 0;
    EXPECT_EQ(Search(&err), c.status);
    EXPECT_EQ(err, 0);
    EXPECT_STREQ(gFirmwareFolder, c.package);
    // The status is tested as a bit mask, so the row that finds both a package and a calibration
    // file has to carry this bit too.
    EXPECT_EQ(sCalibrationInfo.BrevikCalFound, (c.status & BREVIK_CAL_FILE_FOUND) ? 1 : 0);
    EXPECT_EQ(sInstallCertificateInfo.Present, c.present);
    // Port holds the bus on which each certificate was found, 4 from SetUp, or -1. With present 2,
    // Port[0] stays -1 and Port[1] becomes 4.
    EXPECT_EQ(sInstallCertificateInfo.Port[0], (c.present & 1) ? 4 : -1);
    EXPECT_EQ(sInstallCertificateInfo.Port[1], (c.present & 2) ? 4 : -1);
  }
}

TEST_F(StickSearch, TheLastPackageOfTheListingWins) {
  Files({"Q48v_Firmware_1.tar.gz", "Q48v_Firmware_2.tar.gz", "Q48v_Firmware_3.tar.gz", "Q48v_Firmware_4.tar.gz"});
  std::string last;
  // readdir gives directory order, which need not be sorted, so the expected name is taken from a
  // listing of the same unchanged folder instead of assuming package 4.
  DIR* d = opendir(folder_.c_str());
  ASSERT_NE(d, nullptr);
  while (dirent* e = readdir(d))
    if (e->d_name[0] == 'Q') last = e->d_name;
  closedir(d);
  UINT8 err = 0;
  EXPECT_EQ(Search(&err), FIRMWARE_FILE_FOUND);
  EXPECT_EQ(gFirmwareFolder, last);
}

TEST_F(StickSearch, AnUnreadableFolderIsAReadError) {
  // Files is not called here, so the folder does not exist. Opening it then fails for root too,
  // which removing permissions would not achieve.
  UINT8 err = 0;
  EXPECT_EQ(Search(&err), USB_READ_ERROR);
  EXPECT_EQ(err, USB_ERR_FOLDER_OPEN);
  EXPECT_STREQ(gFirmwareFolder, "");
  // No mount table: nothing to remount.
  EXPECT_EQ(syncUSB(), 0);
}

// Runs a tool; its first output line.
std::string Tool(const std::vector<std::string>& argv, int* status) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return "";
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    mivartest::DieWithParent(parent);
    dup2(pipefd[1], 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    close(pipefd[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails. _exit keeps the child from running the test program's exit
    // handlers or flushing its copied buffers, and 127 reaches the caller through status.
    _exit(127);
  }
  // The parent must drop its own write end, or the read loop would never see end of file. Output
  // is drained before waitpid, so a child with much to say cannot block on a full pipe.
  close(pipefd[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  // Without a newline find gives npos and the whole output is returned.
  return out.substr(0, out.find('\n'));
}

// How often the file system on the device has been mounted (its superblock's
// count: a remount adds one).
int MountCount(const std::string& device) {
  int st = 0;
  std::string out;
  int pipefd[2];
  if (pipe(pipefd) != 0) return -1;
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    mivartest::DieWithParent(parent);
    dup2(pipefd[1], 1);
    close(pipefd[0]);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    execlp("dumpe2fs", "dumpe2fs", "-h", device.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipefd[1]);
  char buf[512];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  waitpid(pid, &st, 0);
  // The label is 12 characters long and atoi skips the padding after it, so "Mount count:   2"
  // gives 2. The match is case-sensitive and so passes over "Maximum mount count:". A missing
  // label, as when the tool cannot run, gives -1.
  size_t at = out.find("Mount count:");
  return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 12);
}

// The mount id and source of the mount at dir ("" when none).
std::string MountOf(const std::string& dir, std::string* source = nullptr) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string id, parent, devno, root, point;
    f >> id >> parent >> devno >> root >> point;
    // The whole mount point is compared, so a folder ending in zadozovizad1 does not match one
    // ending in zadozovizad12.
    if (point != dir) continue;
    std::string field;
    // The number of optional fields varies from line to line; a lone "-" ends them, and type and
    // source follow it.
    while (f >> field && field != "-") {}
    std::string type, src;
    f >> type >> src;
    if (source) *source = src;
    return id;
  }
  return "";
}

class StickRemount : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace and loop devices";
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    // A new namespace can inherit shared propagation, which would carry the test's mounts back to
    // the host. This must come after unshare, or it would change the host's own mounts.
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    fs::create_directories(root_.At("/etc"));
    fs::remove(root_.At("/etc/mtab"));
    // Gives the code under test a mount table in the temporary root that always shows the current
    // mounts of this process, including those made later by Stick.
    ASSERT_EQ(symlink("/proc/self/mounts", root_.At("/etc/mtab").c_str()), 0);
  }
  void TearDown() override {
    // File systems go first, since a loop device still in use cannot be released at once. Both
    // lists are empty if SetUp skipped.
    for (const std::string& dir : mounted_) umount2(dir.c_str(), 0);
    int st = 0;
    for (const std::string& loop : loops_) Tool({"losetup", "-d", loop}, &st);
  }
  // A loop-mounted ext2 image at the stick folder of bus.
  std::string Stick(int bus) {
    const std::string image = root_.At("/stick" + std::to_string(bus) + ".img");
    const std::string dir = root_.At("/media/zadozovizad" + std::to_string(bus));
    fs::create_directories(dir);
    int st = 0;
    Tool({"truncate", "-s", "2M", image}, &st);
    EXPECT_EQ(st, 0);
    Tool({"mkfs.ext2", "-q", "-F", image}, &st);
    EXPECT_EQ(st, 0);
    // Attached by itself (not by mount's loop option), so unmounting the
    // file system does not release the device.
    std::string loop = Tool({"losetup", "-f", "--show", image}, &st);
    EXPECT_EQ(st, 0);
    // Recorded before the mount, so TearDown detaches the device even if mounting fails.
    loops_.push_back(loop);
    EXPECT_EQ(mount(loop.c_str(), dir.c_str(), "ext2", MS_NOATIME, nullptr), 0) << std::strerror(errno);
    mounted_.push_back(dir);
    return dir;
  }
  mivartest::TempRoot root_;
  std::vector<std::string> loops_, mounted_;
};

TEST_F(StickRemount, OnlyTheStickInUseIsRemounted) {
  const std::string inUse = Stick(1);
  const std::string other = Stick(12);  // its folder begins like bus 1's
  ASSERT_TRUE(mivartest::WriteFile(inUse + "/report.txt", "measured"));
  std::string source1, source12;
  const std::string before12 = MountOf(other, &source12);
  ASSERT_NE(MountOf(inUse, &source1), "");
  ASSERT_NE(before12, "");
  // A freshly made file system mounted once counts 1, the baseline for the 2 expected after
  // syncUSB.
  ASSERT_EQ(MountCount(source1), 1);

  SetStick(1);
  EXPECT_EQ(syncUSB(), 0);

  std::string after1Source;
  EXPECT_NE(MountOf(inUse, &after1Source), "");
  EXPECT_EQ(after1Source, source1);
  EXPECT_EQ(MountCount(source1), 2) << "mounted again";
  EXPECT_EQ(MountCount(source12), 1);
  EXPECT_EQ(mivartest::ReadFile(inUse + "/report.txt"), "measured");
  EXPECT_EQ(MountOf(other), before12) << "another bus's stick is left alone";
  // The options of the entry are kept, and a stick's device nodes, set-user-ID
  // programs and (where the kernel has it) links are not honoured.
  std::ifstream mounts("/proc/self/mounts");
  std::string line, options;
  // The space after the folder keeps bus 12's line from matching bus 1's. If several lines match,
  // the last one is kept.
  while (std::getline(mounts, line))
    if (line.find(inUse + " ") != std::string::npos) options = line;
  // Stick mounted with noatime alone, so the other three must have been added by the remount.
  for (const char* option : {"noatime", "nodev", "nosuid", "noexec"})
    EXPECT_NE(options.find(option), std::string::npos) << option << " in " << options;
  struct utsname un {};
  ASSERT_EQ(uname(&un), 0);
  int major = 0, minor = 0;
  std::sscanf(un.release, "%d.%d", &major, &minor);
  // nosymfollow exists from Linux 5.10 on: 5.4 skips this part, 6.1 runs it.
  if (major > 5 || (major == 5 && minor >= 10)) {
    EXPECT_NE(options.find("nosymfollow"), std::string::npos) << options;
    ASSERT_EQ(::symlink("report.txt", (inUse + "/link.txt").c_str()), 0);
    EXPECT_EQ(mivartest::ReadFile(inUse + "/link.txt"), "") << "a link on the stick is not followed";
  }
}

}  // namespace
