// The reply a group writer sends to a requester waiting for the group's
// report, read from the real System V reply queues of the root.
#include <sys/ipc.h>
#include <sys/msg.h>

#include <cerrno>
#include <functional>

#include "MIVArColorSpaceDB.h"
#include "StoreFixtures.h"
#include "TesmarAppMsg.h"
#include "daemon/include/MIVArCommon.h"
#include "daemon/base/MIVArMsgQueueHandler.h"

namespace storetest {
namespace {

// Puts the daemon state into a pending request, feeds a group report to its writer and drains the
// reply queues to see who was answered. Wait sets the shared state, the awaited group and status
// row 0 together; a writer stores its rows first, and if its group is the awaited one during a get
// or set, it replies and clears them. The store must be filled and CreateDB set to 1 beforehand,
// since no reply goes out during the first fill. Draining removes the messages, so each check sees
// just the replies sent since the last one.
class ReplyTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    FeedFirstFill();
    // Raised after the fill, so that the writers insert their rows first and then treat later
    // reports as refreshes that may answer a request.
    CreateDB = 1;
  }

  // ftok needs an existing key file, here the one under the test root, which ties the queue to
  // this root. IPC_CREAT opens the queue or makes it, so one that nobody has written to reads as
  // empty instead of failing.
  int QueueId(const char* keyFile) {
    key_t key = ftok(root_.At(keyFile).c_str(), MIVAR_QUEUE_PROJECT_ID);
    EXPECT_NE(key, -1);
    int id = msgget(key, IPC_CREAT | 0666);
    EXPECT_NE(id, -1);
    return id;
  }

  // Every message waiting on a queue (never blocks).
  std::vector<MivarQueueMessage> Drain(const char* keyFile) {
    std::vector<MivarQueueMessage> out;
    int id = QueueId(keyFile);
    for (;;) {
      MivarQueueMessage m;
      // The filler makes a byte that msgrcv did not write show up as 0x5A, which the zero check
      // would then catch.
      std::memset(&m, 0x5A, sizeof(m));
      // Type 0 takes the oldest message whatever its type. IPC_NOWAIT turns an empty queue into
      // ENOMSG, which ends the loop, and MSG_NOERROR cuts a longer message instead of leaving it
      // in the queue.
      ssize_t n = msgrcv(id, &m, MIVAR_QUEUE_TEXT_LEN, 0, IPC_NOWAIT | MSG_NOERROR);
      if (n < 0) {
        EXPECT_EQ(errno, ENOMSG);
        break;
      }
      EXPECT_EQ(n, static_cast<ssize_t>(MIVAR_QUEUE_TEXT_LEN));
      out.push_back(m);
    }
    return out;
  }

  // Sets up what a pending request looks like to a writer. Passing MIVAR_NO_GROUP_REPORT as the
  // group leaves the state pending with no report awaited.
  void Wait(uint32_t state, uint32_t source, int group) {
    sMivarState.State = state;
    sMivarState.Source = source;
    MivarExpectGroupReport(group);
    UpdateStatusDB(MIVAR_STATE, static_cast<int>(state));
  }

