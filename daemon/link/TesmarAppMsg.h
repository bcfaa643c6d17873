// Scaler application messages (gProbe code 0xFF) and the single reply wait.
// A message is {Length, 0xFF, CmdID, module, argument...} sent as one framed
// gProbe command; an OSD request is {Length, 0xFF, module, 0, MsgID, argument...}.
// One answer can be awaited at a time; the receiver thread hands it over.
#pragma once

#include <condition_variable>
#include <mutex>

#include "MIVArTypes.h"
#include "TesmarConfig.h"  // TESMAR_STATUS_NO_ANSWER

// Tries of every send, and the pause after a failed one.
constexpr int TESMAR_SEND_TRIES = 50;
constexpr int TESMAR_SEND_RETRY_MS = 100;

// Result of GetResponsefromTesmar when the wait itself failed.
constexpr int TESMAR_WAIT_FAILED = 115;

// Application message ids.
enum {
  TESMAR_MSG_FIRMWARE = 1,
  TESMAR_MSG_CALIBRATION = 2,
  TESMAR_MSG_SLEEP_CONTROL = 3,
  TESMAR_MSG_SLEEP_PENDING = 4,
  TESMAR_MSG_REGISTER_SET = 6,
  TESMAR_MSG_GROUP_REQUEST = 7,
  TESMAR_MSG_STATUS = 10,
  TESMAR_MSG_CONTROL = 11,
  TESMAR_MSG_CONFIGURATION = 12,
  TESMAR_MSG_SELFTEST = 13,
  TESMAR_MSG_SERVICE_MODE = 14,
};

// OSD modules.
enum { OSD_MODULE_FIRMWARE = 1, OSD_MODULE_CALIBRATION = 2, OSD_MODULE_CERTIFICATE = 11 };

// The argument of (12, n): the management processor's address and MAC.
typedef struct __IPDetails {
  UINT8 IPAddress[4];
  UINT8 MacAddress[6];
} MIVAR_PACKED IPDetails;
static_assert(sizeof(IPDetails) == 10);

// ---- Reply-wait state ----
extern std::mutex gmTesmarResponseCondLock;
extern std::condition_variable CallbkCondition;
extern UINT8 CallbkMsgID;
extern int gCondPredicate;
extern UINT8 gResponseStatus;
extern INT16 TesmarResponseValue;
extern int PendingSleep;
extern std::mutex gmPendingSleepLock;

// Sends application message (CmdID, module) with its argument (nullptr: the
// short form). 0 taken, -1 not taken after 50 tries.
int SendCmdArgtoTesmar(UINT8 CmdID, UINT8 ModuleID, void* Arg);

// Shows OSD message (module, MsgID); the argument layout depends on both.
int GprobeShowTesmarOSD(UINT8 Module, UINT8 MsgID, void* Arg);

// Group of a group-report wait when any report of message 7 will do.
constexpr int TESMAR_ANY_GROUP = -1;
// Module of an armed wait when an answer of any module will do (the group of
// a group report is its module).
constexpr int TESMAR_ANY_MODULE = TESMAR_ANY_GROUP;

// Records the awaited id (and, for a group report, the awaited group), clears
// the answer flag and sets the status to 2 (no answer yet) before a send, so
// an answer arriving before WaitForConfirmation runs is not lost. Any message
// carrying MsgID answers it: the daemon's roads arm with the forms below.
void ArmConfirmation(UINT8 MsgID, int Group = TESMAR_ANY_GROUP);
// Message of an armed wait when an answer to MsgID from any message will do.
constexpr int TESMAR_ANY_MESSAGE = -1;
// The same for the answer of one message: only an answer that message CmdID
// carries, with id MsgID (and, when given, in module Module), completes the wait.
void ArmConfirmationFrom(UINT8 CmdID, UINT8 MsgID, int Module = TESMAR_ANY_MODULE);
// The answer to OSD (Module, OsdID): the scaler's message Module, module 0,
// naming the OSD.
void ArmOsdAnswer(UINT8 Module, UINT8 OsdID);
// The answer to calibration sub-command SubCommand: message 2, module SubCommand.
void ArmCalibrationAnswer(UINT8 SubCommand);
// With gmTesmarResponseCondLock held: whether the wait takes answer MsgID
// carried by message CmdID in module Module.
bool AnswerAwaitedLocked(UINT8 CmdID, UINT8 MsgID, int Module = TESMAR_ANY_MODULE);

