// Queue records from the web application, WS-Management and the USB device
// link, as the engine receives them: the bytes of a queue message decoded
// into the record and handled, with the engine free or busy, under a
// simulated root with its databases. The bus to the scaler is closed (a set
// or get request runs its resends and gives up on the scaled clock); every
// reply queue is emptied after each input.
//
// Left out, as they end or outlive the process rather than parse: reboot and
// factory reset, and the set requests that power the monitor off (the machine
// goes down), the scaler's flashing, and the commands that start a job thread
// (calibration, a stick's or a remote firmware update, the self-test).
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
#include "MIVArEngine.h"
#include "MIVArFirmwareJob.h"
#include "MIVArRegisterModel.h"
#include "MIVArUSBDetect.h"
#include "daemon/base/MIVArMsgQueueHandler.h"

namespace {

std::string gCommandLog;

bool LeftOut(const MivarMessage& m, bool busy) {
  switch (m.Data.Cmd) {
    case SYSTEM_REBOOT:
    case PROCESS_FACTORY_RESET:
    case PERFORM_FIRMWARE_UPDATE: return true;
    case PROCESS_CALIBRATION:
    case PERFORM_MIVAR_SELFTEST: return !busy;
    case PROCESS_FWU:
      // A stick's update, and a remote start on a free engine, run the job.
      return m.Data.Source == USB || (!busy && m.Data.Arg.sWebCmd.sRegdetails[0].Register == FWU_REMOTE_START);
    case PROCESS_SET_REQUEST: {
      const WebCmd& w = m.Data.Arg.sWebCmd;
      const UINT8 reg = w.sRegdetails[0].Register;
      return !busy && w.Count <= MIVAR_MAX_REGISTERS &&
             (reg == FACTORY_RESET_START || reg == MANAGEMENT_INTERNAL_PROCESSOR);
    }
    default: return false;
  }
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
  const bool busy = (in.Byte() & 1) != 0;
  MivarQueueMessage queued;
  queued.mtype = 1;
  in.Bytes(queued.text, sizeof queued.text);
  MivarMessage msg;
  DecodeMivarMessage(queued, &msg);
  if (LeftOut(msg, busy)) return 0;
  ResetMivarStateRecord();
  ResetCalibrationInfo();
  ResetInstallCertificateInfo();
  if (busy) {
    sMivarState.State = CALIB_COLORIMETER;
    sMivarState.Source = USB_HOST;
  }
  ProcessMivarEngineMessage(&msg);
  ResetMivarStateRecord();
  for (int q = MSG_QUEUE_MIVAR_APP; q <= MSG_QUEUE_WSMAN; ++q) FuzzDrainQueue(MivarQueueId(q));
  truncate(gCommandLog.c_str(), 0);
  return 0;
}
