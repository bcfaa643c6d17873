// The finish of a firmware update against the simulated monitor, for every
// update kind: what the scaler is shown, the version texts, the engine record,
// the status row, the activity log, the bank byte and the hand-off record the
// flasher stand-in reads from the FIFO.
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../link/SimAppFixture.h"
#include "MIVArDBHandler.h"
#include "MIVArEngine.h"
#include "MIVArUSBDetect.h"
#include "MIVArFirmwareFinish.h"
#include "MIVArFlash.h"
#include "MIVArFlashUpdate.h"
#include "MIVArUSBJobs.h"
#include "MIVArWebDatabase.h"
#include "platform/paths.h"
#include "tesmarflasher/PipeRecord.h"

namespace {

using mivartest::ReadFile;
using mivartest::WriteFile;
using simapp::Bytes;

// The folder ends in a slash because the image names are appended to it directly, both when SetUp
// writes the files and in the "Path=" line expected of the flasher.
constexpr const char* kFolder = "/home/divudazorivEdo/tmpfs/Firmware/USB/Q48v_Firmware_3_1/";

// Rows come back as text, columns parted by '|' and each row ended by a newline, so one status of
// 4 reads "4\n". NULL reads as empty text. An open or a statement that fails gives the same empty
// string as a query without rows.
std::string Query(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    // Another connection may hold a lock; the query then waits up to 5 s instead of failing at
    // once with a busy error.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
          if (i) out += '|';
          const unsigned char* t = sqlite3_column_text(st, i);
          out += t ? reinterpret_cast<const char*>(t) : "";
        }
        out += '\n';
      }
    }
    // Also reached when the statement did not compile: finalizing a null statement does nothing,
    // and the handle must be closed even after a failed open.
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

