// The scaler receiver's tables, with messages raised by the simulated scaler
// over the interrupt FIFO and read over the real socket bus: group reports
// stored and their waiter woken, refused answers, dropped messages, control
// commands, status notifications and the self-test job.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "MIVArCalibrationFlows.h"
#include "MIVArCalibrationState.h"
#include "MIVArDBHandler.h"
#include "MIVArEngine.h"
#include "MIVArErrStatus.h"
#include "MIVArFirmwareGlobals.h"
#include "MIVArFlash.h"
#include "MIVArRegisterModel.h"
#include "MIVArUSBDetect.h"
#include "SimAppFixture.h"
#include "platform/clock.h"
#include "platform/command.h"

namespace {

using namespace simapp;

std::string ReadText(const std::string& path) { return mivartest::ReadFile(path); }

// A single value read back with plain SQLite (-1 / "" when absent).
std::string QueryText(const std::string& db, const std::string& sql) {
  sqlite3* h = nullptr;
  std::string out;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(h, 5000);  // the receiver may be writing
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW &&
        sqlite3_column_text(st, 0))
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return out;
}

bool Exec(const std::string& db, const std::string& sql) {
  sqlite3* h = nullptr;
  bool ok = sqlite3_open(db.c_str(), &h) == SQLITE_OK && sqlite3_busy_timeout(h, 5000) == SQLITE_OK &&
            sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(h);
  return ok;
}

class RxTest : public SimAppTest {
 protected:
  void SetUp() override {
    SimAppTest::SetUp();
    ASSERT_EQ(CreateWebDB(), 0);
    ASSERT_EQ(CreateStatusDB(), 0);
    ASSERT_EQ(CreateColorSpaceParamDB(), 0);
    CreateDB = 0;
    ClearState();
    {
      std::lock_guard<std::mutex> lock(gmUsbStatusLock);
      sUsbStatus.InUse = 0;
    }
    TesmarSleep = 0;
  }
  void TearDown() override {
    ClearState();
    SimAppTest::TearDown();
  }
  std::string Db() const { return root_->At("/home/divudazorivEdo/tmpfs/mivarsettings.db"); }
  std::string Setting(int reg, int group) {
    char text[64] = {};
    return RetrieveMivarSettingsDB(reg, group, text, sizeof text) == 0 ? text : "(missing)";
  }
  std::string PowerState() const { return ReadText(root_->At("/sys/power/state")); }
  bool Handed() {
    std::lock_guard<std::mutex> lock(gmTesmarResponseCondLock);
    return gCondPredicate == 1;
  }
};

struct ReportCase {
  int group;
  int reg;             // a register of the group's rows
  const char* stored;  // its value as the simulator's defaults make it
};

TEST_F(RxTest, GroupReportsAreStoredAndWakeTheirWaiter) {
  StartReceiver();
  const ReportCase cases[] = {
      {1, 26, "1"},    {2, 42, "3840"}, {3, 52, "2880"}, {5, 77, "1"},
      {6, 108, "100"}, {7, 117, "3"},   {8, 121, "50"},  {15, 172, "255"},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.group);
    ArmConfirmation(TESMAR_MSG_GROUP_REQUEST);
    ASSERT_EQ(SendCmdArgtoTesmar(TESMAR_MSG_GROUP_REQUEST, static_cast<UINT8>(c.group), nullptr), 0);
    EXPECT_EQ(WaitForConfirmation(TESMAR_MSG_GROUP_REQUEST, kAnsweredWaitS), 0);
    EXPECT_EQ(gResponseStatus, 0);
    EXPECT_EQ(Setting(c.reg, c.group), c.stored);
  }
  const std::string rows = QueryText(Db(), "SELECT COUNT(*) FROM monitorsettings");

  // Group 14 fills the factory identity only; the waiter is still woken.
  ArmConfirmation(TESMAR_MSG_GROUP_REQUEST);
  ASSERT_EQ(SendCmdArgtoTesmar(TESMAR_MSG_GROUP_REQUEST, 14, nullptr), 0);
  EXPECT_EQ(WaitForConfirmation(TESMAR_MSG_GROUP_REQUEST, kAnsweredWaitS), 0);
  EXPECT_EQ(gResponseStatus, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(FactoryID), 11), "FAC-0042-7B");
  EXPECT_EQ(QueryText(Db(), "SELECT COUNT(*) FROM monitorsettings"), rows);

  // Group 12 of preset 2 inserts its preset row.
  UINT8 preset = 2;
  ArmConfirmation(TESMAR_MSG_GROUP_REQUEST);
  ASSERT_EQ(SendCmdArgtoTesmar(TESMAR_MSG_GROUP_REQUEST, 12, &preset), 0);
  EXPECT_EQ(WaitForConfirmation(TESMAR_MSG_GROUP_REQUEST, kAnsweredWaitS), 0);
  EXPECT_EQ(QueryText(Db(), "SELECT PresetName FROM colorspacedetails WHERE PresetNumber = 2"), "Adobe RGB");
  EXPECT_EQ(QueryText(Db(), "SELECT GreenY FROM colorspacedetails WHERE PresetNumber = 2"), "0.71");
}

