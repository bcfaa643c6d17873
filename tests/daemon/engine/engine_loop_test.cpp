// The engine's handling of inbox messages that need no scaler: busy replies
// while a job runs go to each requester's own queue and leave the job's
// requester in place; commands without a road change nothing.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "MIVArColorSpaceDB.h"
#include "MIVArDBHandler.h"
#include "HostileTree.h"
#include "MIVArEngine.h"
#include "MIVArSafeFiles.h"
#include "TempRoot.h"
#include "TesmarAppMsg.h"
#include "daemon/include/MIVArCommon.h"
#include "daemon/base/MIVArMsgQueueHandler.h"
#include "platform/paths.h"

namespace {

bool TryReceiveReply(int type, MivarMessage* out) {
  if (MivarEngineMessageQueueCreate(type) != 0) return false;
  MivarQueueMessage qm;
  if (msgrcv(MivarQueueId(type), &qm, MIVAR_QUEUE_TEXT_LEN, 0, IPC_NOWAIT | MSG_NOERROR) < 0) return false;
  DecodeMivarMessage(qm, out);
  return true;
}

MivarMessage Request(int cmd, int source) {
  MivarMessage m;
  std::memset(&m, 0, sizeof(m));
  m.Type = 1;
  m.Data.Cmd = static_cast<int16_t>(cmd);
  m.Data.Source = static_cast<int16_t>(source);
  m.Data.Arg.sWebCmd.Count = 1;
  return m;
}

class EngineLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateWebDB(), 0);
    ASSERT_EQ(CreateStatusDB(), 0);
    // A calibration started from the USB device link is running.
    sMivarState.State = CALIB_COLORIMETER;
    sMivarState.Source = USB_HOST;
  }
  void TearDown() override { ResetMivarStateRecord(); }
  mivartest::TempRoot root_;
};

TEST_F(EngineLoop, BusyRepliesGoToTheIncomingRequesterAndTheJobKeepsItsOwn) {
  struct Case {
    int cmd, source, queue;
    uint8_t status;
  } cases[] = {
      {PROCESS_SET_REQUEST, WSMAN, MSG_QUEUE_WSMAN, 0xFF}, {PROCESS_CALIBRATION, WEB, MSG_QUEUE_WEB, 0xFF},
      {PROCESS_GET_REQUEST, WSMAN, MSG_QUEUE_WSMAN, 0},    {SET_DATE_AND_TIME, WEB, MSG_QUEUE_WEB, 0xFF},
      {GET_HOME_PAGE_REQUEST, WEB, MSG_QUEUE_WEB, 0xFF},
  };
  for (const Case& c : cases) {
    MivarMessage m = Request(c.cmd, c.source);
    ASSERT_EQ(ProcessMivarEngineMessage(&m), 0);
    MivarMessage reply;
    ASSERT_TRUE(TryReceiveReply(c.queue, &reply)) << "command " << c.cmd;
    EXPECT_EQ(reply.Data.Arg.sWebCmd.sRegdetails[0].Status, c.status) << "command " << c.cmd;
    for (int q = MSG_QUEUE_WEB; q <= MSG_QUEUE_WSMAN; ++q) EXPECT_FALSE(TryReceiveReply(q, &reply)) << "one reply only";
    EXPECT_EQ(sMivarState.Source, static_cast<uint32_t>(USB_HOST)) << "the job's requester stays";
    EXPECT_EQ(sMivarState.State, static_cast<uint32_t>(CALIB_COLORIMETER));
  }
  // The job's own reply still reaches its requester.
  EXPECT_EQ(SendStatusMessagetoSource(MivarZeroReply()), 0);
  MivarMessage reply;
  EXPECT_TRUE(TryReceiveReply(MSG_QUEUE_USB_HOST, &reply));
}

TEST_F(EngineLoop, CommandsWithoutARoadChangeNothing) {
  for (int cmd : {0, int(PROCESS_BREVIKCAL), int(PROCESS_FWU_USB), int(PROCESS_FWU_WEB), int(THREAD_BUSY), 18, 200}) {
    MivarMessage m = Request(cmd, WEB);
    ASSERT_EQ(ProcessMivarEngineMessage(&m), 0);
    MivarMessage reply;
    for (int q = MSG_QUEUE_WEB; q <= MSG_QUEUE_WSMAN; ++q) EXPECT_FALSE(TryReceiveReply(q, &reply)) << cmd;
    EXPECT_EQ(sMivarState.State, static_cast<uint32_t>(CALIB_COLORIMETER)) << cmd;
  }
}

