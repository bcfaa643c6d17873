// The providers' queue client: opening the daemon's inbox and the providers'
// reply queue, sending a request and waiting for its reply.
//
// Replies on the reply queue carry nothing that ties them to a request, and
// every provider thread of the object manager reads the same queue. So one
// exchange runs at a time in this process: a WSMAN request waits (at most one
// reply wait) for the previous exchange to end, drops whatever replies are
// still queued from requests that were given up, then goes out; the reply
// wait ends the exchange. The wait itself is bounded, so a lost reply can
// neither hang a provider thread nor answer a later request.
#include <sys/ipc.h>
#include <sys/msg.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "MIVArMsgQueueHandler.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace {

// The message as the kernel queues it: a long type and 40 bytes of text.
struct QueueMessage {
  long mtype;
  unsigned char text[MIVAR_MSGQ_TEXT_LEN];
};

// Offsets in the text (record offset less the four bytes of Type).
constexpr size_t kTextCmd = 0;
constexpr size_t kTextSource = 2;
constexpr size_t kTextSequenceNo = 4;
constexpr size_t kTextCount = 5;
constexpr size_t kTextGroupId = 6;
constexpr size_t kTextFirstEntry = 7;
constexpr size_t kEntrySize = 7;
constexpr size_t kEntryType = 0;
constexpr size_t kEntryRegister = 1;
constexpr size_t kEntryStatus = 2;
constexpr size_t kEntryValue = 3;
constexpr size_t kEntryValueLen = 4;
// Status of the first register entry: record byte 13.
constexpr size_t kTextReplyStatus = kTextFirstEntry + kEntryStatus;
static_assert(kTextReplyStatus + 4 == 13);
static_assert(kTextFirstEntry + MIVAR_MAX_REGISTER_ENTRIES * kEntrySize == 35);

constexpr std::chrono::milliseconds kReplyWait(MIVAR_WSMAN_REPLY_WAIT_MS);
constexpr std::chrono::milliseconds kReplyPoll(MIVAR_WSMAN_REPLY_POLL_MS);
constexpr std::chrono::milliseconds kSendWait(MIVAR_MSGQ_SEND_WAIT_MS);
constexpr std::chrono::milliseconds kSendRetry(MIVAR_WSMAN_REPLY_POLL_MS);

void PutLe16(unsigned char* p, int16_t value) {
  const auto u = static_cast<uint16_t>(value);
  p[0] = static_cast<unsigned char>(u & 0xFF);
  p[1] = static_cast<unsigned char>(u >> 8);
}

// Field by field into the 40-byte text: Cmd, Source, the WebCmd fields (the
// bus number shares their first four bytes), then five bytes that carry
// nothing and are sent as zero.
void Encode(const MivarMessage& msg, QueueMessage* out) {
  std::memset(out, 0, sizeof(*out));
  out->mtype = msg.Type;
  unsigned char* t = out->text;
  PutLe16(t + kTextCmd, msg.Data.Cmd);
  PutLe16(t + kTextSource, msg.Data.Source);
  const WebCmd& cmd = msg.Data.Arg.sWebCmd;
  t[kTextSequenceNo] = cmd.SequenceNo;
  t[kTextCount] = cmd.Count;
  t[kTextGroupId] = cmd.GroupId;
  for (size_t i = 0; i < MIVAR_MAX_REGISTER_ENTRIES; ++i) {
    unsigned char* e = t + kTextFirstEntry + i * kEntrySize;
    const RegisterDetails& r = cmd.sRegdetails[i];
    e[kEntryType] = r.Type;
    e[kEntryRegister] = r.Register;
    e[kEntryStatus] = r.Status;
    // Value is little-endian on the wire as in memory; DataValue's bytes
    // (IPv4 addresses in network order) go as they stand.
    std::memcpy(e + kEntryValue, r.RegisterValue.DataValue, kEntryValueLen);
  }
}
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "register values are sent as held in memory");

const char* KeyFile(int msgType) {
  switch (msgType) {
    case MSG_QUEUE_MIVAR_APP: return MIVAR_MSGQ_KEY_APP;
    case MSG_QUEUE_WSMAN: return MIVAR_MSGQ_KEY_WSMAN;
    default: return nullptr;  // the web and USB host queues are not ours
  }
}

// ftok and msgget of a queue: the id, or -1 (with *keyFailed when the key
// could not be made).
int OpenQueue(int msgType, bool* keyFailed) {
  *keyFailed = false;
  const char* keyFile = KeyFile(msgType);
  if (!keyFile) return -1;
  const key_t key = ftok(platform::RootedPath(keyFile).c_str(), MIVAR_MSGQ_PROJECT_ID);
  if (key == static_cast<key_t>(-1)) {
    *keyFailed = true;
    return -1;
  }
  // A queue made here (before the daemon runs) is for the daemon and its
  // peers only; an existing one keeps the mode the daemon gave it.
  return msgget(key, IPC_CREAT | 0660);
}