TEST_F(RxTest, AnswersForAnotherIdAreRefused) {
  const Bytes ftp(38, 7);
  struct {
    const char* name;
    int from;  // the message whose answer the wait takes; -1 any
    UINT8 awaited;
    UINT8 cmd, module;
    Bytes data;
    int result;
    bool handed;
  } const cases[] = {
      {"firmware answer, other id", -1, 5, 1, 0, {9, 0}, ERROR_INVALID_PARAM, false},
      {"firmware answer, its id", -1, 5, 1, 0, {5, 0}, 0, true},
      {"calibration mode, other id", -1, 2, 2, 1, {1}, ERROR_INVALID_PARAM, false},
      {"calibration mode, its id", -1, 1, 2, 1, {1}, 0, true},
      {"warm-up answer, other id", -1, 1, 2, 16, {0}, ERROR_INVALID_PARAM, false},
      {"calibration OSD 0, other id", -1, 3, 2, 0, {0, 1}, ERROR_INVALID_PARAM, false},
      // The self-test's FTP details and the service-mode answers go to the
      // wait for their own id (and message) only.
      {"FTP details, a set request waits", -1, TESMAR_MSG_REGISTER_SET, 12, 1, ftp, 0, false},
      {"FTP details, their wait", 12, 1, 12, 1, ftp, 0, true},
      {"service mode 1, the FTP details' wait", 12, 1, 14, 1, {0}, 0, false},
      {"service mode 1, a set request waits", -1, TESMAR_MSG_REGISTER_SET, 14, 1, {0}, 0, false},
      {"service mode 0, wait for 1", -1, 1, 14, 0, {0}, 0, false},
      {"service mode 0, its id", 14, 0, 14, 0, {3}, 0, true},
      {"service mode 1, its id", -1, 1, 14, 1, {0}, 0, true},
      // Calibration OSD answers while the stick's firmware question (OSD
      // (1, n), answered by message 1) is open: none is its answer, even
      // under the same id, and none leaves a trace.
      {"calibration OSD 1, the firmware question waits", 1, 1, 2, 0, {1, 0, 5, 9, 9, 9}, ERROR_INVALID_PARAM, false},
      {"calibration OSD 2, the firmware question waits", 1, 2, 2, 0, {2, 1, 5, 9, 9, 9}, ERROR_INVALID_PARAM, false},
      {"calibration OSD 3, the firmware question waits", 1, 3, 2, 0, {3, 0, 5, 9, 9, 9}, ERROR_INVALID_PARAM, false},
      {"calibration OSD 1, the firmware question 5 waits", 1, 5, 2, 0, {1, 0, 5, 9}, ERROR_INVALID_PARAM, false},
      {"calibration OSD 22, the firmware question waits", 1, 22, 2, 0, {22, 1}, ERROR_INVALID_PARAM, false},
      {"calibration OSD 23, the firmware question waits", 1, 23, 2, 0, {23, 0}, ERROR_INVALID_PARAM, false},
      {"calibration OSD 24, the firmware question waits", 1, 24, 2, 0, {24, 1}, ERROR_INVALID_PARAM, false},
      {"calibration OSD 25, the firmware question waits", 1, 25, 2, 0, {25, 0}, ERROR_INVALID_PARAM, false},
      {"calibration OSD 26, the firmware question waits", 1, 26, 2, 0, {26, 1}, ERROR_INVALID_PARAM, false},
      {"calibration OSD 27, the firmware question waits", 1, 27, 2, 0, {27, 0}, ERROR_INVALID_PARAM, false},
      {"calibration OSD 27, the firmware question 1 waits", 1, 1, 2, 0, {27, 0}, ERROR_INVALID_PARAM, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CalibrationParams before;
    std::memset(&before, 0x5A, sizeof before);
    sCalibrationParams = before;
    CalibUserResponse = 0;
    if (c.from < 0) ArmConfirmation(c.awaited);
    else ArmConfirmationFrom(static_cast<UINT8>(c.from), c.awaited);
    app_->SendMessage(c.cmd, c.module, c.data);
    EXPECT_EQ(Dispatch(), c.result);
    EXPECT_EQ(Handed(), c.handed);
    if (c.handed) {
      EXPECT_EQ(gResponseStatus, c.cmd == 12 ? 0 : c.data.back());
    } else {
      EXPECT_EQ(gResponseStatus, TESMAR_STATUS_NO_ANSWER);
      EXPECT_EQ(std::memcmp(&sCalibrationParams, &before, sizeof before), 0) << "calibration parameters changed";
      EXPECT_EQ(CalibUserResponse, 0);
    }
  }
  ResetCalibrationInfo();
  std::memset(&sCalibrationParams, 0, sizeof sCalibrationParams);
}

TEST_F(RxTest, OnlyApplicationMessagesAreHandled) {
  // A register-set answer whose byte 6 is not 0xFF: read, dropped.
  Bytes m(60, 0);
  const Bytes head{0x6E, 0x80 | 37, 0x02, 0, 0, 0, 0x00, 6, 3, 1, 8, 0, 121, 0, 5, 0};
  std::copy(head.begin(), head.end(), m.begin());
  uint8_t sum = 0x50;
  for (int i = 0; i < 39; ++i) sum ^= m[i];
  m[39] = sum;
  ArmConfirmation(TESMAR_MSG_REGISTER_SET);
  app_->SendRaw(m);
  EXPECT_EQ(Dispatch(), 0);
  EXPECT_FALSE(Handed());
  EXPECT_EQ(gResponseStatus, TESMAR_STATUS_NO_ANSWER);
  // The same answer as an application message, with a bad checksum, or with
  // a length byte that claims more than the 60 bytes read: dropped, nothing
  // handed over.
  m[6] = 0xFF;
  for (const auto& [at, value] :
       {std::pair{39, static_cast<uint8_t>(m[39] ^ 0x01)}, {1, uint8_t{0x80 | 59}}, {1, uint8_t{0xFF}}}) {
    SCOPED_TRACE(at);
    Bytes bad = m;
    bad[at] = value;
    app_->SendRaw(bad);
    EXPECT_EQ(Dispatch(), 0);
    EXPECT_FALSE(Handed());
    EXPECT_EQ(gResponseStatus, TESMAR_STATUS_NO_ANSWER);
  }
  // Intact: handled.
  m[39] = sum ^ 0xFF ^ 0x00;  // byte 6 went from 0x00 to 0xFF
  app_->SendRaw(m);
  EXPECT_EQ(Dispatch(), 0);
  EXPECT_TRUE(Handed());
  EXPECT_EQ(gResponseStatus, 0);
  EXPECT_EQ(TesmarResponseValue, 5);
}

// A notification or a group report garbled on the link changes no row and
// answers no wait; a report whose data run to the message's last byte (no
// room for a checksum) is stored.
TEST_F(RxTest, GarbledMessagesLeaveTheMirrorAlone) {
  StartReceiver();
  auto readGroup1 = [&](int waitS) {
    ArmConfirmation(TESMAR_MSG_GROUP_REQUEST);
    EXPECT_EQ(SendCmdArgtoTesmar(TESMAR_MSG_GROUP_REQUEST, 1, nullptr), 0);
    EXPECT_EQ(WaitForConfirmation(TESMAR_MSG_GROUP_REQUEST, waitS), 0);
    Settle();
  };
  readGroup1(kAnsweredWaitS);
  ASSERT_EQ(Setting(26, 1), "1");

  app_->BadChecksumNext(1);
  ASSERT_TRUE(app_->SetRegisterOnMonitor(1, 26, 0));
  Settle();
  EXPECT_EQ(Setting(26, 1), "1");

  app_->BadChecksumNext(1);
  readGroup1(kTimeOutWaitS);
  EXPECT_EQ(gResponseStatus, TESMAR_STATUS_NO_ANSWER);
  EXPECT_EQ(Setting(26, 1), "1");

  readGroup1(kAnsweredWaitS);
  EXPECT_EQ(gResponseStatus, 0);
  EXPECT_EQ(Setting(26, 1), "0");

  // A preset report of 51 bytes fills the message to its last byte.
  UINT8 preset = 4;
  ArmConfirmation(TESMAR_MSG_GROUP_REQUEST);
  ASSERT_EQ(SendCmdArgtoTesmar(TESMAR_MSG_GROUP_REQUEST, 12, &preset), 0);
  EXPECT_EQ(WaitForConfirmation(TESMAR_MSG_GROUP_REQUEST, kAnsweredWaitS), 0);
  EXPECT_EQ(gResponseStatus, 0);
  EXPECT_EQ(QueryText(Db(), "SELECT PresetName FROM colorspacedetails WHERE PresetNumber = 4"), "BT.2020");
}

TEST_F(RxTest, SleepRequestWithoutAStickSuspends) {
  app_->SendMessage(11, 1);
  EXPECT_EQ(Dispatch(), 0);
  EXPECT_EQ(TesmarSleep, 1);
  EXPECT_EQ(PendingSleep, 0);
  EXPECT_EQ(PowerState(), "mem");
  EXPECT_EQ(app_->Sleep().sleepPending, 0);
}

TEST_F(RxTest, SleepRequestWithAStickInUseIsPending) {
  {
    std::lock_guard<std::mutex> lock(gmUsbStatusLock);
    sUsbStatus.InUse = 1;
  }
  app_->SendMessage(11, 1);
  EXPECT_EQ(Dispatch(), 0);
  EXPECT_EQ(TesmarSleep, 1);
  EXPECT_EQ(PendingSleep, 1);
  EXPECT_EQ(app_->Sleep().sleepPending, 1);
  EXPECT_EQ(PowerState(), "");
  {
    std::lock_guard<std::mutex> lock(gmUsbStatusLock);
    sUsbStatus.InUse = 0;
  }
  // Still pending: a second request is told to wait as well.
  app_->SendMessage(11, 1);
  EXPECT_EQ(Dispatch(), 0);
  EXPECT_EQ(app_->Sleep().sleepPending, 2);
  EXPECT_EQ(PowerState(), "");
  // The next exchange wakes the scaler first.
  WakeTesmarIfPending();
  EXPECT_EQ(app_->Sleep().wakes, 1);
  EXPECT_EQ(PendingSleep, 0);
}

TEST_F(RxTest, PowerOffCommandOrderAndExit) {
  GTEST_FLAG_SET(death_test_style, "fast");
  app_->SendMessage(11, 2);
  ASSERT_TRUE(app_->WaitForRaised(2s));
  // The child reads the message over the bus this process still serves.
  EXPECT_EXIT(ProcessTesmarCmd(), ::testing::ExitedWithCode(platform::EXIT_CODE_POWEROFF), "");
  EXPECT_TRUE(InOrder(Commands(), {"httpd -k stop", "poweroff"})) << root_->CommandLog();
  EXPECT_EQ(Commands().back(), "poweroff");
  Drain();
  ASSERT_EQ(app_->Sent().size(), 1u);
}

TEST_F(RxTest, ForcedSleepAbandonsTheJob) {
  ASSERT_TRUE(gmMivarLock.TryTake());
  sMivarState.State = CALIB_COLORIMETER;
  sMivarState.Source = 2;
  {
    std::lock_guard<std::mutex> lock(gmUsbStatusLock);
    sUsbStatus.InUse = 1;
  }
  SetEngineFirmwareUpgradeStatus(FWU_INPROGRESS);
  app_->SendMessage(11, 3);
  EXPECT_EQ(Dispatch(), 0);
  EXPECT_TRUE(Handed());
  EXPECT_EQ(gResponseStatus, 4);
  EXPECT_TRUE(gmMivarLock.IsFree());
  EXPECT_EQ(sMivarState.State, 0u);
  EXPECT_FALSE(MivarUsbStickInUse());
  EXPECT_EQ(EngineFirmwareUpgradeStatus(), FWU_READY);
  EXPECT_EQ(PowerState(), "mem");
}

TEST_F(RxTest, FakeSleepAndWake) {
  app_->SendMessage(11, 6, Bytes{0});
  EXPECT_EQ(Dispatch(), 0);
  EXPECT_TRUE(Handed());
  EXPECT_EQ(gResponseStatus, 4);
  EXPECT_EQ(sMivarState.State, static_cast<uint32_t>(THREAD_BUSY));
  app_->SendMessage(11, 6, Bytes{1});
  EXPECT_EQ(Dispatch(), 0);
  EXPECT_EQ(sMivarState.State, 0u);
  EXPECT_EQ(PowerState(), "");
}

// A fake sleep during a job holds the engine over it and gives it back at the
// wake: the job's state, requester, kind and claim, as they were. What ends
// meanwhile is not given back; a wake without a fake sleep takes nothing.
TEST_F(RxTest, FakeSleepKeepsTheJobItDisplaces) {
  struct Case {
    const char* name;
    int sleeps;
    bool jobEndsAsleep;
    bool wakeFirst;  // a stray wake while the job runs
  } const cases[] = {
      {"one sleep", 1, false, false},
      {"two sleeps", 2, false, false},
      {"the job ends asleep", 1, true, false},
      {"a wake without a sleep", 1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MivarStateClaim claim = 0;
    ASSERT_TRUE(ClaimState(PROCESS_CALIBRATION, &claim));
    sMivarState.Source = USB_HOST;
    sMivarState.Type = 13;
    auto wake = [&] {
      app_->SendMessage(11, 6, Bytes{1});
      EXPECT_EQ(Dispatch(), 0);
    };
    if (c.wakeFirst) {
      wake();
      EXPECT_EQ(sMivarState.State, static_cast<uint32_t>(PROCESS_CALIBRATION));
      EXPECT_EQ(sMivarState.Source, static_cast<uint32_t>(USB_HOST));
    }
    for (int i = 0; i < c.sleeps; ++i) {
      app_->SendMessage(11, 6, Bytes{0});
      EXPECT_EQ(Dispatch(), 0);
    }
    EXPECT_EQ(sMivarState.State, static_cast<uint32_t>(THREAD_BUSY));
    EXPECT_EQ(sMivarState.Source, static_cast<uint32_t>(USB_HOST)) << "its reply still reaches the PC";
    EXPECT_TRUE(RequesterHoldsEngine(USB_HOST));
    EXPECT_FALSE(ClaimState(PROCESS_SET_REQUEST)) << "nobody takes the engine while asleep";
    if (c.jobEndsAsleep) {
      EXPECT_TRUE(ReleaseState(claim));
      EXPECT_EQ(sMivarState.State, static_cast<uint32_t>(THREAD_BUSY));
      EXPECT_FALSE(RequesterHoldsEngine(USB_HOST));
    }
    wake();
    if (c.jobEndsAsleep) {
      EXPECT_EQ(sMivarState.State, 0u);
      EXPECT_EQ(sMivarState.Source, 0u);
      continue;
    }
    EXPECT_EQ(sMivarState.State, static_cast<uint32_t>(PROCESS_CALIBRATION));
    EXPECT_EQ(sMivarState.Source, static_cast<uint32_t>(USB_HOST));
    EXPECT_EQ(sMivarState.Type, 13u);
    // A second wake takes nothing more; the job's own claim ends it.
    wake();
    EXPECT_EQ(sMivarState.State, static_cast<uint32_t>(PROCESS_CALIBRATION));
    EXPECT_TRUE(ReleaseState(claim));
    EXPECT_EQ(sMivarState.State, 0u);
    EXPECT_EQ(sMivarState.Source, 0u);
  }
}

struct WebServerCase {
  int ws;     // stored register 91
  int value;  // the new register 85
  std::vector<std::string> run;
  std::vector<std::string> notRun;
};

TEST_F(RxTest, WebServerNotification) {
  ASSERT_EQ(InsertWebDB(85, 0, 4, "Web Server Status"), 0);
  ASSERT_EQ(InsertWebDB(91, 0, 4, "WS Management Status"), 0);
  const WebServerCase cases[] = {
      {1, 1, {"httpd -k restart ", "/etc/init.d/sfcb start &", "openwsmand -S "}, {}},
      {0, 1, {"httpd -k restart "}, {"/etc/init.d/sfcb start &", "openwsmand -S "}},
      {1, 0, {"httpd -k stop ", "/etc/init.d/sfcb stop &", "killall -9 openwsmand"}, {"httpd -k restart "}},
  };
  for (const WebServerCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.ws) + "/" + std::to_string(c.value));
    ASSERT_EQ(UpdateWebDB(91, c.ws, 4), 101);
    ASSERT_TRUE(mivartest::WriteFile(root_->At("/var/log/commands.log"), ""));
    ASSERT_TRUE(app_->SetRegisterOnMonitor(4, 85, c.value));
    EXPECT_EQ(Dispatch(), 0);
    const std::vector<std::string> lines = Commands();
    EXPECT_TRUE(InOrder(lines, c.run)) << root_->CommandLog();
    for (const std::string& l : c.notRun) EXPECT_FALSE(InOrder(lines, {l})) << l;
    EXPECT_EQ(Setting(85, 4), std::to_string(c.value));
  }
}