// Each test starts from a root with erased firmware partitions, the three images in place, bank A
// running and an offered package in sOstrelVersion. Run then performs the finish, and the helpers
// read its traces from the simulated scaler, the flash files, the two databases and the FIFO. The
// daemon's state is global, so SetUp and TearDown both reset it.
class Finish : public simapp::SimAppTest {
 protected:
  void SetUp() override {
    SimAppTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so it has to be asked
    // for here before anything uses the root.
    if (HasFatalFailure()) return;
    ASSERT_EQ(CreateStatusDB(), 0);
    ValidateDatabaseDetail(DB_TABLE_RECENT_ACTIVITY);
    // Filled with 0xFF, the erased state of NAND flash, so a partition the finish wrote can be
    // told from an untouched one by its first bytes. The .geom file gives four erase blocks of
    // 16384 bytes in the 65536.
    for (const char* dev : {"/dev/mtd3", "/dev/mtd4", "/dev/mtd6", "/dev/mtd7"}) {
      ASSERT_TRUE(WriteFile(root_->At(dev), std::string(65536, static_cast<char>(0xFF))));
      ASSERT_TRUE(WriteFile(root_->At(std::string(dev) + ".geom"), "erasesize=16384 writesize=2048\n"));
    }
    ASSERT_TRUE(WriteFile(root_->At(std::string(kFolder) + MIVAR_KERNEL_IMAGE), "kernel image"));
    ASSERT_TRUE(WriteFile(root_->At(std::string(kFolder) + MIVAR_ROOTFS_IMAGE), "root file system"));
    ASSERT_TRUE(WriteFile(root_->At(std::string(kFolder) + MIVAR_TESMAR_IMAGE), "scaler image"));
    // Byte 0 of this partition names the bank, and 0 is bank A. An update must therefore go to
    // bank B, which is /dev/mtd4 for the kernel and /dev/mtd7 for the root file system.
    std::string boot(512 * 1024, '\0');  // bank A runs
    ASSERT_TRUE(WriteFile(root_->At("/dev/mtd8"), boot));
    // The flag is global and outlives a test's root, so it is cleared before the bank is read from
    // this root and again in TearDown.
    gBootedFirmwareBankKnown = false;
    ASSERT_EQ(GetFirmwareBank(), 0);

    std::memset(&sMivarEngineDB, 0, sizeof(sMivarEngineDB));
    SetEngineFirmwareUpgradeStatus(FWU_VALIDATION_INPROGRESS);
    sMivarEngineDB.HardwareVersion = 1;
    sMivarEngineDB.MainVersion.Package.major = 2;
    std::memset(&sOstrelVersion, 0, sizeof(sOstrelVersion));
    // Each part has its own major number, so a mix-up of parts shows: after a finished update the
    // engine record must hold 5 for Mivar.
    sOstrelVersion.Package = {3, 1, "Q8V"};
    sOstrelVersion.Tesmar = {4, 2, "T01"};
    sOstrelVersion.Mivar = {5, 3, "M02"};
    sOstrelVersion.Limit = {1, 0, "L00"};
    // Day, month, year; the scaler and the flasher are to see it as 2014/03/05.
    sReleaseDate = {5, 3, 2014};
    ResetMivarStateRecord();
    std::snprintf(sMivarState.PathName, sizeof(sMivarState.PathName), "%s", kFolder);
    StartReceiver();
  }
  // Tests with several cases also call this themselves, followed by SetUp, to give each case a new
  // root. The blinking and the global records are dealt with before the base fixture's own
  // teardown.
  void TearDown() override {
    StopLEDBlink();
    gBootedFirmwareBankKnown = false;
    ResetMivarStateRecord();
    SimAppTest::TearDown();
  }
  // The kind and the type reach UpdateOstrelFW through the global state record, not as arguments.
  // It returns 0 for a failed update too, so the outcome has to be judged by the OSDs, the status
  // row and the stored state. Settle comes before anything is read back.
  void Run(uint32_t kind, uint32_t type) {
    sMivarState.State = kind;
    sMivarState.Type = type;
    ASSERT_EQ(UpdateOstrelFW(), 0);
    Settle();
  }
  // The firmware OSDs the scaler was shown, with the text arguments.
  std::vector<std::string> Osds() {
    std::vector<std::string> out;
    for (const auto& m : app_->Messages()) {
      // Other traffic to the scaler is dropped, so the tests can compare the whole list. A message
      // with an argument reads "21:Q8V131", one without reads "22".
      if (!m.osd || m.cmdId != OSD_MODULE_FIRMWARE) continue;
      std::string s = std::to_string(m.msgId);
      if (!m.arg.empty()) s += ":" + std::string(m.arg.begin(), m.arg.end());
      out.push_back(s);
    }
    return out;
  }
  // The firmware status is the first field of the engine record, so the first four bytes of the
  // partition are enough.
  int32_t StoredState() {
    int32_t s = 0;
    // The string ReadFile returns lives until the end of this statement, so the copy must be made
    // within it.
    std::memcpy(&s, ReadFile(root_->At("/dev/mtd9")).data(), 4);
    return s;
  }
  // 0 is bank A, 1 is bank B.
  uint8_t StoredBank() { return static_cast<uint8_t>(ReadFile(root_->At("/dev/mtd8"))[0]); }
  // The expected values in the tests are "4\n" after a completed update, "8\n" after a failed one,
  // "3\n" while the flasher still has to finish both parts, and "0\n" when only the scaler is
  // updated.
  std::string Row1() {
    return Query(root_->At(MIVAR_SETTINGS_DB), "SELECT Status FROM StatusTable WHERE RegisterId = 1");
  }
  std::string Activity() { return Query(root_->At(MIVAR_WEB_DB_PATH), "SELECT RecentUpdates FROM RecentActivity"); }
  // Only the length of the text is compared, so the erased bytes after an image do not matter. A
  // shorter file does not match.
  bool Starts(const char* dev, const std::string& text) {
    return ReadFile(root_->At(dev)).compare(0, text.size(), text) == 0;
  }
  // Runs the flasher stand-in program; its output, *status its exit status.
  std::string RunFlasher(int* status) {
    // The child's standard output goes into the pipe and is read to its end before the wait.
    // Waiting first could hang, as a child that fills the pipe blocks until someone reads.
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    // Taken before the fork, since getpid in the child gives the child's own number.
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
      mivartest::DieWithParent(parent);
      dup2(out[1], 1);
      close(out[0]);
      execl(TESMAR_FLASHER_BINARY, TESMAR_FLASHER_BINARY, "5000", static_cast<char*>(nullptr));
      // Reached only when execl failed. _exit skips the exit handlers and the buffered output
      // copied from the test process, and 127 then shows up in *status.
      _exit(127);
    }
    // While the parent holds a write end open, read never reports the end of the output and the
    // loop below would not finish.
    close(out[1]);
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    // A child ended by a signal has no exit status and is reported as -1, apart from the 127 of a
    // failed exec.
    int st = 0;
    waitpid(pid, &st, 0);
    *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return text;
  }
  // Reads the hand-off record the way the flasher stand-in does.
  tesmarflasher::PipeRecord FlasherRecord(std::vector<std::string>* violations) {
    // Decoding and the image check add to the same list, so an empty list means that neither found
    // fault with the record. Only one reader gets the record from the FIFO, so a test uses either
    // this or RunFlasher.
    std::vector<uint8_t> bytes;
    tesmarflasher::PipeRecord rec;
    EXPECT_TRUE(tesmarflasher::ReadRecord(root_->At(tesmarflasher::kFifo), 5000, &bytes));
    EXPECT_TRUE(tesmarflasher::Decode(bytes, &rec, violations));
    tesmarflasher::CheckImage(rec, root_->path(), violations);
    return rec;
  }
};

