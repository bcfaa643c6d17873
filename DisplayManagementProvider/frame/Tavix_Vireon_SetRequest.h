// The set-request exchange with the daemon, shared by every provider library:
// a request goes to the daemon's inbox with Source WSMAN and its reply comes
// back on the one WS-Management reply queue, which all providers of all object
// manager processes share and whose replies carry no request identity.
//
// libMivarCommon's queue client runs the exchanges of all processes one at a
// time and keeps the ledger of the replies owed to earlier requests (timed out
// or not awaited): a request goes out only once those replies are taken off
// the queue, so a late reply can never answer a later exchange.
#pragma once

#include "Tavix_Vireon_Frame.h"

// Whether the caller waits for the daemon's reply.
enum TvReplyWait { TV_REPLY_AWAITED = 0, TV_REPLY_NOT_AWAITED = 1 };

// One register entry of a set request: a number (type 0, Value) or four bytes
// (type 1, DataValue: an IPv4 address, its dotted parts in text order).
struct TvRegisterEntry {
  int reg;
  int type;
  int value;
  unsigned char bytes[4];
};

// The request record: the whole record zeroed, then Type 1, Cmd 3, Source 7,
// SequenceNo 0, Count n (1 to 4), GroupId and the n entries with Status 0.
MivarMessage TvSetRequestRecord(int group, const TvRegisterEntry* entries, int n);

// One exchange of a request record (a set request or a get request), without
// the busy pre-check: 0 to 255, the reply's status when awaited and 0 once a
// request not awaited is sent; -1 with the queue step's text in errMsg
// (texts.sendQueue, texts.send: also when replies owed to earlier requests
// have not come, texts.recvQueue), or -1 with errMsg untouched when an awaited
// reply did not come or could not be read.
int TvExchangeRecord(const MivarMessage& request, TvReplyWait wait, char* errMsg, const TvSetterTexts& texts);

// A setter's set-request exchange: busy pre-check (texts.busy, nothing sent),
// then TvExchangeRecord. 0, or -1 with the reason in errMsg; failText for an
// awaited reply whose status is not 0 or that did not come.
int TvSetRequestExchange(const MivarMessage& request, TvReplyWait wait, const char* failText, char* errMsg,
                         const TvSetterTexts& texts = kTvSetterTexts);

// The common case: one numeric register.
int TvSetRegister(int group, int reg, int value, TvReplyWait wait, const char* failText, char* errMsg,
                  const TvSetterTexts& texts = kTvSetterTexts);

// An IPv4 address text into the four bytes of a type-1 entry, first part in
// the first byte: each part read as a decimal number (non-digits read as 0)
// keeps its low eight bits, missing parts leave zeros. A text of more than
// four parts is refused (false) so nothing is written past the four bytes.
bool TvAddressBytes(const char* text, unsigned char bytes[4]);

// ---- the multi-register set request

// The longest refusal text of the range table, with its terminator: the
// least a caller's message buffer holds.
inline constexpr size_t kRangeMessageSize = 91;
// The library's range table (the frame's table of the display-setting
// registers unless the library has its own): 0 when registerId has a row and
// regVal lies in its inclusive range; else -1, the row's text (if it has one)
// copied whole into errMsg, which is left as it was in every other case.
int ValidateRegisterValue(int registerId, int regVal, char* errMsg);

// Rows of a multi-register set request: register id and value; a row whose
// register id is negative is unused.
constexpr int TV_INVOKE_ROWS = MIVAR_MAX_REGISTER_ENTRIES;
// Its failure text for a reply that is not done (or does not come).
#define TV_INVOKE_FAIL_TEXT "Failed to set the value to MIVAr."

// Set request of the used rows (in row order) for one group, reply awaited.
// Every used row is checked first with ValidateRegisterValue, and register
// 108 must also be a multiple of 625; at the first refusal, or when no row is
// used, nothing is sent and the check's message (a single space when the
// refusal has no text of its own) is copied into errMsg: -1. Otherwise the
// exchange of TvSetRequestExchange: 0, or -1 with its text in errMsg.
int InvokeMethod_Mivar(int groupId, const int regInfo[TV_INVOKE_ROWS][2], char* errMsg);