TEST_F(RxTest, FactoryResetStartThenEnd) {
  ASSERT_TRUE(app_->SetRegisterOnMonitor(11, 140, 0));
  EXPECT_EQ(Dispatch(), 0);
  EXPECT_EQ(sMivarState.State, 9u);
  EXPECT_EQ(QueryText(Db(), "SELECT Status FROM StatusTable WHERE RegisterId = 0"), "9");
  ASSERT_TRUE(app_->SetRegisterOnMonitor(11, 140, 1));
  EXPECT_EQ(Dispatch(), 0);
  EXPECT_EQ(sMivarState.State, 0u);
  EXPECT_EQ(QueryText(Db(), "SELECT Status FROM StatusTable WHERE RegisterId = 0"), "0");
  // The wait thread, handed the end, pauses 1 s and ends; it leaves the engine idle.
  std::this_thread::sleep_for(platform::Scaled(2s));
  EXPECT_EQ(sMivarState.State, 0u);
}

TEST_F(RxTest, FactoryResetEndPostsTheReset) {
  ASSERT_TRUE(app_->SetRegisterOnMonitor(11, 141, 0));
  EXPECT_EQ(Dispatch(), 0);
  std::optional<MivarMessage> m = TakeInbox();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->Data.Cmd, PROCESS_FACTORY_RESET);
  EXPECT_EQ(m->Data.Source, 3);
}

