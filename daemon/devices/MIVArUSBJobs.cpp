// The job threads the engine starts for a firmware update and a calibration:
// each holds the one job slot (taken without waiting; for a firmware update by
// the engine thread together with the engine state, before it answers), runs
// its body and reports the result on the OSD. A firmware job is stopped, never cancelled: its body
// stops at its waits when asked, and the thread then only gives back its slot.
#include "MIVArEngineState.h"
#include "MIVArRegisterModel.h"
#include "MIVArUSBJobs.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "MIVArCalibration.h"
#include "MIVArCalibrationFlows.h"
#include "MIVArDBHandler.h"
#include "MIVArDebug.h"
#include "MIVArEngineRecords.h"
#include "MIVArErrStatus.h"
#include "MIVArFirmwareJob.h"
#include "MIVArFlash.h"
#include "MIVArUSBDetect.h"
#include "MIVArWorkFolders.h"
#include "TesmarAppMsg.h"
#include "platform/clock.h"

namespace {

// The firmware job's stop request, renewed by each job that takes the slot.
std::mutex gFirmwareStopLock;
std::condition_variable gFirmwareStopCv;
bool gFirmwareStop = false;
// The running firmware job's claim of the engine state.
std::atomic<MivarStateClaim> gFirmwareClaim{0};

}  // namespace

void ResetFirmwareJobStop(void) {
  std::lock_guard<std::mutex> lock(gFirmwareStopLock);
  gFirmwareStop = false;
}

void CancelFirmwareHandler(void) {
  std::lock_guard<std::mutex> lock(gFirmwareStopLock);
  gFirmwareStop = true;
  gFirmwareStopCv.notify_all();
}

bool FirmwareJobStopRequested(void) {
  std::lock_guard<std::mutex> lock(gFirmwareStopLock);
  return gFirmwareStop;
}

bool FirmwareJobWait(std::chrono::microseconds d) {
  std::unique_lock<std::mutex> lock(gFirmwareStopLock);
  return platform::WaitFor(gFirmwareStopCv, lock, d, [] { return gFirmwareStop; });
}

int FirmwareUpgrade(ProcessData data) {
  UINT8 err = 0;
  return FlashFirmware(&data, &err);
}

namespace {

// The firmware job's thread once its slot (ticket) and state are taken.
int RunFirmwareJob(ProcessData data, uint64_t ticket) {
  MIVArDebugPrint(1, 1);
  const int result = FirmwareUpgrade(data);
  const bool cancelled = FirmwareJobCancelled();
  if (FirmwareJobStopRequested() && !cancelled) {
    // Stopped by a removal or by the end of the update: whoever stopped it
    // has done the rest. But the job may have gone on writing (a copy, an
    // unpacking) after a removal emptied its folders: they are emptied again
    // now, after its last write, unless the update was handed over (the
    // flasher reads the package folder).
    if (!FirmwareJobHandedOver()) ClearFirmwareFolders();
    MIVAR_ERR("firmware job ended (stopped): %d\n", result);
    gmMivarLock.Give(ticket);
    return 0;
  }
  if (data.Cmd == FWU_USB) {
    SetUsbStatus(-1, 0);
    ReleaseJobStick();
  }
  ClearTemporaryFolder();
  // A status row naming the failure (7, 8) stays for the web application.
  const int row = FirmwareStatusRow();
  const bool failureRow = row == FWU_SIGNATURE_ERROR || row == FWU_ERROR;
  if (cancelled) {
    GprobeShowTesmarOSD(OSD_MODULE_FIRMWARE, FWU_OSD_CANCELLED, nullptr);
    SetEngineFirmwareUpgradeStatus(FWU_READY);
    CommitDatabase();
    UpdateStatusDB(FWU_STATUS, FWU_READY);
  } else if (result == -1) {
    SetEngineFirmwareUpgradeStatus(FWU_READY);
    CommitDatabase();
    // A failure must not read as "still validating" or as a completed step.
    if (!failureRow) UpdateStatusDB(FWU_STATUS, FWU_ERROR);
    if (GprobeShowTesmarOSD(OSD_MODULE_FIRMWARE, FWU_OSD_FAILED, nullptr) != 0)
      MIVAR_ERR("Failed to send OSD Message FW7 : %s \n", "FirmwareHandler");
  } else if (result == IGNORE) {
    if (EngineFirmwareUpgradeStatus() != FWU_VALIDATION_INPROGRESS)
      GprobeShowTesmarOSD(OSD_MODULE_FIRMWARE, FWU_OSD_CANCELLED, nullptr);
    SetEngineFirmwareUpgradeStatus(FWU_READY);
    CommitDatabase();
    if (!failureRow) UpdateStatusDB(FWU_STATUS, 0);
  }
  ReleaseState(gFirmwareClaim.exchange(0));
  MIVAR_ERR("firmware job ended: %d\n", result);
  gmMivarLock.Give(ticket);
  SetUsbStatus(-1, 0);
  return 0;
}

// Takes the job slot and claims the engine state for a firmware job. False
// (nothing taken) when either is held. The state is taken only from idle, so
// a set request or a notification that holds it keeps it.
bool TakeFirmwareJob(const ProcessData& data, uint64_t* ticket) {
  MivarStateClaim claim = 0;
  if (!TakeJobSlotAndState(static_cast<uint32_t>(data.Cmd), "FirmwareHandler", ticket, &claim)) return false;
  gFirmwareClaim = claim;
  ResetFirmwareJobStop();
  ResetFirmwareJob();
  sMivarState.Source = static_cast<uint32_t>(data.Source);
  UpdateStatusDB(MIVAR_STATE, data.Cmd);
  return true;
}

}  // namespace

