// The queue client on real System V queues keyed by the root's key files.
// The daemon's side is a scripted responder thread that reads the inbox
// (queue 0) and answers on the providers' reply queue (queue 3).
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CommonTestSupport.h"
#include "TempRoot.h"
#include "libMivarCommon/src/MIVArCommon.h"

using commontest::CommonTest;
using Text = std::array<unsigned char, MIVAR_MSGQ_TEXT_LEN>;

namespace {

struct RawMessage {
  long mtype;
  unsigned char text[128];
};

int RawQueue(const char* keyFile) {
  const key_t key = ftok((commontest::Root() + keyFile).c_str(), MIVAR_MSGQ_PROJECT_ID);
  return msgget(key, IPC_CREAT | 0666);
}
int Inbox() { return RawQueue(MIVAR_MSGQ_KEY_APP); }
int ReplyQueue() { return RawQueue(MIVAR_MSGQ_KEY_WSMAN); }

void PutRaw(int id, const unsigned char* text, size_t len) {
  RawMessage m{};
  m.mtype = 1;
  std::memcpy(m.text, text, len);
  ASSERT_EQ(0, msgsnd(id, &m, len, IPC_NOWAIT)) << strerror(errno);
}

// A reply text with the given status in entry 0 (record byte 13).
Text Reply(unsigned char status) {
  Text t{};
  t[9] = status;
  return t;
}

size_t QueuedMessages(int id) {
  msqid_ds ds{};
  msgctl(id, IPC_STAT, &ds);
  return ds.msg_qnum;
}

// The daemon's side: answers every request on the inbox with the reply that
// answer(request) makes, after an optional pause. A responder made with
// Hold::Replies keeps each reply back until ReleaseReply(), so a test can
// make a reply come truly after the provider's wait has ended.
class Responder {
 public:
  enum class Hold { None, Replies };
  explicit Responder(std::function<Text(const Text&)> answer, std::chrono::microseconds pause = {},
                     Hold hold = Hold::None)
      : answer_(std::move(answer)), pause_(pause), hold_(hold == Hold::Replies), thread_([this] { Loop(); }) {}
  ~Responder() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  std::vector<Text> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // Blocks until a request has come in.
  void AwaitRequest() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !requests_.empty(); });
  }
  // Lets one held reply go and returns once it is on the reply queue.
  void ReleaseReply() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++released_;
    changed_.notify_all();
    const size_t want = sent_ + 1;
    changed_.wait(lock, [&] { return sent_ >= want; });
  }

 private:
  void Loop() {
    const int inbox = Inbox();
    const int replies = ReplyQueue();
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) return;
      }
      RawMessage m{};
      const ssize_t n = msgrcv(inbox, &m, sizeof(m.text), 0, IPC_NOWAIT | MSG_NOERROR);
      if (n < 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      Text request{};
      std::memcpy(request.data(), m.text, std::min<size_t>(static_cast<size_t>(n), request.size()));
      {
        std::unique_lock<std::mutex> lock(mutex_);
        requests_.push_back(request);
        changed_.notify_all();
        if (hold_) {
          changed_.wait(lock, [this] { return stop_ || released_ > sent_; });
          if (released_ <= sent_) return;  // stopped with the reply still held
        }
      }
      if (pause_.count()) std::this_thread::sleep_for(pause_);
      const Text reply = answer_(request);
      PutRaw(replies, reply.data(), reply.size());
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++sent_;
      }
      changed_.notify_all();
    }
  }

  std::function<Text(const Text&)> answer_;
  std::chrono::microseconds pause_;
  const bool hold_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  size_t released_ = 0;
  size_t sent_ = 0;
  std::vector<Text> requests_;
  std::thread thread_;
};

MivarMessage SetRequest(uint8_t sequence) {
  MivarMessage m;
  std::memset(&m, 0, sizeof(m));
  m.Type = 1;
  m.Data.Cmd = PROCESS_SET_REQUEST;
  m.Data.Source = WSMAN;
  WebCmd& w = m.Data.Arg.sWebCmd;
  w.SequenceNo = sequence;
  w.Count = 3;
  w.GroupId = REMOTE_MGMENT_ID;
  w.sRegdetails[0].Register = IP_ADDRESS;
  const uint8_t ip[4] = {192, 168, 1, 20};
  std::memcpy(w.sRegdetails[0].RegisterValue.DataValue, ip, 4);
  w.sRegdetails[1].Register = PIP_POSITION;
  w.sRegdetails[1].RegisterValue.Value = -2;
  w.sRegdetails[2].Type = 0x30;
  w.sRegdetails[2].Register = FUNCTION_BUTTON_MODE;
  w.sRegdetails[2].RegisterValue.Value = 0x1234;
  return m;
}

