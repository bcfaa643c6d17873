// The scaler's messages through the receiver's checks and dispatch: every
// module and command of a 60-byte message, as read and with its checksum made
// to match, under a simulated root with its databases.
// The bus is closed, so answers to the scaler fail at once; posts to the
// engine's inbox are emptied after each input.
//
// Left out, as they end or outlive the process rather than parse: the power
// off (control module 2), and the reports that start a detached thread (the
// network time after a group 4 report or a web-server switch, the
// factory-reset wait).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzInput.h"
#include "FuzzRoot.h"
#include "MIVArCalibration.h"
#include "MIVArColorSpaceDB.h"
#include "MIVArDBHandler.h"
#include "MIVArEngineRecords.h"
#include "MIVArLUTHandler.h"
#include "MIVArLUTReceive.h"
#include "MIVArRegisterModel.h"
#include "MIVArUSBDetect.h"
#include "TesmarAppMsg.h"
#include "TesmarGprobeCmd.h"
#include "TesmarRxHandler.h"
#include "daemon/base/MIVArMsgQueueHandler.h"

namespace {

std::string gCommandLog;

bool LeftOut(const UINT8* msg) {
  const UINT8 cmd = msg[RX_CMD_ID], module = msg[RX_MODULE];
  if (msg[RX_APP_MARK] != GPROBE_CMD_APPLICATION) return false;
  if (cmd == TESMAR_MSG_CONTROL && module == 2) return true;
  if (cmd == TESMAR_MSG_GROUP_REQUEST && module == 4) return true;
  if (cmd == TESMAR_MSG_STATUS && module == 1) {
    const UINT8 group = msg[RX_DATA], reg = msg[RX_DATA + 1], value = msg[RX_DATA + 2];
    if (group == 4 && reg == WEBSERVER_STATUS) return true;
    if (group == 11 && reg == FACTORY_RESET_START && value == 0) return true;
  }
  return false;
}

// The same message with its checksum made to match (where its length byte
// leaves room for one), so that the dispatch behind the receiver's checks is
// reached from every input, not only from the rare one that matches.
void Seal(UINT8* msg) {
  if (msg[RX_LENGTH] <= DDCCI_LENGTH_FLAG) {
    msg[0] = GPROBE_ACK_SEED;
    return;
  }
  const int at = (msg[RX_LENGTH] & DDCCI_LENGTH_MASK) + 2;
  if (at < TESMAR_RX_MSG_LEN) msg[at] = static_cast<UINT8>(CheckSum(msg, at, GPROBE_ACK_SEED));
}

void Dispatch(const UINT8* msg) {
  ResetMivarStateRecord();
  ResetCalibrationInfo();
  ResetInstallCertificateInfo();
  ResetLutReceiveState();
  TesmarSleep = 0;
  ProcessTesmarMessage(msg);
  FuzzDrainQueue(MivarQueueId(MSG_QUEUE_MIVAR_APP));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRoot();
  CreateWebDB();
  CreateStatusDB();
  CreateColorSpaceParamDB();
  CreateDB = 0;
  gCommandLog = FuzzRoot().At("/var/log/commands.log");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  UINT8 msg[TESMAR_RX_MSG_LEN];
  in.Bytes(msg, sizeof msg);
  if (LeftOut(msg)) return 0;
  Dispatch(msg);  // as read: most inputs end at the checks
  Seal(msg);      // may land on the bytes LeftOut reads
  if (!LeftOut(msg)) Dispatch(msg);
  // The commands the dispatch would run are logged under the root, not run.
  truncate(gCommandLog.c_str(), 0);
  return 0;
}
