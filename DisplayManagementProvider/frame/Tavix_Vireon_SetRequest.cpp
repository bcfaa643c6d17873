// The set-request exchange (see the header): open the daemon's inbox, send
// (the queue client settles the replies still owed first), then either end
// the exchange at once (not awaited; its reply stays owed) or wait for the
// reply (awaited).
#include "Tavix_Vireon_SetRequest.h"

#include <cstdio>
#include <cstring>

namespace {

// A request not awaited has no receive: a receive on no queue ends its
// exchange in the queue client, its reply owed.
void EndClientExchange(const MivarMessage& request) { RecvMessageFromSource(request, -1); }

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
  // Refused also while replies owed to earlier requests cannot be settled.
  if (SendStatusMessagetoSource(request, inbox) != 0) {
    TvCopyErr(errMsg, texts.send);
    return -1;
  }
  if (wait == TV_REPLY_NOT_AWAITED) {
    EndClientExchange(request);
    return 0;
  }
  int replyQueue = -1;
  if (MivarEngineMessageQueueCreate(MSG_QUEUE_WSMAN, &replyQueue) != 0) {
    // The reply will still come: it stays owed and the next exchange takes it.
    EndClientExchange(request);
    TvCopyErr(errMsg, texts.recvQueue);
    return -1;
  }
  // Bounded by the client's reply wait, longer than the daemon's usual answer.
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
