/*
 * libMivarCommon's queue client: the providers' side of the daemon's System V
 * message queues. A request goes to the daemon's inbox (queue 0) with Source
 * WSMAN; its reply comes back on the providers' reply queue (queue 3). The
 * message text is 40 bytes on every queue: the 36 bytes of ProcessData and
 * four that carry nothing.
 *
 * Replies carry no request identity, so the client lets one exchange run at a
 * time, across processes: a request for Source WSMAN waits (bounded) for the
 * previous exchange to end, takes the replies still owed to earlier requests
 * off the reply queue (the ledger file records them for every process), and
 * only then sends; the reply wait ends the exchange. A daemon that never
 * answers ends the wait after MIVAR_WSMAN_REPLY_WAIT_MS with -1, and the reply
 * stays owed.
 */
#ifndef MIVAR_COMMON_MIVARMSGQUEUEHANDLER_H
#define MIVAR_COMMON_MIVARMSGQUEUEHANDLER_H

#include "MIVArCommon.h"

typedef enum { MSG_QUEUE_MIVAR_APP = 0, MSG_QUEUE_WEB = 1, MSG_QUEUE_USB_HOST = 2, MSG_QUEUE_WSMAN = 3 } MSG_QUEUE_TYPE;

/* Key files (fixed paths, rooted by the platform) and the ftok project id. */
#define MIVAR_MSGQ_KEY_APP "/home/divudazorivEdo/Msg_MIVArApp.txt"
#define MIVAR_MSGQ_KEY_WSMAN "/home/divudazorivEdo/Msg_MIVArWsman.txt"
#define MIVAR_MSGQ_PROJECT_ID 42

/* Length of the message text on every queue. */
#define MIVAR_MSGQ_TEXT_LEN 40

/* Longest wait for the daemon's reply. The daemon answers a set request after
 * at most a few scaler exchanges of 5 s each; past this the reply is taken
 * as lost and RecvMessageFromSource returns -1. */
#define MIVAR_WSMAN_REPLY_WAIT_MS 30000
/* How often the reply queue is looked at while waiting. */
#define MIVAR_WSMAN_REPLY_POLL_MS 5
/* Longest wait for room on a full queue before a send gives up with -1. */
#define MIVAR_MSGQ_SEND_WAIT_MS 2000
/* At most this many stale replies are dropped before a request is sent. */
#define MIVAR_WSMAN_DRAIN_LIMIT 256
/* The ledger of owed replies and lock of the exchanges of all processes (a
 * rooted fixed path on the memory file system: a reboot, which empties the
 * queues, empties it too). */
#define MIVAR_WSMAN_LEDGER_PATH "/home/divudazorivEdo/tmpfs/Msg_MIVArWsman.lock"
/* How long after its request a reply is still expected: a request can queue
 * behind web requests in the daemon and answer well after the reply wait. A
 * reply later than this is taken as lost. */
#define MIVAR_WSMAN_LATE_REPLY_MS 120000
/* At most this many owed replies are kept in the ledger. */
#define MIVAR_WSMAN_OWED_LIMIT 16

MIVAR_COMMON_BEGIN_DECLS

/* Type 0 or 3: opens the queue (creating it, mode 0660), stores its id and
 * prints "msgq id: %d\n". 0; -1 when the key cannot be made (id untouched) or
 * the queue cannot be opened (id -1). Any other type: id -1, -1. */
MIVAR_COMMON_API int MivarEngineMessageQueueCreate(int msgType, int* msgqId);

/* Sends the message unchanged (the caller sets Type, 1) with a 40-byte text.
 * A request with Source WSMAN first waits for the previous exchange, takes the
 * replies owed to earlier requests off the reply queue (waiting for them at
 * most one reply wait) and drops other stale replies; then its own reply is
 * owed. 0, or -1 when the send fails, the queue stays full, the ledger cannot
 * be had, or owed replies have not come (nothing is sent then). */
MIVAR_COMMON_API int SendStatusMessagetoSource(MivarMessage msg, int msgqId);

/* Waits at most MIVAR_WSMAN_REPLY_WAIT_MS for the first message of any type;
 * returns its first register entry's Status (0 done, 255 busy, other values a
 * scaler failure), or -1 when the receive fails or nothing came in time (the
 * reply then stays owed, and the next request's exchange takes it). The
 * message argument is not changed. A negative queue id returns -1 at once and
 * ends the caller's exchange: a request whose reply is not awaited ends it so,
 * its reply owed. */
MIVAR_COMMON_API int RecvMessageFromSource(MivarMessage msg, int msgqId);

MIVAR_COMMON_END_DECLS

#endif /* MIVAR_COMMON_MIVARMSGQUEUEHANDLER_H */