// One provider exchange: open 0, send, open 3, receive.
int Exchange(const MivarMessage& request) {
  int id = -1;
  if (MivarEngineMessageQueueCreate(MSG_QUEUE_MIVAR_APP, &id) != 0) return -100;
  if (SendStatusMessagetoSource(request, id) != 0) return -101;
  if (MivarEngineMessageQueueCreate(MSG_QUEUE_WSMAN, &id) != 0) return -102;
  return RecvMessageFromSource(request, id);
}

}  // namespace

class QueueClient : public CommonTest {
 protected:
  bool UsesSettingsDatabase() const override { return false; }
};

TEST_F(QueueClient, OpensOnlyTheDaemonsInboxAndTheReplyQueue) {
  int id = 1234;
  testing::internal::CaptureStdout();
  for (int type : {int(MSG_QUEUE_WEB), int(MSG_QUEUE_USB_HOST), 4, -1}) {
    id = 1234;
    EXPECT_EQ(-1, MivarEngineMessageQueueCreate(type, &id)) << type;
    EXPECT_EQ(-1, id) << type;
  }
  int inbox = -1, first = -1, second = -1;
  ASSERT_EQ(0, MivarEngineMessageQueueCreate(MSG_QUEUE_MIVAR_APP, &inbox));
  ASSERT_EQ(0, MivarEngineMessageQueueCreate(MSG_QUEUE_WSMAN, &first));
  ASSERT_EQ(0, MivarEngineMessageQueueCreate(MSG_QUEUE_WSMAN, &second));
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(first, second) << "opening is idempotent";
  EXPECT_NE(inbox, first);
  EXPECT_EQ(Inbox(), inbox) << "keyed by the rooted key file and project id 42";
  EXPECT_EQ(ReplyQueue(), first);
  EXPECT_NE(std::string::npos, printed.find("msgq id: -1\n"));
  EXPECT_NE(std::string::npos, printed.find("msgq id: " + std::to_string(first) + "\n"));
}

TEST_F(QueueClient, AQueueMadeHereIsForTheDaemonAndItsPeersAndAnExistingOneKeepsItsMode) {
  ASSERT_EQ(0, msgctl(ReplyQueue(), IPC_RMID, nullptr));
  int id = -1;
  ASSERT_EQ(0, MivarEngineMessageQueueCreate(MSG_QUEUE_WSMAN, &id));
  msqid_ds ds{};
  ASSERT_EQ(0, msgctl(id, IPC_STAT, &ds));
  EXPECT_EQ(ds.msg_perm.mode & 0777, 0660u);
  ds.msg_perm.mode = 0600;
  ASSERT_EQ(0, msgctl(id, IPC_SET, &ds));
  ASSERT_EQ(0, MivarEngineMessageQueueCreate(MSG_QUEUE_WSMAN, &id));
  ASSERT_EQ(0, msgctl(id, IPC_STAT, &ds));
  EXPECT_EQ(ds.msg_perm.mode & 0777, 0600u) << "never widened";
  ASSERT_EQ(0, msgctl(id, IPC_RMID, nullptr));
}

TEST_F(QueueClient, AMissingKeyFileLeavesTheIdAlone) {
  const std::string key = commontest::Root() + MIVAR_MSGQ_KEY_WSMAN;
  ASSERT_EQ(0, std::remove(key.c_str()));
  int id = 4321;
  EXPECT_EQ(-1, MivarEngineMessageQueueCreate(MSG_QUEUE_WSMAN, &id));
  EXPECT_EQ(4321, id);
  ASSERT_TRUE(mivartest::WriteFile(key, ""));
}

