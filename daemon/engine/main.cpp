// MIVArApp: started once at boot; brings the system up in a fixed order, then
// serves the inbox queue one message at a time until power-off or reboot.
#include <malloc.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "MIVArDebug.h"
#include "MIVArEngine.h"
#include "MIVArEngineThreads.h"
#include "MIVArSafeFiles.h"
#include "MIVArSettings.h"
#include "MIVArUsbGadget.h"
#include "TesmarAppMsg.h"
#include "TesmarComm.h"
#include "TesmarRxHandler.h"
#include "daemon/base/MIVArMsgQueueHandler.h"
#include "platform/clock.h"

namespace {

std::string PeerGroupSetting() { return MivarSetting(MIVAR_SETTING_PEER_GROUP, MIVAR_DEFAULT_PEER_GROUP); }
void LogSafeFilesError(const char* line) { MIVAR_ERR("%s", line); }

}  // namespace

int main() {
  // Nothing the daemon makes is writable by others; what peers share gets
  // their group and mode explicitly.
  umask(022);
  // One heap for every thread: the daemon's threads take turns on the link and
  // the databases, so an arena of their own per thread would only keep what
  // each once freed.
  mallopt(M_ARENA_MAX, 1);
  // The safe-file module reads no setting and logs through nobody of its own.
  MivarSetSafeFilesHooks(MivarSafeFilesHooks{PeerGroupSetting, LogSafeFilesError});
  // The start-up reads of the scaler's settings start the engine's clock thread.
  MivarSetClockThreadHook(StartSetDate15MinThread);
  MivarBlockLinkSignals();  // before any thread: only the link takes SIGINT and SIGQUIT
  MIVArDebugPrint(1, 1);
  // A queue another account made or widened is set right before anything is
  // served; one that cannot be is a reason not to start at all.
  if (MivarOpenEngineQueues() != 0) return 1;
  MivarEngineInitialize();
  GetMACValidity();
  TesmarCommInit();
  MIVAR_TRACE(".........START MIVAr INITIALISATION........");
  ReadMivarConfiguration();
  SpawnThreads();
  platform::SleepS(4);

  int armed = TesmarRxCommInit();
  if (armed != 0) MIVAR_ERR("Error :%x.....: %s\n", armed, "TesmarRxCommInit");
  InitiateTesmarRxrHandler();
  platform::SleepS(1);
  SignalGPIOtoTesmar();
  platform::SleepS(2);

  ValidateLastProcessStatus();
  ValidateLastFWUStatus();
  ValidateLastCalibrationStatus();
  ReadMivarSelfTestResult();
  ReadTesmarConfiguration();
  InitUsbHost();

  for (;;) {
    MivarMessage msg;
    std::memset(&msg, 0, sizeof(msg));
    uint64_t linkTicket = 0;
    const int received = MivarReceiveEngineRequest(&msg, &linkTicket);
    if (received == 0) continue;  // refused, or the link's wake-up: nothing handled
    if (received == 1) {
      MIVAR_ERR("Message Received in Mivar Engine ");
      ProcessMivarEngineMessage(&msg);
      if (linkTicket != 0) MivarDeviceLinkRequestHandled(linkTicket);
    } else {
      perror("msgrcv");
      MIVAR_ERR("Message Failure : Error code ...%s\n", "main");
    }
    platform::SleepS(1);
  }
}