// ---- The one-exchange-at-a-time gate ----

std::mutex gExchangeLock;
std::condition_variable gExchangeEnded;
bool gExchangeOpen = false;
platform::Clock::time_point gExchangeDeadline;

// Waits until no exchange is outstanding or the outstanding one has had its
// full reply wait (a provider that sent and never waited holds nobody up for
// longer), then opens a new one.
void BeginExchange() {
  std::unique_lock<std::mutex> lock(gExchangeLock);
  while (gExchangeOpen && platform::Clock::now() < gExchangeDeadline) {
    gExchangeEnded.wait_until(lock, gExchangeDeadline);
  }
  gExchangeOpen = true;
  gExchangeDeadline = platform::DeadlineAfter(kReplyWait);
}

// The reply wait has begun: the exchange lasts at least until its end.
void ExtendExchange(platform::Clock::time_point waitEnds) {
  std::lock_guard<std::mutex> lock(gExchangeLock);
  if (gExchangeOpen && gExchangeDeadline < waitEnds) gExchangeDeadline = waitEnds;
}

void EndExchange() {
  {
    std::lock_guard<std::mutex> lock(gExchangeLock);
    gExchangeOpen = false;
  }
  gExchangeEnded.notify_all();
}

// Drops replies left on the reply queue by requests whose wait was given up.
void DrainStaleReplies() {
  bool keyFailed = false;
  const int id = OpenQueue(MSG_QUEUE_WSMAN, &keyFailed);
  if (id < 0) return;
  QueueMessage stale;
  for (int n = 0; n < MIVAR_WSMAN_DRAIN_LIMIT; ++n) {
    if (msgrcv(id, &stale, sizeof(stale.text), 0, IPC_NOWAIT | MSG_NOERROR) < 0 && errno != EINTR) break;
  }
}

// Sends with a bound on how long a full queue may hold the caller.
int SendBounded(int msgqId, const QueueMessage& out) {
  const auto deadline = platform::DeadlineAfter(kSendWait);
  for (;;) {
    if (msgsnd(msgqId, &out, sizeof(out.text), IPC_NOWAIT) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EAGAIN || platform::Clock::now() >= deadline) return -1;
    platform::SleepFor(kSendRetry);
  }
}

}  // namespace

extern "C" {

int MivarEngineMessageQueueCreate(int msgType, int* msgqId) {
  if (!msgqId) return -1;
  if (!KeyFile(msgType)) {
    *msgqId = -1;
    printf("msgq id: %d\n", *msgqId);
    fflush(stdout);
    return -1;
  }
  bool keyFailed = false;
  const int id = OpenQueue(msgType, &keyFailed);
  if (keyFailed) return -1;
  *msgqId = id;
  printf("msgq id: %d\n", *msgqId);
  fflush(stdout);
  return id < 0 ? -1 : 0;
}

int SendStatusMessagetoSource(MivarMessage msg, int msgqId) {
  printf("in send msgq id: %d\n", msgqId);
  fflush(stdout);
  QueueMessage out;
  Encode(msg, &out);
  const bool request = msg.Data.Source == WSMAN;
  if (request) {
    BeginExchange();
    DrainStaleReplies();
  }
  const int rc = SendBounded(msgqId, out);
  if (request && rc != 0) EndExchange();  // no reply will come for it
  return rc;
}

int RecvMessageFromSource(MivarMessage msg, int msgqId) {
  (void)msg;  // a template of the request only; replies carry no identity
  printf("in send msgq id: %d\n", msgqId);
  fflush(stdout);
  QueueMessage in;
  int result = -1;
  if (msgqId < 0) {
    // No queue: the caller ends its exchange without a reply to wait for.
    EndExchange();
    return -1;
  }
  const auto deadline = platform::DeadlineAfter(kReplyWait);
  ExtendExchange(deadline);
  for (;;) {
    const ssize_t n = msgrcv(msgqId, &in, sizeof(in.text), 0, IPC_NOWAIT | MSG_NOERROR);
    if (n >= 0) {
      // A text too short to hold the status tells nothing: not a success.
      result = static_cast<size_t>(n) > kTextReplyStatus ? in.text[kTextReplyStatus] : -1;
      break;
    }
    if (errno == EINTR) continue;
    if (errno != ENOMSG || platform::Clock::now() >= deadline) break;
    platform::SleepFor(kReplyPoll);
  }
  EndExchange();
  return result;
}

}  // extern "C"
