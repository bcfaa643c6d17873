// The daemon's side of the System V message queues: opening by key file,
// sending with a bound, receiving without stalling on oversized messages, and
// the routing of replies. The 40-byte text is encoded as MIVArMessageRecord.h
// declares it.
#include "daemon/base/MIVArMsgQueueHandler.h"

#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "MIVArDebug.h"
#include "MIVArRegisterModel.h"
#include "MIVArSafeFiles.h"
#include "platform/clock.h"
#include "platform/paths.h"

std::atomic<int> gMsgqid{-1};
std::atomic<int> gMsgqidWeb{-1};
std::atomic<int> gMsgqidHost{-1};
std::atomic<int> gMsgqidWsMan{-1};

namespace {

// A requester that stopped reading its full queue must not hold the daemon
// for ever: a send is retried this long, then the message is dropped.
constexpr int MIVAR_QUEUE_SEND_BOUND_MS = 2000;
constexpr int MIVAR_QUEUE_SEND_RETRY_MS = 10;

static_assert(MIVAR_QUEUE_TEXT_LEN == MIVAR_TEXT_LEN);

const char* KeyFile(int type) {
  switch (type) {
    case MSG_QUEUE_MIVAR_APP: return MIVAR_QUEUE_KEY_APP;
    case MSG_QUEUE_WEB: return MIVAR_QUEUE_KEY_WEB;
    case MSG_QUEUE_USB_HOST: return MIVAR_QUEUE_KEY_HOST;
    case MSG_QUEUE_WSMAN: return MIVAR_QUEUE_KEY_WSMAN;
    default: return nullptr;
  }
}

std::atomic<int>* QueueIdVar(int type) {
  switch (type) {
    case MSG_QUEUE_MIVAR_APP: return &gMsgqid;
    case MSG_QUEUE_WEB: return &gMsgqidWeb;
    case MSG_QUEUE_USB_HOST: return &gMsgqidHost;
    case MSG_QUEUE_WSMAN: return &gMsgqidWsMan;
    default: return nullptr;
  }
}

// The peers use the inbox and their reply queues; the USB device link's reply
// queue is read by the daemon's own thread.
mode_t QueueMode(int type) { return type == MSG_QUEUE_USB_HOST ? 0600 : 0660; }

// Queue ids already found to be the daemon's own with the right group and
// mode; a queue made anew (a new id) is looked at again.
std::atomic<int> gCheckedId[4] = {{-1}, {-1}, {-1}, {-1}};
std::mutex gCheckLock;

enum class QueueCheck { Right, Gone, Wrong };

// Makes an existing queue the daemon's own with the peers' group and the
// type's mode. A queue another account created is removed instead: its
// creator keeps the owner's rights whatever the owner is set to, and what it
// may have queued is not taken as a request.
QueueCheck MakeQueueRight(int id, int type) {
  msqid_ds ds{};
  if (msgctl(id, IPC_STAT, &ds) != 0) return errno == EINVAL || errno == EIDRM ? QueueCheck::Gone : QueueCheck::Wrong;
  const uid_t self = ::geteuid();
  if (ds.msg_perm.cuid != self && ds.msg_perm.cuid != 0) {
    MIVAR_ERR("queue %d was made by uid %u: removed and made anew\n", type, static_cast<unsigned>(ds.msg_perm.cuid));
    if (msgctl(id, IPC_RMID, nullptr) != 0) return QueueCheck::Wrong;
    return QueueCheck::Gone;
  }
  const gid_t group = MivarPeerGroup();
  const mode_t mode = QueueMode(type);
  if (ds.msg_perm.uid == self && ds.msg_perm.gid == group && (ds.msg_perm.mode & 0777) == mode)
    return QueueCheck::Right;
  ds.msg_perm.uid = self;
  ds.msg_perm.gid = group;
  ds.msg_perm.mode = static_cast<decltype(ds.msg_perm.mode)>(mode);
  if (msgctl(id, IPC_SET, &ds) == 0) return QueueCheck::Right;
  return errno == EINVAL || errno == EIDRM ? QueueCheck::Gone : QueueCheck::Wrong;
}

// The id of the type's queue, made or set right as the daemon's own; -1 with
// *wrong set when an existing queue cannot be made right.
int OpenOwnQueue(int type, key_t key, bool* wrong) {
  *wrong = false;
  int id = msgget(key, 0);
  if (id != -1 && id == gCheckedId[type].load()) return id;
  std::lock_guard<std::mutex> lock(gCheckLock);
  for (int attempt = 0; attempt < 3; ++attempt) {
    id = msgget(key, 0);
    if (id == -1 && errno == ENOENT) {
      // Made owner-only; the group and mode follow once the group is ours.
      id = msgget(key, IPC_CREAT | IPC_EXCL | 0600);
      if (id == -1 && errno == EEXIST) continue;
    }
    if (id == -1) return -1;
    if (id == gCheckedId[type].load()) return id;
    switch (MakeQueueRight(id, type)) {
      case QueueCheck::Right: gCheckedId[type].store(id); return id;
      case QueueCheck::Gone: continue;
      case QueueCheck::Wrong: *wrong = true; return -1;
    }
  }
  return -1;
}

}  // namespace