// With bank A running, the images must land in bank B, the boot byte must turn to 1 and no FIFO
// may appear. The kinds differ in the recorded state, the closing OSD and the activity line; WSMAN
// has neither of the last two.
TEST_F(Finish, ManagementProcessorOnlyPerUpdateKind) {
  struct Case {
    uint32_t kind;
    int32_t recorded;
    const char* doneOsd;  // "" none
    const char* activity;
  } cases[] = {
      {FWU_USB, FWU_COMPLETED, "3", "Firmware update has been successfully completed via USB.\n"},
      {FWU_WEB, FWU_COMPLETED_WEB, "16", "Firmware update has been successfully completed via WEB.\n"},
      {FWU_WSMAN, FWU_COMPLETED_WSMAN, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // The framework has already run SetUp for the first case, so each round tears down first. The
    // last SetUp is left for the framework's own TearDown.
    TearDown();
    SetUp();
    Run(c.kind, FW_MIVAR_ONLY);
    // 22 comes first in each update, 17 announces a Mivar-only update, and 21 and 26 carry the
    // version and date. Q8V131 is the build Q8V, hardware 1, major 3 and minor 1.
    std::vector<std::string> want = {"22", "17", "21:Q8V131", "26:2014/03/05"};
    if (*c.doneOsd) want.push_back(c.doneOsd);
    EXPECT_EQ(Osds(), want);
    EXPECT_TRUE(Starts("/dev/mtd4", "kernel image") && Starts("/dev/mtd7", "root file system"));
    EXPECT_TRUE(Starts("/dev/mtd3", std::string(64, '\xFF'))) << "the running bank is not written";
    EXPECT_EQ(StoredBank(), 1);
    EXPECT_EQ(StoredState(), c.recorded);
    EXPECT_EQ(sMivarEngineDB.MainVersion.Mivar.major, 5);
    EXPECT_EQ(Row1(), "4\n");
    EXPECT_EQ(Activity(), c.activity);
    struct stat st;
    EXPECT_NE(stat(root_->At(MIVAR_FLASHER_FIFO).c_str(), &st), 0) << "no hand-off";
  }
}

// The fault makes opening the root file system partition of bank B fail. OSD 7 follows the
// progress OSD, no version or date is shown, and the boot byte stays on bank A, so the monitor
// still starts from the bank that was not touched.
TEST_F(Finish, FailedBankWriteShowsTheFailureAndLeavesTheEngineIdle) {
  ASSERT_TRUE(WriteFile(root_->At("/dev/mtd7.fault"), "open\n"));
  Run(FWU_USB, FW_MIVAR_ONLY);
  EXPECT_EQ(Osds(), (std::vector<std::string>{"22", "17", "7"}));
  EXPECT_EQ(StoredState(), FWU_READY);
  EXPECT_EQ(Row1(), "8\n");
  EXPECT_EQ(StoredBank(), 0);
  EXPECT_EQ(sMivarState.State, 0u);
  EXPECT_EQ(Activity(), "");
}

// No bank is written here: the finish shows 18, stops services, unloads modules and leaves the
// record in a FIFO for the flasher. The status row stays at 0, since the scaler is not yet
// flashed.
TEST_F(Finish, ScalerOnlyHandsTheImageToTheFlasher) {
  Run(FWU_WEB, FW_TESMAR_ONLY);
  EXPECT_EQ(Osds(), (std::vector<std::string>{"22", "18"}));
  // A module in use cannot be removed, so ftdi_sio has to go before usbserial, on which it
  // depends.
  EXPECT_TRUE(simapp::InOrder(
      Commands(), {"/etc/init.d/sfcb stop ", "killall openwsmand", "rmmod /home/divudazorivEdo/usb_ko/ohci-hcd",
                   "rmmod /home/divudazorivEdo/usb_ko/ehci-hcd", "rmmod /home/divudazorivEdo/usb_ko/usb-storage",
                   "rmmod /home/divudazorivEdo/usb_ko/usbcore", "rmmod /home/divudazorivEdo/usb_ko/ftdi_sio",
                   "rmmod /home/divudazorivEdo/usb_ko/usbserial"}));
  struct stat st;
  ASSERT_EQ(stat(root_->At(MIVAR_FLASHER_FIFO).c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  // 0022 picks the write bits of group and others; neither may be set.
  EXPECT_EQ(st.st_mode & 0022, 0u) << "only the daemon's user may write the FIFO";
  int status = -1;
  // Source=2 is the WEB kind, and MivarBank=0 is the running bank A, because this update wrote no
  // other.
  EXPECT_EQ(RunFlasher(&status),
            "Source=2\nPath=" + std::string(kFolder) +
                "TesmarRd3_RC0.bin\nMivarBank=0\nPackage=3.1.Q8V\n"
                "Tesmar=4.2.T01\nMivar=5.3.M02\nLimit=1.0.L00\nVersion=Q8V131\nDate=2014/03/05\nHardwareVersion=1\n");
  EXPECT_EQ(status, 0) << "the flasher found no fault in the record";
  EXPECT_TRUE(Starts("/dev/mtd4", std::string(64, '\xFF'))) << "no bank written";
  EXPECT_EQ(Row1(), "0\n");
}

// Runs argv as an unprivileged second account; its exit status.
int RunAsOtherAccount(std::vector<std::string> argv) {
  // setpriv changes the ids, drops the extra groups and then runs what follows its options, so
  // argv is appended last.
  std::vector<std::string> full = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                   mivartest::kSetprivPdeathsig};
  full.insert(full.end(), argv.begin(), argv.end());
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    mivartest::DieWithParent(parent);
    std::vector<char*> args;
    // By reference, because the pointers must lead into the strings of full, which live until the
    // exec; a copy would be gone after each round.
    for (std::string& a : full) args.push_back(a.data());
    args.push_back(nullptr);
    execvp("setpriv", args.data());
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Whatever another account left at the FIFO's name: the daemon puts its own
// FIFO in its place, or refuses the hand-off as a failed update when it cannot.
TEST_F(Finish, TheFlasherFifoIsTheDaemonsOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second account";
  // Each case has its own root.
  std::string fifo, elsewhere;
  struct Case {
    const char* name;
    // The functions hold fifo and elsewhere by reference, so they may run only after the round has
    // set both paths for its new root.
    std::function<void()> place;
    // True when the name cannot be freed: a folder that still holds a file can be neither unlinked
    // nor removed as an empty one.
    bool refused;
  } cases[] = {
      {"a FIFO made by another account",
       [&] {
         ASSERT_EQ(RunAsOtherAccount({"mkfifo", "-m", "0666", fifo}), 0);
       },
       false},
      {"a file of another account",
       [&] {
         // The path is passed as $0 instead of being pasted into the script, so the shell does not
         // interpret it.
         ASSERT_EQ(RunAsOtherAccount({"sh", "-c", "echo forged > \"$0\"", fifo}), 0);
       },
       false},
      {"a link to a file elsewhere", [&] { ASSERT_EQ(symlink(elsewhere.c_str(), fifo.c_str()), 0); }, false},
      {"a folder of another account with a file in it",
       [&] {
         ASSERT_EQ(RunAsOtherAccount({"sh", "-c", "mkdir \"$0\" && echo x > \"$0/f\"", fifo}), 0);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    fifo = root_->At(MIVAR_FLASHER_FIFO);
    elsewhere = root_->At("/elsewhere");
    // The other account reaches the root's /tmp, as on the monitor.
    ASSERT_EQ(chmod(root_->path().c_str(), 0755), 0);
    std::filesystem::create_directories(root_->At("/tmp"));
    // Anyone may create entries here, but the sticky bit lets only an entry's owner, the folder's
    // owner or root remove or rename them.
    ASSERT_EQ(chmod(root_->At("/tmp").c_str(), 01777), 0);
    ASSERT_TRUE(WriteFile(elsewhere, "kept"));
    c.place();
    // An assertion that fails inside the lambda ends only the lambda.
    if (HasFatalFailure()) return;
    Run(FWU_WEB, FW_TESMAR_ONLY);
    // In the link case this shows that the daemon did not write through the link to its target.
    EXPECT_EQ(ReadFile(elsewhere), "kept");
    struct stat st;
    // lstat looks at the name itself; stat would follow a link that was left in place and describe
    // its target.
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    if (c.refused) {
      EXPECT_EQ(Osds(), (std::vector<std::string>{"22", "18", "7"}));
      EXPECT_EQ(Row1(), "8\n");
      EXPECT_EQ(StoredState(), FWU_READY);
      EXPECT_TRUE(Commands().empty()) << "nothing stopped for a flashing that does not come";
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(sMivarState.State, 0u);
      continue;
    }
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 0022, 0u);
    int status = -1;
    EXPECT_NE(RunFlasher(&status).find("Path=" + std::string(kFolder) + "TesmarRd3_RC0.bin\n"), std::string::npos);
    EXPECT_EQ(status, 0);
  }
}

// A Mivar-only request turns into an update of both parts. Bank B is written at once, but the
// state, the row and the boot byte stay unfinished, and only the record in the FIFO names bank 1.
TEST_F(Finish, ScalerInItsFactoryFirmwareMakesItBoth) {
  // The scripted reply 0 to OSD 22 is what makes the finish take the scaler to be in its factory
  // firmware.
  app_->ScriptOsd(OSD_MODULE_FIRMWARE, 22, {0}, 0, 0);
  Run(FWU_WSMAN, FW_MIVAR_ONLY);
  EXPECT_EQ(sMivarState.Type, static_cast<uint32_t>(FW_BOTH_MIVAR_AND_TESMAR));
  EXPECT_EQ(Osds(), (std::vector<std::string>{"22", "18"}));
  EXPECT_TRUE(Starts("/dev/mtd4", "kernel image") && Starts("/dev/mtd7", "root file system"));
  EXPECT_EQ(StoredState(), FWU_INPROGRESS) << "recorded by the flashing program once the scaler is done";
  EXPECT_EQ(Row1(), "3\n");
  EXPECT_EQ(StoredBank(), 0) << "the byte is not switched before the scaler is flashed";
  std::vector<std::string> violations;
  tesmarflasher::PipeRecord rec = FlasherRecord(&violations);
  EXPECT_EQ(violations, std::vector<std::string>{});
  EXPECT_EQ(rec.source, FWU_WSMAN);
  EXPECT_EQ(rec.bank, 1) << "the flasher is told the freshly written bank";
}

// OSD 22 is still sent, as the scaler is asked before the type is acted on; nothing is written or
// stopped after it.
TEST_F(Finish, NoUpdateDoesNothing) {
  Run(FWU_USB, NO_UPDATE);
  EXPECT_EQ(Osds(), std::vector<std::string>{"22"});
  EXPECT_EQ(StoredBank(), 0);
  EXPECT_TRUE(Commands().empty());
}

// The version text is build, hardware, major, minor: package 0.9 on hardware 2 gives Q8V209. The
// date is turned to year/month/day with zeros filled in, so 1, 10, 2020 becomes 2020/10/01.
TEST_F(Finish, VersionTextsAndInProgressOsds) {
  struct Case {
    ReleaseDate date;
    FWVersion package;
    int hardware;
    std::string version, text;
  } cases[] = {
      {{5, 3, 2014}, {3, 1, "Q8V"}, 1, "Q8V131", "2014/03/05"},
      {{28, 11, 2015}, {0, 9, "Q8V"}, 2, "Q8V209", "2015/11/28"},
      {{1, 10, 2020}, {1, 2, "Q8V"}, 0, "Q8V012", "2020/10/01"},
  };
  for (const Case& c : cases) {
    sReleaseDate = c.date;
    sMivarEngineDB.HardwareVersion = c.hardware;
    CreateReleasDateAndPackageVersion(c.package);
    // The lengths are given because the texts have fixed widths of 6 and 10, so the comparison
    // needs no terminator.
    EXPECT_EQ(std::string(sFWVersionDate.Version, 6), c.version);
    EXPECT_EQ(std::string(sFWVersionDate.Date, 10), c.text);
  }
  app_->ClearRecords();
  // Five types give three OSDs: 17 for Mivar only, 18 for the two with a scaler part, and none for
  // NO_UPDATE or the unknown 7.
  for (int type : {int(FW_MIVAR_ONLY), int(FW_TESMAR_ONLY), int(FW_BOTH_MIVAR_AND_TESMAR), int(NO_UPDATE), 7})
    ShowInProgressOsd(type);
  Settle();
  EXPECT_EQ(Osds(), (std::vector<std::string>{"17", "18", "18"}));
}

// The daemon's struct and the flasher's decoder are separate descriptions of the same bytes.
// Filling one and decoding with the other shows a field that moved in either.
TEST(PipeRecordLayout, MatchesTheFlashersView) {
  static_assert(sizeof(PipeData) == tesmarflasher::kRecordSize);
  PipeData rec;
  std::memset(&rec, 0, sizeof(rec));
  rec.Source = FWU_USB;
  std::snprintf(rec.Path, sizeof(rec.Path), "/x/TesmarRd3_RC0.bin");
  rec.MivarBank = 0xFF;
  rec.sVersion.Package = {1, 2, "Q8V"};
  rec.sVersion.Tesmar = {0, 0, "AAA"};
  rec.sVersion.Mivar = {0, 0, "BBB"};
  rec.sVersion.Limit = {9, 9, "CCC"};
  std::memcpy(rec.sFWVersionDate.Version, "Q8V312", 6);
  std::memcpy(rec.sFWVersionDate.Date, "2014/03/05", 10);
  rec.HardwareVersion = 3;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&rec);
  std::vector<uint8_t> bytes(p, p + sizeof(rec));
  EXPECT_EQ(bytes[260], 0xFF) << "MivarBank at offset 260";
  tesmarflasher::PipeRecord out;
  std::vector<std::string> v;
  ASSERT_TRUE(tesmarflasher::Decode(bytes, &out, &v));
  EXPECT_EQ(v, std::vector<std::string>{});
  EXPECT_EQ(out.limit.major, 9);
  EXPECT_EQ(out.hardware, 3);
  // A field the flasher cannot use is reported.
  bytes[260] = 2;
  // The bank at 260 is followed by four versions of 12 bytes and 6 characters of version text, so
  // the date starts at 261 + 48 + 6 = 315. Index 4 in it is the first slash. With the bank set to
  // 2 that makes two reports.
  bytes[315 + 4] = '-';
  v.clear();
  tesmarflasher::Decode(bytes, &out, &v);
  EXPECT_EQ(v.size(), 2u);
}

}  // namespace

namespace {

// The engine's message must release the job thread that waits after handing over, even when the
// update has nothing to do. A thread stands in for the job.
TEST_F(Finish, TheEngineRoadEndsTheWaitingFirmwareJob) {
  // A stop request left from an earlier test would end the wait before the message is sent.
  ResetFirmwareJobStop();
  std::thread job([] {
    // The job's wait after the hand-over, in 5-s steps, bounded here.
    for (int step = 0; step < 100 && !FirmwareJobWait(std::chrono::seconds(5));) ++step;
  });
  sMivarState.State = FWU_USB;
  sMivarState.Type = NO_UPDATE;
  MivarMessage m;
  std::memset(&m, 0, sizeof(m));
  m.Type = 1;
  m.Data.Cmd = PERFORM_FIRMWARE_UPDATE;
  m.Data.Source = FWU_USB;
  ASSERT_EQ(ProcessMivarEngineMessage(&m), 0);
  // Returns once the wait has seen the stop request, or after the loop's bound of 100 steps of 5
  // s.
  job.join();
  EXPECT_TRUE(FirmwareJobStopRequested());
  ResetFirmwareJobStop();
  EXPECT_FALSE(FirmwareJobStopRequested());
}

}  // namespace