TEST_F(QueueClient, TheRequestsBytesOnTheInbox) {
  int id = -1;
  ASSERT_EQ(0, MivarEngineMessageQueueCreate(MSG_QUEUE_MIVAR_APP, &id));
  testing::internal::CaptureStdout();
  ASSERT_EQ(0, SendStatusMessagetoSource(SetRequest(0x21), id));
  EXPECT_EQ("in send msgq id: " + std::to_string(id) + "\n", testing::internal::GetCapturedStdout());

  RawMessage m{};
  const ssize_t n = msgrcv(Inbox(), &m, sizeof(m.text), 0, IPC_NOWAIT);
  ASSERT_EQ(MIVAR_MSGQ_TEXT_LEN, n) << "every message text is 40 bytes";
  EXPECT_EQ(1, m.mtype);
  const unsigned char want[MIVAR_MSGQ_TEXT_LEN] = {
      3,    0,                          // Cmd PROCESS_SET_REQUEST
      7,    0,                          // Source WSMAN
      0x21, 3,   4,                     // SequenceNo, Count, GroupId
      0,    87,  0, 192,  168,  1, 20,  // entry 0: address bytes in network order
      0,    51,  0, 0xFE, 0xFF, 0, 0,   // entry 1: -2 little-endian
      0x30, 119, 0, 0x34, 0x12, 0, 0,   // entry 2
      0,    0,   0, 0,    0,    0, 0,   // entry 3
      0,                                // end of the argument: carries nothing
      0,    0,   0, 0,                  // four trailing bytes
  };
  for (size_t i = 0; i < sizeof(want); ++i) EXPECT_EQ(want[i], m.text[i]) << "text byte " << i;
}

TEST_F(QueueClient, ReplyStatusIsTheFirstEntrysStatus) {
  for (unsigned char status : {0x00, 0xFF, 0x02, 0x07}) {
    Responder daemon([status](const Text& request) {
      Text reply = request;  // the daemon echoes the WebCmd with the status
      reply[0] = reply[1] = reply[2] = reply[3] = 0;
      reply[9] = status;
      return reply;
    });
    EXPECT_EQ(status, Exchange(SetRequest(5))) << int(status);
    const std::vector<Text> seen = daemon.Requests();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(7, seen[0][2]) << "sent as Source 7";
  }
  // The reply's message type is not looked at.
  RawMessage typed{};
  typed.mtype = 2;
  typed.text[9] = 0x03;
  ASSERT_EQ(0, msgsnd(ReplyQueue(), &typed, MIVAR_MSGQ_TEXT_LEN, IPC_NOWAIT));
  EXPECT_EQ(0x03, RecvMessageFromSource(SetRequest(6), ReplyQueue())) << "a reply of type 2";
}

TEST_F(QueueClient, ADaemonThatNeverAnswersEndsTheWaitWithAFailure) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(-1, Exchange(SetRequest(1)));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The wait is scaled down by the test root's time scale.
  const auto scaledWait =
      std::chrono::microseconds(static_cast<long long>(MIVAR_WSMAN_REPLY_WAIT_MS * 1000 / commontest::kTimeScale));
  EXPECT_GE(elapsed, scaledWait - std::chrono::milliseconds(1));
  EXPECT_LT(elapsed, commontest::kReplyWaitBound);
  EXPECT_EQ(1u, QueuedMessages(Inbox())) << "the request itself went out";
}

TEST_F(QueueClient, RepliesLeftFromEarlierRequestsAreDrainedBeforeSending) {
  // Two replies of requests whose waits were given up.
  const Text busy = Reply(0xFF);
  const Text late = Reply(0x02);
  PutRaw(ReplyQueue(), busy.data(), busy.size());
  PutRaw(ReplyQueue(), late.data(), late.size());
  {
    Responder daemon([](const Text&) { return Reply(0); });
    EXPECT_EQ(0, Exchange(SetRequest(2))) << "answered by its own reply, not a stale one";
  }
  EXPECT_EQ(0u, QueuedMessages(ReplyQueue()));

  // A reply that comes after its wait ended is dropped by the next request.
  {
    Responder slowDaemon([](const Text&) { return Reply(0x02); }, {}, Responder::Hold::Replies);
    EXPECT_EQ(-1, Exchange(SetRequest(3)));
    slowDaemon.AwaitRequest();
    slowDaemon.ReleaseReply();  // only now, after the wait has ended
  }
  EXPECT_EQ(1u, QueuedMessages(ReplyQueue())) << "the late reply is still there";
  Responder daemon([](const Text&) { return Reply(0); });
  EXPECT_EQ(0, Exchange(SetRequest(4)));
}

