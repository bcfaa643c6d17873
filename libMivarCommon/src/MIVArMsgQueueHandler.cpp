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
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "MIVArMsgQueueHandler.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace {

// The message as the kernel queues it: a long type and 40 bytes of text.
struct QueueMessage {
  long mtype;
  unsigned char text[MIVAR_MSGQ_TEXT_LEN];
};

static_assert(MIVAR_MSGQ_TEXT_LEN == MIVAR_TEXT_LEN);

constexpr std::chrono::milliseconds kReplyWait(MIVAR_WSMAN_REPLY_WAIT_MS);
constexpr std::chrono::milliseconds kReplyPoll(MIVAR_WSMAN_REPLY_POLL_MS);
constexpr std::chrono::milliseconds kSendWait(MIVAR_MSGQ_SEND_WAIT_MS);
constexpr std::chrono::milliseconds kSendRetry(MIVAR_WSMAN_REPLY_POLL_MS);

// The text as MIVArMessageRecord.h encodes it; the caller's record goes
// unchanged.
void Encode(const MivarMessage& msg, QueueMessage* out) {
  out->mtype = msg.Type;
  MivarEncodeMessageText(msg.Data, out->text);
}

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

// ---- The one-exchange-at-a-time gate and the ledger of owed replies ----
//
// Every request sent is owed a reply until one is taken off the reply queue
// for it. The owed replies are kept, oldest first, in the ledger beside the
// reply queue, so that every process's client knows them; the ledger's flock
// keeps the exchanges of all processes apart (the in-process gate keeps this
// process's threads apart, since flock does not tell them apart). Before a
// request goes out its exchange takes the owed replies off the queue; a reply
// that comes later than the late-reply bound is taken as lost.

constexpr std::chrono::milliseconds kLateReply(MIVAR_WSMAN_LATE_REPLY_MS);
// A holder of the ledger lock keeps it for at most a settle wait, a send and a
// reply wait; past this it is taken as stuck and the request is not sent.
constexpr std::chrono::milliseconds kLedgerLockWait = 2 * kReplyWait + kSendWait + std::chrono::milliseconds(5000);

std::mutex gExchangeLock;
std::condition_variable gExchangeEnded;
bool gExchangeOpen = false;
platform::Clock::time_point gExchangeDeadline;
int gLedgerFd = -1;  // the ledger, locked, while this process runs an exchange

int64_t SteadyNs(platform::Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The replies owed on one reply queue, oldest first: for each, the time until
// which it may still come. Entries recorded for another queue (removed and
// made anew) are void.
struct Ledger {
  int queue = -1;
  std::deque<int64_t> owedUntil;
};

Ledger ReadLedger(int fd, int replyQueue) {
  Ledger l;
  l.queue = replyQueue;
  char text[MIVAR_WSMAN_OWED_LIMIT * 48 + 1] = {};
  const ssize_t n = pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return l;
  const int64_t now = SteadyNs(platform::Clock::now());
  const char* p = text;
  int queue = -1;
  long long until = 0;
  int used = 0;
  while (l.owedUntil.size() < MIVAR_WSMAN_OWED_LIMIT && sscanf(p, "%d %lld\n%n", &queue, &until, &used) == 2) {
    p += used;
    if (queue != replyQueue) continue;
    if (until <= now) {
      printf("reply owed on queue %d given up as lost\n", queue);
      continue;
    }
    l.owedUntil.push_back(until);
  }
  return l;
}

void WriteLedger(int fd, const Ledger& l) {
  std::string text;
  char line[48];
  for (int64_t until : l.owedUntil) {
    snprintf(line, sizeof line, "%d %lld\n", l.queue, static_cast<long long>(until));
    text += line;
  }
  if (ftruncate(fd, 0) != 0 ||
      (!text.empty() && pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())))
    printf("reply ledger not written: %s\n", strerror(errno));
}

// Opens and locks the ledger, waiting (bounded) for another process's exchange.
int LockLedger() {
  const std::string path = platform::RootedPath(MIVAR_WSMAN_LEDGER_PATH);
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
  if (fd < 0) {
    printf("reply ledger %s: %s\n", path.c_str(), strerror(errno));
    return -1;
  }
  const auto deadline = platform::DeadlineAfter(kLedgerLockWait);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    if (platform::Clock::now() >= deadline) break;
    platform::SleepFor(kReplyPoll);
  }
  printf("reply ledger not locked: another request to MIVAr is still pending\n");
  close(fd);
  return -1;
}

// Waits until no exchange is outstanding in this process or the outstanding
// one has had its full time (a caller that sent and never received holds
// nobody up for longer; its reply stays owed), then opens a new one holding
// the ledger. False when the ledger cannot be had.
bool BeginExchange() {
  {
    std::unique_lock<std::mutex> lock(gExchangeLock);
    while (gExchangeOpen && platform::Clock::now() < gExchangeDeadline) {
      gExchangeEnded.wait_until(lock, gExchangeDeadline);
    }
    gExchangeOpen = true;
    gExchangeDeadline = platform::DeadlineAfter(kLedgerLockWait);
    if (gLedgerFd >= 0) return true;  // taken over from an exchange left open
  }
  const int fd = LockLedger();
  std::lock_guard<std::mutex> lock(gExchangeLock);
  gLedgerFd = fd;
  return fd >= 0;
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
    if (gLedgerFd >= 0) {
      flock(gLedgerFd, LOCK_UN);
      close(gLedgerFd);
      gLedgerFd = -1;
    }
  }
  gExchangeEnded.notify_all();
}