void EncodeMivarMessage(const MivarMessage& msg, MivarQueueMessage* out) {
  out->mtype = msg.Type;
  MivarEncodeMessageText(msg.Data, out->text);
}

void DecodeMivarMessage(const MivarQueueMessage& in, MivarMessage* msg) {
  std::memset(msg, 0, sizeof(*msg));
  msg->Type = static_cast<int32_t>(in.mtype);
  MivarDecodeMessageText(in.text, &msg->Data);
}

int MivarEngineMessageQueueCreate(int type) {
  const char* keyFile = KeyFile(type);
  std::atomic<int>* idVar = QueueIdVar(type);
  if (!keyFile || !idVar) return 0;

  std::string path = platform::RootedPath(keyFile);
  key_t key = ftok(path.c_str(), MIVAR_QUEUE_PROJECT_ID);
  if (key == -1) {
    // Opening key -1 would be IPC_PRIVATE: a fresh queue nobody else reads.
    MIVAR_ERR("ftok ERROR %s\n", "MivarEngineMessageQueueCreate");
    idVar->store(-1);
    return -1;
  }
  bool wrong = false;
  int id = OpenOwnQueue(type, key, &wrong);
  idVar->store(id);
  if (id == -1) {
    if (wrong) MIVAR_ERR("queue %d is not the daemon's own and cannot be made so (owner, group or mode)\n", type);
    MIVAR_ERR("Message Creation Failed : MIVAREngineMessageKey %s\n", "MivarEngineMessageQueueCreate");
    return -1;
  }
  MIVAR_PROG("Message Queue returned %x\n", id);
  return 0;
}

int MivarOpenEngineQueues(void) {
  int rc = 0;
  for (int type = MSG_QUEUE_MIVAR_APP; type <= MSG_QUEUE_WSMAN; ++type) {
    const std::string path = platform::RootedPath(KeyFile(type));
    const key_t key = ftok(path.c_str(), MIVAR_QUEUE_PROJECT_ID);
    if (key == -1) continue;  // reported by each open; the queue cannot exist
    bool wrong = false;
    QueueIdVar(type)->store(OpenOwnQueue(type, key, &wrong));
    if (wrong) {
      MIVAR_ALWAYS(
          "MIVArApp: the message queue of %s exists with an owner, group or mode that cannot be set "
          "right; remove it (ipcrm) and start again\n",
          path.c_str());
      rc = -1;
    }
  }
  return rc;
}

int MivarQueueId(int type) {
  std::atomic<int>* idVar = QueueIdVar(type);
  return idVar ? idVar->load() : -1;
}

int MivarReplyQueueForSource(int source) {
  switch (source) {
    case 1: return MSG_QUEUE_WEB;
    case 4: return MSG_QUEUE_USB_HOST;
    case 7: return MSG_QUEUE_WSMAN;
    default: return -1;
  }
}

int MivarSendToQueue(int type, const MivarMessage& msg) {
  if (MivarEngineMessageQueueCreate(type) != 0) return -1;
  int id = MivarQueueId(type);
  if (id == -1) return -1;
  MivarQueueMessage qm;
  EncodeMivarMessage(msg, &qm);
  for (int waited = 0;; waited += MIVAR_QUEUE_SEND_RETRY_MS) {
    if (msgsnd(id, &qm, MIVAR_QUEUE_TEXT_LEN, IPC_NOWAIT) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EAGAIN || waited >= MIVAR_QUEUE_SEND_BOUND_MS) return -1;
    platform::SleepMs(MIVAR_QUEUE_SEND_RETRY_MS);
  }
}

int MivarPostToEngine(const MivarMessage& msg) {
  MivarMessage m = msg;
  m.Type = 1;
  return MivarSendToQueue(MSG_QUEUE_MIVAR_APP, m);
}

