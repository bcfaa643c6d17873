// The daemon's replies as the data-access library reads them: a request's
// exchange (the stale replies dropped, the request sent) and then whatever
// the input puts on the reply queue, any length and type, read by the reply
// wait. Under a simulated root with its queue key files; the clock is scaled,
// so a reply that never comes ends the wait at once.
#include <sys/ipc.h>
#include <sys/msg.h>

#include <cstdint>
#include <cstring>

#include "FuzzInput.h"
#include "FuzzRoot.h"
#include "libMivarCommon/src/MIVArCommon.h"
#include "libMivarCommon/src/MIVArMsgQueueHandler.h"

namespace {
int gApp = -1, gReplies = -1;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRoot();
  MivarEngineMessageQueueCreate(MSG_QUEUE_MIVAR_APP, &gApp);
  MivarEngineMessageQueueCreate(MSG_QUEUE_WSMAN, &gReplies);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  MivarMessage request;
  std::memset(&request, 0, sizeof request);
  request.Type = 1;
  request.Data.Cmd = PROCESS_GET_REQUEST;
  request.Data.Source = WSMAN;
  SendStatusMessagetoSource(request, gApp);
  // Up to four replies: a length byte, a type byte and that many bytes.
  for (int i = 0; i < 4 && in.Left() > 0; ++i) {
    struct {
      long mtype;
      unsigned char text[256];
    } reply;
    const size_t length = in.Byte();
    reply.mtype = 1 + in.Byte();
    in.Bytes(reply.text, length);
    msgsnd(gReplies, &reply, length, IPC_NOWAIT);
  }
  RecvMessageFromSource(request, gReplies);
  FuzzDrainQueue(gApp);
  FuzzDrainQueue(gReplies);
  return 0;
}
