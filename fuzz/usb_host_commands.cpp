// Host-link commands from the PC calibration tool over the USB device link:
// one received buffer through the command dispatch (settings requests, LUT
// data and BrevikCal data, test patterns, remote profile details), under a
// simulated root with its databases. No PC is attached (the replies' writes
// fail), no engine answers (each wait ends on the scaled clock) and the
// engine's inbox and the link's reply queue are emptied after each input.
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "FuzzRoot.h"
#include "MIVArCalibration.h"
#include "MIVArColorSpaceDB.h"
#include "MIVArDBHandler.h"
#include "MIVArEngineRecords.h"
#include "MIVArUSBDetect.h"
#include "MIVArUsbHostHandler.h"
#include "daemon/base/MIVArMsgQueueHandler.h"

namespace {
std::string gCommandLog;
}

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
  if (size > HOST_RECEIVE_BUFFER) return 0;
  static std::vector<uint8_t> buf(HOST_RECEIVE_BUFFER);
  FuzzInput in(data, size);
  in.Bytes(buf.data(), buf.size());
  ResetMivarStateRecord();
  ResetCalibrationInfo();
  ResetInstallCertificateInfo();
  ProcessUsbHostCommunication(buf.data());
  ResetMivarStateRecord();
  for (int q = MSG_QUEUE_MIVAR_APP; q <= MSG_QUEUE_WSMAN; ++q) FuzzDrainQueue(MivarQueueId(q));
  truncate(gCommandLog.c_str(), 0);
  return 0;
}