int MivarReceiveFromQueue(int type, MivarMessage* msg) {
  if (MivarEngineMessageQueueCreate(type) != 0) return -1;
  int id = MivarQueueId(type);
  if (id == -1) return -1;
  MivarQueueMessage qm;
  std::memset(&qm, 0, sizeof(qm));
  // MSG_NOERROR: a message longer than the text is truncated instead of being
  // refused and left at the head of the queue, where it would stall the reader.
  ssize_t n;
  do {
    n = msgrcv(id, &qm, MIVAR_QUEUE_TEXT_LEN, 0, MSG_NOERROR);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return -1;
  DecodeMivarMessage(qm, msg);
  return 0;
}

namespace {

// The device link's requests in memory: the link waits for each reply before
// it asks again, so a few places are room enough (a request withdrawn at its
// bound leaves its place).
constexpr size_t LINK_REQUESTS_MAX = 4;
std::mutex gLinkRequestsLock;
std::deque<std::pair<uint64_t, MivarMessage>> gLinkRequests;
uint64_t gLinkLastTicket = 0;
uint64_t gLinkTaken = 0;    // the last ticket the engine took
uint64_t gLinkHandled = 0;  // the last ticket the engine handled

bool TakeLinkRequest(MivarMessage* msg, uint64_t* ticket) {
  std::lock_guard<std::mutex> lock(gLinkRequestsLock);
  if (gLinkRequests.empty()) return false;
  *ticket = gLinkRequests.front().first;
  *msg = gLinkRequests.front().second;
  gLinkRequests.pop_front();
  gLinkTaken = *ticket;
  return true;
}

}  // namespace

uint64_t MivarPostFromDeviceLink(const MivarMessage& msg) {
  uint64_t ticket = 0;
  {
    std::lock_guard<std::mutex> lock(gLinkRequestsLock);
    if (gLinkRequests.size() >= LINK_REQUESTS_MAX) return 0;
    MivarMessage m = msg;
    m.Type = 1;
    m.Data.Source = USB_HOST;
    ticket = ++gLinkLastTicket;
    gLinkRequests.emplace_back(ticket, m);
  }
  MivarMessage bell;
  std::memset(&bell, 0, sizeof(bell));
  bell.Data.Source = USB_HOST;
  if (MivarPostToEngine(bell) == 0) return ticket;
  // A loop that is not woken would take the request only after some other
  // message: it is taken back and the post counts as failed.
  return MivarWithdrawDeviceLinkRequest(ticket) ? 0 : ticket;
}

MivarLinkRequestState MivarDeviceLinkRequestState(uint64_t ticket) {
  std::lock_guard<std::mutex> lock(gLinkRequestsLock);
  for (const auto& r : gLinkRequests)
    if (r.first == ticket) return LINK_REQUEST_PENDING;
  if (ticket != 0 && ticket <= gLinkHandled) return LINK_REQUEST_HANDLED;
  if (ticket != 0 && ticket <= gLinkTaken) return LINK_REQUEST_TAKEN;
  return LINK_REQUEST_GONE;
}

bool MivarWithdrawDeviceLinkRequest(uint64_t ticket) {
  std::lock_guard<std::mutex> lock(gLinkRequestsLock);
  for (auto it = gLinkRequests.begin(); it != gLinkRequests.end(); ++it) {
    if (it->first != ticket) continue;
    gLinkRequests.erase(it);
    return true;
  }
  return false;
}

int MivarReceiveEngineRequest(MivarMessage* msg, uint64_t* linkTicket) {
  *linkTicket = 0;
  if (TakeLinkRequest(msg, linkTicket)) return 1;
  if (MivarReceiveFromQueue(MSG_QUEUE_MIVAR_APP, msg) != 0) return -1;
  if (msg->Data.Source != USB_HOST) return 1;
  // The link's wake-up carries nothing; anything else naming the link came
  // from another account and must not reach the link's queue.
  if (msg->Data.Cmd != 0)
    MIVAR_ERR("record naming the USB device link refused on the shared inbox: command %d %s\n", msg->Data.Cmd,
              "MivarReceiveEngineRequest");
  return 0;
}

void MivarDeviceLinkRequestHandled(uint64_t ticket) {
  std::lock_guard<std::mutex> lock(gLinkRequestsLock);
  if (ticket > gLinkHandled) gLinkHandled = ticket;
}

int SendStatusMessagetoRequester(int source, MivarMessage msg) {
  int queue = MivarReplyQueueForSource(source);
  if (queue < 0) return 0;
  switch (queue) {
    case MSG_QUEUE_WEB: MIVAR_ALWAYS("sending message back to Web "); break;
    case MSG_QUEUE_USB_HOST: MIVAR_ALWAYS("sending message back to USB Host "); break;
    default: MIVAR_ALWAYS("sending message back to wsman "); break;
  }
  msg.Type = 1;
  if (MivarSendToQueue(queue, msg) != 0) {
    MIVAR_ERR("message send failed : WEBCMD %s\n", "SendStatusMessagetoSource");
  }
  return 0;
}

int SendStatusMessagetoSource(MivarMessage msg) {
  return SendStatusMessagetoRequester(static_cast<int>(sMivarState.Source), msg);
}

MivarMessage MivarBusyReply(void) {
  MivarMessage m;
  std::memset(&m, 0, sizeof(m));
  m.Type = 1;
  m.Data.Arg.sWebCmd.sRegdetails[0].Status = 0xFF;
  return m;
}

MivarMessage MivarZeroReply(void) {
  MivarMessage m;
  std::memset(&m, 0, sizeof(m));
  m.Type = 1;
  return m;
}