int FirmwareHandler(ProcessData data) {
  MIVArDebugPrint(1, 1);
  uint64_t ticket = 0;
  if (!TakeFirmwareJob(data, &ticket)) return 0;
  return RunFirmwareJob(data, ticket);
}

bool StartFirmwareJob(ProcessData data) {
  uint64_t ticket = 0;
  if (!TakeFirmwareJob(data, &ticket)) return false;
  try {
    std::thread(RunFirmwareJob, data, ticket).detach();
  } catch (...) {
    MIVAR_ERR("Thread Creation Failed : %s\n", "FirmwareHandler");
    ReleaseState(gFirmwareClaim.exchange(0));
    gmMivarLock.Give(ticket);
    return false;
  }
  return true;
}

int StartCalibration(ProcessData data) { return ProcessCalibration(data) == -1 ? -1 : 0; }

namespace {

// Takes the job slot and claims the engine state for a calibration job. False
// (nothing taken) when either is held.
bool TakeCalibrationJob(const ProcessData& data, uint64_t* ticket, MivarStateClaim* claim) {
  if (!TakeJobSlotAndState(static_cast<uint32_t>(data.Cmd), "CalibrationHandler", ticket, claim)) return false;
  // The job kind the web application or the device link puts in entry 0.
  sMivarState.Type = data.Arg.sWebCmd.sRegdetails[0].Register;
  sMivarState.Source = static_cast<uint32_t>(data.Source);
  UpdateStatusDB(MIVAR_STATE, data.Cmd);
  // A LUT job of the device link counts as a BrevikCal job; raised only once
  // the job is the one running, so a refused request leaves nothing behind.
  if (data.Source == USB_HOST) sCalibrationInfo.BrevikCalFound = 1;
  return true;
}

int RunCalibrationJob(ProcessData data, uint64_t ticket, MivarStateClaim claim) {
  if (StartCalibration(data) == -1) GprobeShowTesmarOSD(OSD_MODULE_CALIBRATION, CALIB_OSD_JOB_FAILED, nullptr);

  SetUsbStatus(-1, 0);
  // Only a stick's own bus becomes the inactive one: the request's bus field
  // is an instrument's bus or, for the web and the device link, other bytes.
  ReleaseJobStick();
  sCalibrationInfo.BrevikCalFound = 0;
  SetCalibrationState(CALIB_READY, true);
  ClearTemporaryFolder();
  ReleaseState(claim);
  gmMivarLock.Give(ticket);
  return 0;
}

}  // namespace

int CalibrationHandler(ProcessData data) {
  uint64_t ticket = 0;
  MivarStateClaim claim = 0;
  if (!TakeCalibrationJob(data, &ticket, &claim)) return 0;
  return RunCalibrationJob(data, ticket, claim);
}

bool StartCalibrationJob(ProcessData data) {
  uint64_t ticket = 0;
  MivarStateClaim claim = 0;
  if (!TakeCalibrationJob(data, &ticket, &claim)) return false;
  try {
    std::thread(RunCalibrationJob, data, ticket, claim).detach();
  } catch (...) {
    MIVAR_ERR("Thread Creation Failed : %s\n", "CalibrationHandler");
    sCalibrationInfo.BrevikCalFound = 0;
    ReleaseState(claim);
    gmMivarLock.Give(ticket);
    return false;
  }
  return true;
}
