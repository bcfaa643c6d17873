// The set-request exchange (see the header for why it is serialised and keeps
// a ledger). Steps of one exchange: open the daemon's inbox, take the lock,
// consume a reply still owed by a request not awaited, send, then either note
// the new reply as owed (not awaited) or wait for it (awaited).
#include "Tavix_Vireon_SetRequest.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/paths.h"

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kReplyWait(MIVAR_WSMAN_REPLY_WAIT_MS);
// A holder of the lock waits at most for one owed reply, its send and its own
// reply; past this the holder is taken as stuck and the request is not sent.
constexpr milliseconds kLockWait = 2 * kReplyWait + milliseconds(MIVAR_MSGQ_SEND_WAIT_MS) + milliseconds(5000);
constexpr milliseconds kLockPoll(MIVAR_WSMAN_REPLY_POLL_MS);

int64_t Ns(platform::Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
int64_t NowNs() { return Ns(platform::Clock::now()); }
// Until when the reply of a request sent now may come.
int64_t ReplyDueBy() { return Ns(platform::DeadlineAfter(kReplyWait)); }

// The exchange lock (flock on the ledger file: it keeps threads of one
// process apart as well as processes, and a holder that dies releases it) and
// the ledger it guards: the steady-clock time until which a reply owed by a
// request not awaited may still come, 0 when none is owed.
class ExchangeLock {
 public:
  ExchangeLock() = default;
  ExchangeLock(const ExchangeLock&) = delete;
  ExchangeLock& operator=(const ExchangeLock&) = delete;
  ~ExchangeLock() {
    if (fd_ >= 0) {
      flock(fd_, LOCK_UN);
      close(fd_);
    }
  }

  bool Acquire() {
    const std::string path = platform::RootedPath(TV_EXCHANGE_LEDGER_PATH);
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    if (fd_ < 0) {
      printf("exchange lock %s: %s\n", path.c_str(), strerror(errno));
      return false;
    }
    const auto deadline = platform::DeadlineAfter(kLockWait);
    for (;;) {
      if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
      if (errno != EWOULDBLOCK && errno != EINTR) break;
      if (platform::Clock::now() >= deadline) break;
      platform::SleepFor(kLockPoll);
    }
    printf("exchange lock not taken: another request to MIVAr is still pending\n");
    close(fd_);
    fd_ = -1;
    return false;
  }

  int64_t OwedUntil() const {
    char text[32] = {};
    const ssize_t n = pread(fd_, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    int64_t until = 0;
    return sscanf(text, "%" SCNd64, &until) == 1 ? until : 0;
  }

  void SetOwedUntil(int64_t until) {
    char text[32];
    const int n = snprintf(text, sizeof text, "%" PRId64 "\n", until);
    if (ftruncate(fd_, 0) != 0 || pwrite(fd_, text, static_cast<size_t>(n), 0) != n)
      printf("exchange ledger not written: %s\n", strerror(errno));
  }

 private:
  int fd_ = -1;
};

// The library's queue client serialises its own process's exchanges from a
// send to the receive that follows; a request not awaited has no receive, so
// it ends that exchange with a receive on no queue, which returns at once.
void EndClientExchange(const MivarMessage& request) { RecvMessageFromSource(request, -1); }

// Consumes the reply owed by an earlier request not awaited, waiting for it
// while it may still come. 0, or -1 when the reply queue cannot be opened.
int SettleOwedReply(ExchangeLock& lock, const MivarMessage& request) {
  const int64_t until = lock.OwedUntil();
  if (until == 0) return 0;
  if (NowNs() < until) {
    int replyQueue = -1;
    if (MivarEngineMessageQueueCreate(MSG_QUEUE_WSMAN, &replyQueue) != 0) return -1;
    printf("consuming the reply of a request not awaited: status %d\n", RecvMessageFromSource(request, replyQueue));
  }
  lock.SetOwedUntil(0);
  return 0;
}

}  // namespace

MivarMessage TvSetRequestRecord(int group, const TvRegisterEntry* entries, int n) {
  MivarMessage msg;
  memset(&msg, 0, sizeof msg);
  msg.Type = 1;
  msg.Data.Cmd = static_cast<int16_t>(TV_PROCESS_SET_REQUEST);
  msg.Data.Source = WSMAN;
  WebCmd& cmd = msg.Data.Arg.sWebCmd;
  cmd.SequenceNo = 0;
  cmd.GroupId = static_cast<uint8_t>(group);
  if (n < 0) n = 0;
  if (n > MIVAR_MAX_REGISTER_ENTRIES) n = MIVAR_MAX_REGISTER_ENTRIES;
  cmd.Count = static_cast<uint8_t>(n);
  for (int i = 0; i < n; ++i) {
    RegisterDetails& e = cmd.sRegdetails[i];
    e.Type = static_cast<uint8_t>(entries[i].type);
    e.Register = static_cast<uint8_t>(entries[i].reg);
    e.Status = 0;
    if (entries[i].type == 1) memcpy(e.RegisterValue.DataValue, entries[i].bytes, sizeof entries[i].bytes);
    else e.RegisterValue.Value = static_cast<int16_t>(entries[i].value);
  }
  return msg;
}

int TvExchangeRecord(const MivarMessage& request, TvReplyWait wait, char* errMsg, const TvSetterTexts& texts) {
  int inbox = -1;
  if (MivarEngineMessageQueueCreate(MSG_QUEUE_MIVAR_APP, &inbox) != 0) {
    TvCopyErr(errMsg, texts.sendQueue);
    return -1;
  }
  ExchangeLock lock;
  if (!lock.Acquire()) {
    TvCopyErr(errMsg, texts.send);
    return -1;
  }
  if (SettleOwedReply(lock, request) != 0) {
    TvCopyErr(errMsg, texts.recvQueue);
    return -1;
  }
  if (SendStatusMessagetoSource(request, inbox) != 0) {
    TvCopyErr(errMsg, texts.send);
    return -1;
  }
  if (wait == TV_REPLY_NOT_AWAITED) {
    lock.SetOwedUntil(ReplyDueBy());
    EndClientExchange(request);
    return 0;
  }
  int replyQueue = -1;
  if (MivarEngineMessageQueueCreate(MSG_QUEUE_WSMAN, &replyQueue) != 0) {
    // The reply will still come: the next exchange consumes it.
    lock.SetOwedUntil(ReplyDueBy());
    EndClientExchange(request);
    TvCopyErr(errMsg, texts.recvQueue);
    return -1;
  }
  // Bounded by the client's reply wait, longer than the daemon's longest answer.
  return RecvMessageFromSource(request, replyQueue);
}

int TvSetRequestExchange(const MivarMessage& request, TvReplyWait wait, const char* failText, char* errMsg,
                         const TvSetterTexts& texts) {
  if (GetMonitorStatus(MIVAR_STATE) == BUSY) {
    TvCopyErr(errMsg, texts.busy);
    return -1;
  }
  char queueErr[TV_ERRMSG_SIZE] = " ";
  const int status = TvExchangeRecord(request, wait, queueErr, texts);
  if (status == 0) return 0;
  // A queue step keeps its own text; a reply that did not come or carries
  // any other status (255 for a running job included) is the setter's failure.
  TvCopyErr(errMsg, strcmp(queueErr, " ") != 0 ? queueErr : failText);
  return -1;
}

int TvSetRegister(int group, int reg, int value, TvReplyWait wait, const char* failText, char* errMsg,
                  const TvSetterTexts& texts) {
  const TvRegisterEntry e = {reg, 0, value, {0, 0, 0, 0}};
  return TvSetRequestExchange(TvSetRequestRecord(group, &e, 1), wait, failText, errMsg, texts);
}

bool TvAddressBytes(const char* text, unsigned char bytes[4]) {
  memset(bytes, 0, 4);
  if (!text) return false;
  // Parts as ParseIPV4Address reads them: runs between full stops, empty runs skipped.
  int parts = 0;
  for (const char* p = text; *p;) {
    while (*p == '.') ++p;
    if (!*p) break;
    ++parts;
    while (*p && *p != '.') ++p;
  }
  if (parts > 4) return false;
  ParseIPV4Address(text, bytes);
  return true;
}