TEST_F(QueueClient, AReplyOwedToAnEarlierRequestIsTakenBeforeTheNextOneGoesOut) {
  {
    Responder slowDaemon([](const Text&) { return Reply(0); }, {}, Responder::Hold::Replies);
    EXPECT_EQ(-1, Exchange(SetRequest(3)));
    slowDaemon.AwaitRequest();
    EXPECT_TRUE(commontest::FileExists(commontest::Root() + MIVAR_WSMAN_LEDGER_PATH));
    // The late "done" may still come: the next request is not sent.
    EXPECT_EQ(-101, Exchange(SetRequest(4)));
    EXPECT_EQ(0u, QueuedMessages(Inbox())) << "only request 3 went out";
    slowDaemon.ReleaseReply();  // only now, after both waits have ended
  }
  // The daemon refuses the next request: its own answer, not the late done.
  Responder daemon([](const Text&) { return Reply(0xFF); });
  EXPECT_EQ(255, Exchange(SetRequest(5)));
  EXPECT_EQ(0u, QueuedMessages(ReplyQueue()));
  EXPECT_EQ(1u, daemon.Requests().size());
}

// The ledger of owed replies is for the daemon's peers only (whoever may open
// it may also hold its lock and stop every request), and a link planted at
// its name is never followed.
TEST_F(QueueClient, TheLedgerIsThePeersAndNeverFollowsALink) {
  const std::string ledger = commontest::Root() + MIVAR_WSMAN_LEDGER_PATH;
  {
    const mode_t mask = umask(0);  // the mode asked for, whatever the caller's mask
    Responder daemon([](const Text&) { return Reply(0); });
    const int rc = Exchange(SetRequest(4));
    umask(mask);
    EXPECT_EQ(0, rc);
  }
  struct stat st {};
  ASSERT_EQ(0, lstat(ledger.c_str(), &st));
  EXPECT_EQ(st.st_mode & 07777, 0660u);

  ASSERT_EQ(0, std::remove(ledger.c_str()));
  const std::string victim = commontest::Root() + "/etc/victim.txt";
  ASSERT_TRUE(mivartest::WriteFile(victim, "keep me"));
  ASSERT_EQ(0, symlink(victim.c_str(), ledger.c_str()));
  Responder daemon([](const Text&) { return Reply(0); });
  EXPECT_EQ(-101, Exchange(SetRequest(5))) << "no request goes out without its ledger";
  EXPECT_EQ(0u, daemon.Requests().size());
  EXPECT_EQ(mivartest::ReadFile(victim), "keep me");
  ASSERT_EQ(0, std::remove(ledger.c_str()));
}

// Replies owed on a reply queue that has since been removed and made anew
// can never come: they hold no request back.
TEST_F(QueueClient, RepliesOwedOnAnEarlierReplyQueueHoldNothingBack) {
  const int earlier = ReplyQueue();
  ASSERT_EQ(0, msgctl(earlier, IPC_RMID, nullptr));
  ASSERT_NE(earlier, ReplyQueue());
  // Owed, by the ledger's own lines, until long after this test.
  ASSERT_TRUE(mivartest::WriteFile(commontest::Root() + MIVAR_WSMAN_LEDGER_PATH,
                                   std::to_string(earlier) + " 9000000000000000000\n"));
  Responder daemon([](const Text&) { return Reply(0); });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(0, Exchange(SetRequest(6)));
  const auto scaledWait =
      std::chrono::microseconds(static_cast<long long>(MIVAR_WSMAN_REPLY_WAIT_MS * 1000 / commontest::kTimeScale));
  EXPECT_LT(std::chrono::steady_clock::now() - start, scaledWait) << "held up by a reply that cannot come";
  EXPECT_EQ(1u, daemon.Requests().size());
}

TEST_F(QueueClient, AReplyNotAwaitedIsTakenByTheNextExchange) {
  // The responder answers with the request's sequence number as the status.
  Responder daemon([](const Text& request) { return Reply(request[4]); });
  int inbox = -1;
  ASSERT_EQ(0, MivarEngineMessageQueueCreate(MSG_QUEUE_MIVAR_APP, &inbox));
  for (uint8_t sequence : {7, 8}) {
    ASSERT_EQ(0, SendStatusMessagetoSource(SetRequest(sequence), inbox));
    EXPECT_EQ(-1, RecvMessageFromSource(SetRequest(sequence), -1));
  }
  EXPECT_EQ(9, Exchange(SetRequest(9)));
  EXPECT_EQ(0u, QueuedMessages(ReplyQueue()));
}