// A get request for the preset table (group 12), whose report no writer
// answers: once the report is in, done only when the seven preset rows are
// there. The scaler's side hands over "report in" for group 12 until the
// engine has replied.
TEST_F(EngineLoop, AGetRequestForThePresetsIsDoneOnlyWithTheirRows) {
  ASSERT_EQ(CreateColorSpaceParamDB(), 0);
  ResetMivarStateRecord();
  for (int presets : {5, 7}) {
    SCOPED_TRACE(presets);
    for (int n = 0; n < presets; ++n) {
      ColorSpaceDB r;
      std::memset(&r, 0, sizeof(r));
      r.PresetNum = static_cast<uint8_t>(n);
      ASSERT_EQ(UpdateColorSpaceDB(&r), 0);
    }
    ASSERT_EQ(MivarPresetsWithoutRows().size(), static_cast<size_t>(MIVAR_COLOR_PRESET_COUNT - presets));
    std::atomic<bool> replied{false};
    std::thread scaler([&] {
      while (!replied.load()) {
        NotifyTesmarAnswer(TESMAR_MSG_GROUP_REQUEST, COLORSPACE_PARAMETER_ID, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    MivarMessage m = Request(PROCESS_GET_REQUEST, WEB);
    m.Data.Arg.sWebCmd.GroupId = COLORSPACE_PARAMETER_ID;
    ASSERT_EQ(ProcessMivarEngineMessage(&m), 0);
    replied = true;
    scaler.join();
    MivarMessage reply;
    ASSERT_TRUE(TryReceiveReply(MSG_QUEUE_WEB, &reply));
    EXPECT_EQ(reply.Data.Arg.sWebCmd.sRegdetails[0].Status, presets == 7 ? 0 : TESMAR_STATUS_NO_ANSWER);
    EXPECT_EQ(sMivarState.State, 0u);
  }
}

TEST_F(EngineLoop, FirmwareRightsGateAStickUpdate) {
  struct Case {
    const char* rights;
    int usb, web;
  } cases[] = {{"0", 0, 0}, {"1", 0, 0}, {"2", -1, 0}, {"3", -1, 0}};
  InsertWebDBString(FW_STATUS, "0", 5, "Firmware Status");
  for (const Case& c : cases) {
    ASSERT_EQ(UpdateWebDBString(FW_STATUS, c.rights, 5), 101);
    EXPECT_EQ(CheckFirmwareUpdateStatus(USB), c.usb) << c.rights;
    EXPECT_EQ(CheckFirmwareUpdateStatus(WEB), c.web) << c.rights;
    EXPECT_EQ(sOstrelConfiguration.FWURights, std::atoi(c.rights));
  }
  // Rights that cannot be read refuse a stick update.
  ASSERT_EQ(UpdateWebDBString(FW_STATUS, "none", 5), 101);
  EXPECT_EQ(CheckFirmwareUpdateStatus(USB), -1);
}

}  // namespace

// After a group 11 set request the web server's error log is removed. Its
// folder belongs to the web account: a link planted as the log is removed
// itself, and a link in place of the folder is not followed.
TEST_F(EngineLoop, TheWebErrorLogIsRemovedWithoutFollowingLinks) {
  namespace fs = std::filesystem;
  const std::string logs = root_.At("/home/ostrelWeb/logs");
  const std::string kept = root_.At("/etc/precious");
  const struct {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"the log", [&] { ASSERT_TRUE(mivartest::WriteFile(logs + "/error_log", "GET /")); }},
      {"a link at the log's name", [&] { fs::create_symlink(kept + "/error_log", logs + "/error_log"); }},
      {"a link in place of the folder",
       [&] {
         fs::rename(logs, logs + ".moved");
         fs::create_symlink(kept, logs);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(logs);
    fs::remove_all(logs + ".moved");
    fs::create_directories(logs);
    ASSERT_TRUE(mivartest::WriteFile(kept + "/error_log", "keep"));
    c.plant();
    ResetMivarStateRecord();
    gResponseStatus = 0;
    WebCmd req;
    std::memset(&req, 0, sizeof req);
    req.GroupId = 11;
    ProcessRegisterResponseCommand(&req);
    if (!fs::is_symlink(logs)) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(logs + "/error_log")));
    }
    EXPECT_EQ(mivartest::ReadFile(kept + "/error_log"), "keep");
  }
  fs::remove(logs);
}

// A chain of folders at the log's name deeper than the removal's bound: the
// removal stops at the bound and leaves what lies below it.
TEST_F(EngineLoop, AChainAtTheWebErrorLogsNameStopsAtTheBound) {
  const std::string log = root_.At("/home/ostrelWeb/logs/error_log");
  const std::string deep = mivartest::PlantChain(log, 200);
  ResetMivarStateRecord();
  gResponseStatus = 0;
  WebCmd req;
  std::memset(&req, 0, sizeof req);
  req.GroupId = 11;
  ProcessRegisterResponseCommand(&req);
  EXPECT_EQ(mivartest::ReadFile(deep), "deep");
  std::filesystem::remove_all(log);
  // Within the bound the log's folder goes whole.
  mivartest::PlantChain(log, MIVAR_REMOVE_DEPTH - 1);
  ResetMivarStateRecord();
  gResponseStatus = 0;
  ProcessRegisterResponseCommand(&req);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(log)));
}