// The reply slot. Every arming above (and a wait that was not armed) marks it
// the daemon's until its wait ends; first it waits while the USB device link
// holds the slot for an exchange of its own. For waits of their own, under
// gmTesmarResponseCondLock: the claim, and its end.
void ClaimReplyWaitLocked(std::unique_lock<std::mutex>& lock);
void EndReplyWaitLocked(void);
// The device link's exchanges: the slot is taken only while no wait of a job
// or request is armed, waiting up to TimeoutSeconds for it (false: not taken,
// logged); given back after the link's wait.
bool TakeReplySlotForLink(int TimeoutSeconds);
void GiveReplySlotBack(void);

// Waits for the answer to MsgID up to TimeoutSeconds (extended while the
// receiver is busy with a message). 0 when an answer came or the time ran out
// (status 2), -1 when the wait failed. The status handed over is read under the
// reply lock into *Status when given (and into gResponseStatus as always).
int WaitForConfirmation(UINT8 MsgID, int TimeoutSeconds, UINT8* Status = nullptr);

// 0 for status 0, IGNORE for 1 or 2, -1 for 3 or more, 115 for a failed wait.
int GetResponsefromTesmar(UINT8 MsgID, int TimeoutSeconds);

// Shows an OSD and waits for its answer (GetResponsefromTesmar).
int SendOSDForConfirmation(UINT8 Module, UINT8 OsdID, void* Arg, int TimeoutSeconds);

// Hands an answer to the waiting thread (called by the receiver). The status
// is stored under the reply lock together with the flag; nothing else in the
// receiver writes gResponseStatus, so the waiter reads what was handed over.
void NotifyTesmarResponse(UINT8 Status);
// The answer of a register set (message 6) or a group report (message 7 with
// its group): handed over only to a wait for that message and, when a group
// was armed, that group; otherwise it answers nobody (a late report of an
// earlier request must not complete the next one). True when handed over.
bool NotifyTesmarAnswer(UINT8 MsgID, int Group, UINT8 Status);
// Any answer: handed over only to a wait armed for answer MsgID of message
// CmdID in module Module. True when handed over.
bool NotifyTesmarAnswerFrom(UINT8 CmdID, int Module, UINT8 MsgID, UINT8 Status);

// 0: honour the sleep; 1: wake, then ignore sleep (-1 when the scaler took
// neither within their bounds); other values returned as they are.
int SendIgnoreSleepMsgToTesmar(int value);

// Wakes the scaler when a sleep is pending (before exchanges that need it
// awake). A wake the scaler never takes leaves the sleep pending, so the next
// exchange tries again. 0, or -1 when the wake was not taken.
int WakeTesmarIfPending(void);

// Start-up reads of the scaler's setting groups.
int ReadManagementDatafromTesmar(void);
int ReadTestPatternfromTesmar(void);
int ReadColorSpaceParam(void);
int ReadTesmarConfiguration(void);

// ReadTesmarConfiguration starts the 15-minute clock thread right after the
// reads. That thread is the engine's, which sits above this folder, so the
// link cannot start it by name: the daemon's start-up installs the engine's
// starter before the reads run. Reads that find no hook installed say so,
// loudly, and go on without the clock thread. One hook, installed once: a
// second install replaces it.
typedef void (*MivarClockThreadHook)(void);
void MivarSetClockThreadHook(MivarClockThreadHook Hook);