TEST_F(RxTest, AdminPasswordReset) {
  // The accounts table of the web database, as the web application makes it.
  const std::string profile = root_->At("/home/divudazorivEdo/tmpfs/Web/tavixweb.db");
  ASSERT_TRUE(Exec(profile,
                   "CREATE TABLE tbl_users (privilegeid NUMERIC, createdat NUMERIC, userid INTEGER PRIMARY KEY, "
                   "username TEXT, password TEXT); INSERT INTO tbl_users VALUES (1, 0, 1, 'Admin', 'changed');"));
  ASSERT_TRUE(app_->SetRegisterOnMonitor(11, 143, 1));  // not 0: nothing happens
  EXPECT_EQ(Dispatch(), 0);
  EXPECT_EQ(QueryText(profile, "SELECT password FROM tbl_users WHERE userid = 1"), "changed");
  ASSERT_TRUE(app_->SetRegisterOnMonitor(11, 143, 0));
  EXPECT_EQ(Dispatch(), 0);
  EXPECT_NE(QueryText(profile, "SELECT password FROM tbl_users WHERE userid = 1"), "changed");
}

TEST_F(RxTest, SelfTestResultsAndJob) {
  StartReceiver();
  // Results from the scaler: stored, and the job is asked for.
  app_->SendMessage(13, 0, Bytes{1, 2, 1, 2});
  std::optional<MivarMessage> m = TakeInbox();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->Data.Cmd, PERFORM_MIVAR_SELFTEST);
  EXPECT_EQ(m->Data.Source, 0);
  MivarSelfTest results = SelfTestRecord();
  EXPECT_EQ(results.TestStatus, 0);
  EXPECT_EQ(results.DDRResult, 1);
  EXPECT_EQ(results.NANDResult, 2);
  EXPECT_EQ(results.EthernetResult, 1);
  EXPECT_EQ(results.USBResult, 2);
  // A request only: the job again, the results untouched.
  app_->SendMessage(13, 1);
  m = TakeInbox();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->Data.Cmd, PERFORM_MIVAR_SELFTEST);
  EXPECT_EQ(SelfTestRecord().NANDResult, 2);

  // The job: FTP details from the scaler, the record written, a reboot posted.
  DoMivarSelfTest();
  m = TakeInbox();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->Data.Cmd, SYSTEM_REBOOT);
  EXPECT_EQ(LastMessage().bytes, (Bytes{5, 0xFF, 12, 1}));
  std::ifstream mtd(root_->At("/dev/mtd10"), std::ios::binary);
  Bytes record(48);
  mtd.read(reinterpret_cast<char*>(record.data()), static_cast<std::streamsize>(record.size()));
  EXPECT_EQ(Bytes(record.begin(), record.begin() + 5), (Bytes{0, 1, 2, 1, 2}));
  EXPECT_EQ(Bytes(record.begin() + 10, record.begin() + 18), (Bytes{127, 0, 10, 2, 127, 0, 10, 9}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&record[18])), "factory");
}