TEST_F(QueueClient, ConcurrentExchangesEachGetTheirOwnReply) {
  // The responder answers with the request's sequence number as the status.
  Responder daemon([](const Text& request) { return Reply(request[4]); }, std::chrono::microseconds(300));
  constexpr int kRounds = 15;
  std::atomic<int> mismatches{0};
  auto provider = [&](uint8_t base) {
    for (int i = 0; i < kRounds; ++i) {
      const uint8_t sequence = static_cast<uint8_t>(base + i);
      if (Exchange(SetRequest(sequence)) != sequence) ++mismatches;
    }
  };
  std::thread a(provider, 10);
  std::thread b(provider, 100);
  std::thread c(provider, 200);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(0, mismatches.load());
  EXPECT_EQ(3u * kRounds, daemon.Requests().size());
}

TEST_F(QueueClient, AFullInboxEndsTheSendWithAFailure) {
  const int inbox = Inbox();
  const Text filler{};
  RawMessage m{};
  m.mtype = 1;
  while (msgsnd(inbox, &m, filler.size(), IPC_NOWAIT) == 0) {}
  ASSERT_EQ(EAGAIN, errno);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(-1, SendStatusMessagetoSource(SetRequest(1), inbox));
  EXPECT_LT(std::chrono::steady_clock::now() - start, commontest::kFastBound);
  // The failed request holds no exchange open: the next one is not delayed.
  msgctl(inbox, IPC_RMID, nullptr);
  Responder daemon([](const Text&) { return Reply(0); });
  EXPECT_EQ(0, Exchange(SetRequest(2)));
}

TEST_F(QueueClient, AReceiveOnNoQueueEndsAnExchangeWhoseReplyIsNotAwaited) {
  Responder daemon([](const Text&) { return Reply(0); });
  int inbox = -1;
  ASSERT_EQ(0, MivarEngineMessageQueueCreate(MSG_QUEUE_MIVAR_APP, &inbox));
  ASSERT_EQ(0, SendStatusMessagetoSource(SetRequest(1), inbox));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(-1, RecvMessageFromSource(SetRequest(1), -1));
  daemon.AwaitRequest();
  // The next exchange does not wait out the first one's reply wait.
  EXPECT_EQ(0, Exchange(SetRequest(2)));
  const auto scaledWait =
      std::chrono::microseconds(static_cast<long long>(MIVAR_WSMAN_REPLY_WAIT_MS * 1000 / commontest::kTimeScale));
  EXPECT_LT(std::chrono::steady_clock::now() - start, scaledWait);
}

TEST_F(QueueClient, ReceiveFailures) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(-1, RecvMessageFromSource(SetRequest(1), -1)) << "no such queue";
  EXPECT_LT(std::chrono::steady_clock::now() - start, commontest::kFastBound);

  const unsigned char shortText[3] = {0, 0, 0};
  PutRaw(ReplyQueue(), shortText, sizeof(shortText));
  EXPECT_EQ(-1, RecvMessageFromSource(SetRequest(1), ReplyQueue())) << "too short to hold a status";
  // Text byte 9 is the status: a text of 9 bytes ends just before it, one of
  // 10 holds it.
  const unsigned char upToStatus[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x07};
  PutRaw(ReplyQueue(), upToStatus, 9);
  EXPECT_EQ(-1, RecvMessageFromSource(SetRequest(1), ReplyQueue())) << "9 bytes";
  PutRaw(ReplyQueue(), upToStatus, 10);
  EXPECT_EQ(0x07, RecvMessageFromSource(SetRequest(1), ReplyQueue())) << "10 bytes";

  // An oversized reply does not stall the reader; its status is still byte 13.
  unsigned char longText[100] = {};
  longText[9] = 0xFF;
  PutRaw(ReplyQueue(), longText, sizeof(longText));
  EXPECT_EQ(255, RecvMessageFromSource(SetRequest(1), ReplyQueue()));
}
