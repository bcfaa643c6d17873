// The daemon's side of the four System V message queues: keys, opening,
// the byte encoding of MivarMessage on a queue and the reply routing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "MIVArEngineState.h"
#include "MIVArMessageRecord.h"

typedef enum {
  MSG_QUEUE_MIVAR_APP = 0,
  MSG_QUEUE_WEB = 1,
  MSG_QUEUE_USB_HOST = 2,
  MSG_QUEUE_WSMAN = 3,
} MSG_QUEUE_TYPE;

constexpr int MIVAR_QUEUE_PROJECT_ID = 42;
constexpr size_t MIVAR_QUEUE_TEXT_LEN = 40;

// Key files (fixed paths; rooted by the platform).
#define MIVAR_QUEUE_KEY_DIR "/home/divudazorivEdo/"
#define MIVAR_QUEUE_KEY_APP MIVAR_QUEUE_KEY_DIR "Msg_MIVArApp.txt"
#define MIVAR_QUEUE_KEY_WEB MIVAR_QUEUE_KEY_DIR "Msg_MIVArWeb.txt"
#define MIVAR_QUEUE_KEY_HOST MIVAR_QUEUE_KEY_DIR "Msg_MIVArHost.txt"
#define MIVAR_QUEUE_KEY_WSMAN MIVAR_QUEUE_KEY_DIR "Msg_MIVArWsman.txt"

// The message as the kernel queues it: never memcpy a record holding a long.
struct MivarQueueMessage {
  long mtype;
  unsigned char text[MIVAR_QUEUE_TEXT_LEN];
};

// Opened lazily by whichever thread sends or receives first.
extern std::atomic<int> gMsgqid;
extern std::atomic<int> gMsgqidWeb;
extern std::atomic<int> gMsgqidHost;
extern std::atomic<int> gMsgqidWsMan;

// Field-by-field encoding between the record and the queue message.
void EncodeMivarMessage(const MivarMessage& msg, MivarQueueMessage* out);
void DecodeMivarMessage(const MivarQueueMessage& in, MivarMessage* msg);

// Opens (creating) the queue of the given type and stores its id. 0 or -1.
// The queue is the daemon's user's, with the peers' group and mode 0660 (the
// USB device link's reply queue 0600); one found otherwise is set right, or
// removed and made anew when another account created it.
int MivarEngineMessageQueueCreate(int type);
// Start-up: opens all four queues so that none is left as another account
// made it. -1 when one cannot be made right (the daemon must not start).
int MivarOpenEngineQueues(void);

// The queue id variable of a type (-1 for a type outside 0 to 3).
int MivarQueueId(int type);

// Reply queue for a requester: 1 -> MSG_QUEUE_WEB, 4 -> MSG_QUEUE_USB_HOST,
// 7 -> MSG_QUEUE_WSMAN; -1 for sources that get no reply.
int MivarReplyQueueForSource(int source);

// Sends a record on a queue (opens it first). Bounded when the queue is full.
// 0 or -1.
int MivarSendToQueue(int type, const MivarMessage& msg);

// Posts a record to the daemon's inbox (queue 0). 0 or -1.
int MivarPostToEngine(const MivarMessage& msg);

// Receives the oldest message of any type from a queue, waiting for it.
// Oversized messages are truncated (MSG_NOERROR). 0 or -1 (errno set).
int MivarReceiveFromQueue(int type, MivarMessage* msg);

// The USB device link's requests. The link runs inside the daemon and hands
// them to the engine here, on a path no other account can write; the shared
// inbox, which every account of the peers' group may write, never carries
// them, and a record there naming the link (Source 4) is refused, so that a
// reply on the link's queue only ever answers a request the PC sent.
// The request is queued in memory and the engine loop woken by a bare record
// on the inbox (Cmd 0, Source 4), which carries nothing. Returns the
// request's ticket, 0 when it could not be handed over.
uint64_t MivarPostFromDeviceLink(const MivarMessage& msg);
enum MivarLinkRequestState { LINK_REQUEST_PENDING, LINK_REQUEST_TAKEN, LINK_REQUEST_HANDLED, LINK_REQUEST_GONE };
// Where a request stands: waiting, taken by the engine, handled (the engine
// is done with the message: a job it started has claimed the engine), or
// withdrawn.
MivarLinkRequestState MivarDeviceLinkRequestState(uint64_t ticket);
// Takes back a request the engine has not taken yet; true when it was waiting.
bool MivarWithdrawDeviceLinkRequest(uint64_t ticket);

// The engine loop's one way in: the next request, from the device link first,
// else from the shared inbox (waiting for one). 1 a request (*linkTicket its
// ticket when it came from the link, else 0), 0 a record refused or carrying
// nothing, -1 a failed receive (errno set).
int MivarReceiveEngineRequest(MivarMessage* msg, uint64_t* linkTicket);
// The engine has handled the link's request of that ticket.
void MivarDeviceLinkRequestHandled(uint64_t ticket);

// Replies to the current job's requester (sMivarState.Source). Always 0.
int SendStatusMessagetoSource(MivarMessage msg);

// Replies to a given requester (busy and immediate replies). Always 0.
int SendStatusMessagetoRequester(int source, MivarMessage msg);

// The busy reply: all zero but Type 1 and Status 0xFF in entry 0.
MivarMessage MivarBusyReply(void);
// The all-zero reply with status 0.
MivarMessage MivarZeroReply(void);