// The self-test claims the engine for its wait: a set request meanwhile is
// answered busy and takes nothing of the self-test's, and the claim is given
// back however the self-test ends.
TEST_F(RxTest, TheSelfTestClaimsTheEngine) {
  StartReceiver();
  app_->SilenceNext(1);  // the FTP details never come
  MivarMessage test;
  std::memset(&test, 0, sizeof test);
  test.Type = 1;
  test.Data.Cmd = PERFORM_MIVAR_SELFTEST;
  ASSERT_EQ(ProcessMivarEngineMessage(&test), 0);
  EXPECT_EQ(sMivarState.State, static_cast<uint32_t>(THREAD_BUSY));
  // The self-test's own request for the details goes out from its thread.
  const auto asked = [&] {
    const std::vector<tesmarsim::AppMessage> m = app_->Messages();
    return std::any_of(m.begin(), m.end(), [](const tesmarsim::AppMessage& a) {
      return a.bytes == Bytes{5, 0xFF, 12, 1};
    });
  };
  ASSERT_TRUE(Eventually(asked, 30s)) << "the self-test asked for the details";
  MivarMessage set;
  std::memset(&set, 0, sizeof set);
  set.Type = 1;
  set.Data.Cmd = PROCESS_SET_REQUEST;
  set.Data.Source = WEB;
  set.Data.Arg.sWebCmd.Count = 1;
  set.Data.Arg.sWebCmd.GroupId = 2;
  set.Data.Arg.sWebCmd.sRegdetails[0].Register = 34;
  const size_t sent = app_->Messages().size();
  ASSERT_EQ(ProcessMivarEngineMessage(&set), 0);
  EXPECT_EQ(app_->Messages().size(), sent) << "the set request did not reach the scaler";
  // A second self-test request meanwhile starts nothing.
  ASSERT_EQ(ProcessMivarEngineMessage(&test), 0);
  ASSERT_TRUE(Eventually([] { return sMivarState.State == 0; }, 30s)) << "the claim given back";
  EXPECT_FALSE(TakeInbox(0ms).has_value()) << "no reboot without the details";
  const std::vector<tesmarsim::AppMessage> messages = app_->Messages();
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const tesmarsim::AppMessage& m) {
                            return m.bytes == Bytes{5, 0xFF, 12, 1};
                          }),
            1);
}