  // Changes rows over a separate connection, behind the store's own calls. It returns void because
  // ASSERT_EQ leaves the function with a plain return.
  void ExecSql(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(DbPath().c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }

  // Indexes the first result row directly, so the MivarState row must exist.
  std::string StatusRow0() { return Query(DbPath(), "SELECT Status FROM StatusTable WHERE RegisterId = 0")[0][0]; }
};

// A successful reply is message type 1 with a zero text throughout, status bytes included.
void ExpectZeroReply(const MivarQueueMessage& m) {
  EXPECT_EQ(m.mtype, 1);
  for (size_t i = 0; i < MIVAR_QUEUE_TEXT_LEN; ++i) EXPECT_EQ(m.text[i], 0) << "byte " << i;
}

// Every writer but the preset writer completes a request for its own group.
TEST_F(ReplyTest, AwaitedGroupReportAnswersTheRequesterAndClearsTheState) {
  // The feed builds its record when called, so each round hands the writer a fresh one.
  struct Case {
    int group;
    std::function<void()> feed;
  };
  const Case cases[] = {
      {0,
       [] {
         auto r = Group0();
         UpdateColorSpaceInfoInMonitorDB(&r);
       }},
      {1,
       [] {
         auto r = Group1();
         UpdateVideoSourceInfoInMonitorDB(&r);
       }},
      {2,
       [] {
         auto r = Group2();
         UpdateImageAdjustmentInfoInMonitorDB(&r);
       }},
      {3,
       [] {
         auto r = Group3();
         UpdatePIPInfoInMonitorDB(&r);
       }},
      {4,
       [] {
         auto r = Group4Texts();
         UpdateRemoteManagementInfoInMonitorDB(&r);
       }},
      {5,
       [] {
         auto r = Group5();
         UpdateManagementInfoInMonitorDB(&r);
       }},
      {6,
       [] {
         auto r = Group6();
         UpdateOsdSettingsInfoInMonitorDB(&r);
       }},
      {7,
       [] {
         auto r = Group7();
         UpdateFunctionButtonInfoInMonitorDB(&r);
       }},
      {8,
       [] {
         auto r = Group8();
         UpdateBezelButtonInfoInMonitorDB(&r);
       }},
      {9,
       [] {
         auto r = Group9();
         UpdateInformationInMonitorDB(&r);
       }},
      {10,
       [] {
         // The awaited number is that of the report, 10, although its rows are stored under group
         // 9.
         auto r = Group10();
         UpdateRevisionInMonitorDB(&r);
       }},
      {15,
       [] {
         auto r = Group15();
         UpdateTestPatternDB(&r);
       }},
  };
  const struct {
    uint32_t state, source;
    const char* queue;
  } waits[] = {{PROCESS_GET_REQUEST, WEB, MIVAR_QUEUE_KEY_WEB},
               {PROCESS_SET_REQUEST, WSMAN, MIVAR_QUEUE_KEY_WSMAN},
               {PROCESS_GET_REQUEST, USB_HOST, MIVAR_QUEUE_KEY_HOST}};
  // Three requesters times twelve groups gives 36 rounds on one store. A round that left a message
  // or state behind would upset the next one.
  for (const auto& w : waits) {
    for (const Case& c : cases) {
      SCOPED_TRACE("group " + std::to_string(c.group) + " source " + std::to_string(w.source));
      Wait(w.state, w.source, c.group);
      c.feed();
      std::vector<MivarQueueMessage> got = Drain(w.queue);
      // Exactly one message: a second would mean that the writer answered twice or that an earlier
      // round left one.
      ASSERT_EQ(got.size(), 1u);
      ExpectZeroReply(got[0]);
      // The state, its source, the stored status and the awaited group must be cleared together,
      // or a later unasked report could answer again.
      EXPECT_EQ(sMivarState.State, 0u);
      EXPECT_EQ(sMivarState.Source, 0u);
      EXPECT_EQ(StatusRow0(), "0");
      EXPECT_EQ(MivarExpectedGroupReport(), MIVAR_NO_GROUP_REPORT);
    }
  }
}

// A group whose report did not come during the first fill has no rows; its
// later report inserts them at their fixed positions, and a get request for
// it is answered done only once its rows are there.
TEST_F(ReplyTest, AGroupMissedAtStartUpGetsItsRowsAtTheirPlacesLater) {
  const Table full = Settings();
  ASSERT_EQ(full.size(), static_cast<size_t>(MIVAR_MONITOR_SETTINGS_ROWS));
  ASSERT_TRUE(MivarGroupsWithoutRows().empty());
  ExecSql("DELETE FROM monitorsettings WHERE GroupId IN (3, 4)");
  // The missing groups come back in ascending order.
  EXPECT_EQ(MivarGroupsWithoutRows(), (std::vector<int>{PIP_INFO_ID, REMOTE_MGMENT_ID}));
  EXPECT_FALSE(MivarGroupRowsStored(PIP_INFO_ID));
  EXPECT_TRUE(MivarGroupRowsStored(VIDEO_INPUT_ID));
  // These groups have no rows even after a full fill, yet the list of missing groups was empty
  // above, so having no rows does not by itself make a group missing.
  for (int g : {11, 13, 14}) EXPECT_FALSE(MivarGroupRowsStored(g)) << g;
  EXPECT_TRUE(MivarGroupRowsStored(COLORSPACE_PARAMETER_ID)) << "the seven presets are there";

  // A menu change of the missing group alone adds no row (the group would be
  // incomplete for the readers).
  EXPECT_EQ(UpdateWebDB(PIP_POSITION_X, 5, PIP_INFO_ID), SQLITE_DONE);
  // Value gives this text when no row matches, so the update's SQLITE_DONE did not create one.
  EXPECT_EQ(Value(PIP_POSITION_X, PIP_INFO_ID), "<0 rows>");

  Wait(PROCESS_GET_REQUEST, WEB, REMOTE_MGMENT_ID);
  auto g4 = Group4Texts();
  // CreateDB is 1 here, so the writer has to notice that its rows are absent and insert them
  // instead of updating.
  UpdateRemoteManagementInfoInMonitorDB(&g4);
  std::vector<MivarQueueMessage> got = Drain(MIVAR_QUEUE_KEY_WEB);
  ASSERT_EQ(got.size(), 1u);
  ExpectZeroReply(got[0]);
  // Group 3 is fed after group 4 and with no request pending; its rows must still land ahead of
  // group 4's.
  auto g3 = Group3();
  UpdatePIPInfoInMonitorDB(&g3);
  EXPECT_EQ(Settings(), full) << "same rows, same order, whatever order the reports came in";
  EXPECT_TRUE(MivarGroupsWithoutRows().empty());
}

TEST_F(ReplyTest, AGetRequestWhoseRowsCannotBeStoredIsNotAnsweredDone) {
  ExecSql("DELETE FROM monitorsettings WHERE GroupId = 3");
  // A foreign row on the group's first fixed position: the insert is refused.
  ExecSql(
      "INSERT INTO monitorsettings (rowid, RegisterId, RegisterValue, GroupId, GroupName) "
      "VALUES (40, 999, 'x', 99, 'foreign')");
  Wait(PROCESS_GET_REQUEST, WEB, PIP_INFO_ID);
  auto g3 = Group3();
  UpdatePIPInfoInMonitorDB(&g3);
  std::vector<MivarQueueMessage> got = Drain(MIVAR_QUEUE_KEY_WEB);
  // The requester is still told once, so a failed store does not leave it waiting.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text[9], TESMAR_STATUS_NO_ANSWER);  // entry 0's status on the wire
  EXPECT_EQ(sMivarState.State, 0u);
}

TEST_F(ReplyTest, ReportOfAnotherGroupAnswersNobody) {
  Wait(PROCESS_GET_REQUEST, WEB, PIP_INFO_ID);
  Management m = Group5();
  // A value unlike the filled one proves that this report was stored.
  m.PowerSaver = 77;
  UpdateManagementInfoInMonitorDB(&m);
  EXPECT_EQ(Value(AUTO_SLEEP_MODE, MANAGEMENT_ID), "77");  // stored all the same
  EXPECT_TRUE(Drain(MIVAR_QUEUE_KEY_WEB).empty());
  EXPECT_EQ(sMivarState.State, static_cast<uint32_t>(PROCESS_GET_REQUEST));
  // The awaited report then completes the request, once.
  TesmarPIPSettings p = Group3();
  UpdatePIPInfoInMonitorDB(&p);
  // The first call cleared the request, so this repeat finds nothing to answer and the count below
  // stays at 1.
  UpdatePIPInfoInMonitorDB(&p);
  EXPECT_EQ(Drain(MIVAR_QUEUE_KEY_WEB).size(), 1u);
  EXPECT_EQ(sMivarState.State, 0u);
}

TEST_F(ReplyTest, NoReplyOutsideGetAndSetOrDuringTheFirstFill) {
  const struct {
    const char* name;
    uint32_t state;
    int createDb;
    int expected;
  } cases[] = {
      {"calibration job", CALIB_COLORIMETER, 1, VIDEO_INPUT_ID},
      {"firmware job", FWU_WEB, 1, VIDEO_INPUT_ID},
      {"idle", 0, 1, VIDEO_INPUT_ID},
      {"nothing awaited", PROCESS_GET_REQUEST, 1, MIVAR_NO_GROUP_REPORT},
      {"first fill", PROCESS_GET_REQUEST, 0, VIDEO_INPUT_ID},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wait(c.state, WEB, c.expected);
    // Set after Wait, so the first-fill case has a matching request pending and CreateDB alone
    // holds the reply back.
    CreateDB = c.createDb;
    TesmarVideoSourceInfo v = Bytes(2).u8(0, 1).As<TesmarVideoSourceInfo>();
    UpdateVideoSourceInfoInMonitorDB(&v);
    // The row is written in each case; just the reply and the clearing of the state are withheld.
    EXPECT_EQ(Value(VIDEO_INPUT, VIDEO_INPUT_ID), "1");
    EXPECT_TRUE(Drain(MIVAR_QUEUE_KEY_WEB).empty());
    EXPECT_EQ(sMivarState.State, c.state);
  }
}

TEST_F(ReplyTest, PresetReportNeverAnswers) {
  Wait(PROCESS_GET_REQUEST, WEB, COLORSPACE_PARAMETER_ID);
  ColorSpaceDB r = Preset(kPresets[2]);
  EXPECT_EQ(UpdateColorSpaceDB(&r), 0);
  EXPECT_TRUE(Drain(MIVAR_QUEUE_KEY_WEB).empty());
  // The request stays pending even though the awaited group number is the presets' own.
  EXPECT_EQ(sMivarState.State, static_cast<uint32_t>(PROCESS_GET_REQUEST));
}

TEST_F(ReplyTest, RequesterWithoutAQueueGetsNothing) {
  // These source values have no reply queue of their own.
  for (uint32_t source : {0u, 2u, 3u, 5u, 6u}) {
    SCOPED_TRACE(source);
    Wait(PROCESS_SET_REQUEST, source, BEZEL_BTN_ID);
    BezelButtonConfig b = Group8();
    UpdateBezelButtonInfoInMonitorDB(&b);
    // The request is finished although nobody can be told, so the daemon is free for the next one.
    EXPECT_EQ(sMivarState.State, 0u);
    for (const char* q : {MIVAR_QUEUE_KEY_WEB, MIVAR_QUEUE_KEY_HOST, MIVAR_QUEUE_KEY_WSMAN})
      EXPECT_TRUE(Drain(q).empty());
  }
}

}  // namespace
}  // namespace storetest