int LedgerFd() {
  std::lock_guard<std::mutex> lock(gExchangeLock);
  return gLedgerFd;
}

// One message off the reply queue without waiting: 1 taken, 0 none, -1 failed.
int TakeReply(int id, QueueMessage* in, ssize_t* n) {
  for (;;) {
    *n = msgrcv(id, in, sizeof(in->text), 0, IPC_NOWAIT | MSG_NOERROR);
    if (*n >= 0) return 1;
    if (errno == EINTR) continue;
    return errno == ENOMSG ? 0 : -1;
  }
}

// Takes the replies owed by earlier requests off the reply queue, and drops
// whatever else is queued (replies of requests given up as lost). Waits for
// owed replies at most one reply wait: when all of them are taken as lost
// within it, until then, and true; when some may still come after it, false
// at its end (nothing to be sent). True when none is owed any more.
bool SettleOwedReplies(int fd, int replyQueue) {
  Ledger l = ReadLedger(fd, replyQueue);
  QueueMessage in;
  ssize_t n = 0;
  for (int k = 0; k < MIVAR_WSMAN_DRAIN_LIMIT && TakeReply(replyQueue, &in, &n) == 1; ++k) {
    if (!l.owedUntil.empty()) l.owedUntil.pop_front();
  }
  if (l.owedUntil.empty()) {
    WriteLedger(fd, l);
    return true;
  }
  // Decided once, so that an exchange never races the last owed reply's bound.
  const int64_t lastDue = l.owedUntil.back();
  const auto deadline = platform::DeadlineAfter(kReplyWait);
  const bool givesUpInTime = lastDue <= SteadyNs(deadline);
  while (!l.owedUntil.empty()) {
    const int got = TakeReply(replyQueue, &in, &n);
    if (got == 1) {
      printf("reply owed to an earlier request consumed\n");
      l.owedUntil.pop_front();
      continue;
    }
    const auto now = platform::Clock::now();
    while (!l.owedUntil.empty() && l.owedUntil.front() <= SteadyNs(now)) {
      printf("reply owed on queue %d given up as lost\n", replyQueue);
      l.owedUntil.pop_front();
    }
    if (l.owedUntil.empty()) break;
    if (got < 0 || (!givesUpInTime && now >= deadline)) {
      WriteLedger(fd, l);
      printf("%zu replies owed to earlier requests have not come: request not sent\n", l.owedUntil.size());
      return false;
    }
    platform::SleepFor(kReplyPoll);
  }
  WriteLedger(fd, l);
  return true;
}

// The request just sent is owed its reply until it is taken.
void NoteOwed(int fd, int replyQueue) {
  Ledger l = ReadLedger(fd, replyQueue);
  l.owedUntil.push_back(SteadyNs(platform::DeadlineAfter(kLateReply)));
  WriteLedger(fd, l);
}

// Its reply taken: the request owes nothing any more.
void NoteAnswered(int fd, int replyQueue) {
  Ledger l = ReadLedger(fd, replyQueue);
  if (!l.owedUntil.empty()) l.owedUntil.pop_front();
  WriteLedger(fd, l);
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
  if (msg.Data.Source != WSMAN) return SendBounded(msgqId, out);
  // A request: its reply comes on the reply queue after those still owed.
  if (!BeginExchange()) {
    EndExchange();
    return -1;
  }
  bool keyFailed = false;
  const int replyQueue = OpenQueue(MSG_QUEUE_WSMAN, &keyFailed);
  const int fd = LedgerFd();
  if (replyQueue < 0 || !SettleOwedReplies(fd, replyQueue)) {
    EndExchange();
    return -1;
  }
  const int rc = SendBounded(msgqId, out);
  if (rc != 0) {
    EndExchange();  // no reply will come for it
    return rc;
  }
  NoteOwed(fd, replyQueue);
  return 0;
}

int RecvMessageFromSource(MivarMessage msg, int msgqId) {
  (void)msg;  // a template of the request only; replies carry no identity
  printf("in send msgq id: %d\n", msgqId);
  fflush(stdout);
  QueueMessage in;
  int result = -1;
  if (msgqId < 0) {
    // No queue: the caller ends its exchange without a reply to wait for;
    // the reply stays owed and the next exchange takes it.
    EndExchange();
    return -1;
  }
  const auto deadline = platform::DeadlineAfter(kReplyWait);
  ExtendExchange(deadline);
  for (;;) {
    ssize_t n = 0;
    const int got = TakeReply(msgqId, &in, &n);
    if (got == 1) {
      // A text too short to hold the status tells nothing: not a success.
      result = static_cast<size_t>(n) > MIVAR_TEXT_REPLY_STATUS ? in.text[MIVAR_TEXT_REPLY_STATUS] : -1;
      // Owed replies were settled before the send: this one is the request's.
      const int fd = LedgerFd();
      if (fd >= 0) NoteAnswered(fd, msgqId);
      break;
    }
    // No reply in time: it stays owed, as a late reply.
    if (got < 0 || platform::Clock::now() >= deadline) break;
    platform::SleepFor(kReplyPoll);
  }
  EndExchange();
  return result;
}

}  // extern "C"