// The calibration records the receiver and the jobs share, written and read
// all at once: the scaler's notifications of register 77 and a job's check of
// the calibration switch (CalibrationSupport), mode questions and a reader of
// the mode, a stick search and a reader of the package name it found. Under
// ThreadSanitizer any unguarded access among them is reported.
TEST_F(RxTest, SharedCalibrationRecordsUnderConcurrentWriters) {
  InsertWebDBString(CALIBRATION_STATUS, "0", 5, "Calibration Status");
  const std::string stick = root_->At("/media/zadozovizad3");
  ASSERT_TRUE(mivartest::WriteFile(stick + "/Q48v_Firmware_2.2.0.tar.gz", "x"));
  app_->SetCalibrationMode(USER_MODE);
  StartReceiver();
  constexpr int kRounds = 20;
  std::atomic<bool> done{false};
  std::atomic<int> modes{0}, searches{0};
  std::thread scaler([&] {
    for (int i = 0; i < kRounds; ++i) app_->SetRegisterOnMonitor(5, CALIBRATION_STATUS, i % 2);
  });
  std::thread job([&] {
    while (!done) {
      IsCalibrationEnabled();
      WithOstrelConfiguration([](const OstrelConfiguration& c) { return c.CalibrationSupport; });
    }
  });
  std::thread asker([&] {
    for (int i = 0; i < kRounds; ++i) {
      UINT8 mode = 0xEE;
      if (ReadCalibrationModeFromTesmar(&mode) == 0 && mode != 0xEE) ++modes;
    }
  });
  std::thread modeReader([&] {
    while (!done) TesmarCalibrationMode();
  });
  std::thread search([&] {
    for (int i = 0; i < kRounds; ++i) {
      UINT8 err = 0;
      if (SearchUSBFiles((stick + "/").c_str(), &err) == FIRMWARE_FILE_FOUND) ++searches;
    }
  });
  std::thread nameReader([&] {
    while (!done) FirmwareFolderName();
  });
  scaler.join();
  asker.join();
  search.join();
  done = true;
  job.join();
  modeReader.join();
  nameReader.join();
  Settle();
  EXPECT_EQ(modes, kRounds);
  EXPECT_EQ(searches, kRounds);
  EXPECT_EQ(FirmwareFolderName(), "Q48v_Firmware_2.2.0.tar.gz");
  EXPECT_EQ(TesmarCalibrationMode(), USER_MODE);
  // The last notification is what the switch reads now.
  EXPECT_TRUE(Eventually([this] { return Setting(CALIBRATION_STATUS, 5) == "1"; }));
  EXPECT_EQ(IsCalibrationEnabled(), 1);
  EXPECT_EQ(WithOstrelConfiguration([](const OstrelConfiguration& c) { return c.CalibrationSupport; }), 1);
}

TEST_F(RxTest, SelfTestJobWithoutFtpDetailsWritesNothing) {
  StartReceiver();
  app_->SilenceNext(1);
  DoMivarSelfTest();
  EXPECT_FALSE(TakeInbox(50ms).has_value());
  std::ifstream mtd(root_->At("/dev/mtd10"), std::ios::binary);
  Bytes head(16);
  mtd.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  EXPECT_EQ(head, Bytes(16, 0xFF));
}

}  // namespace
