// The calibration job: which job a calibration request runs (factory,
// standard, a BrevikCal file's job, a LUT upload or download from the web or
// the USB device link), the user's confirmation dialogue on the scaler's OSD,
// the procedure's run with its success and failure OSDs and the offer of a
// retry, the calibration state in the engine record and the calibration
// reply to the requester.
#pragma once

#include "MIVArBrevikCal.h"
#include "MIVArEngineRecords.h"
#include "MIVArTypes.h"

// The kinds DoCalibration and CalibrateDisplay take (the OSD of the prompt is
// the same number).
enum {
  CALIBRATION_KIND_FACTORY = 0,
  CALIBRATION_KIND_BREVIK = 1,
  CALIBRATION_KIND_STANDARD = 2,
  CALIBRATION_KIND_EXTERNAL = 3,
};

// The job kinds the web application and the USB device link put in entry 0
// of a calibration request (sMivarState.Type).
constexpr uint32_t CALIB_REQUEST_LUT_UPLOAD = 11;
constexpr uint32_t CALIB_REQUEST_LUT_DOWNLOAD = 13;

// Settings that steer the job: calibration enabled (group 5), the warm-up
// reminder (group 6).
constexpr int CALIBRATION_ENABLED_GROUP = 5;
constexpr int WARMUP_REMINDER_GROUP = 6;

// The scaler's answer status that ends a dialogue at its warm-up check.
constexpr UINT8 WARM_UP_REFUSED_STATUS = 4;
// The settle pause after OSD 21, before the procedure starts.
constexpr int CALIB_START_PAUSE_MS = 200;
// The user's confirmation wait has no time limit; it looks this often whether
// the instrument it needs is still there (a removal that woke no one).
constexpr int CALIB_CONFIRMATION_POLL_MS = 500;

// The calibration job (the job thread's body). 0, IGNORE, DELTA_ERROR or -1
// (a LUT download failed: the job thread shows OSD 18).
int ProcessCalibration(ProcessData data);
// A BrevikCal file's job, or a LUT job of the web or the USB device link.
int ProcessBrevikXML(BREVIK_CALIBRATION_TYPE Type);
// The confirmation dialogue around one calibration kind: IGNORE when the user
// declined or the job gave up, else the last run's result.
int DoCalibration(int CalibrationType);
// Runs the procedure the user chose once and reports it: 0, RETRY_PROCESS,
// IGNORE or DELTA_ERROR.
int CalibrateDisplay(int CalibrationType);
// 1 when calibration is enabled (register 77 of group 5 reads 1), else 0; the
// value is copied into sOstrelConfiguration.CalibrationSupport.
int IsCalibrationEnabled(void);
// The scaler's warm-up check (when the reminder is on). 0 or -1.
int CheckForWarmUpTime(void);
// Asks for an instrument (OSD 19) and waits up to 40 s for the answer. 0 or -1.
int WaitForConnectingColorimeter(void);

// The calibration reply: Type 1, Cmd 5, Status in entry 0, to the job's
// requester.
void SendCalibrationReply(UINT8 Status);
// Writes the calibration state (and the engine record to flash when commit).
void SetCalibrationState(int State, bool commit);

// The procedures the job runs, each reached through a hook that defaults to
// the named procedure, so the flows can be driven with scripted results.
typedef int (*CalibrationProcedureFn)(void);
extern CalibrationProcedureFn gPerformFactoryCalibration;
extern CalibrationProcedureFn gPerformBrevikCalibration;
extern CalibrationProcedureFn gPerformStandardCalibration;
extern CalibrationProcedureFn gPerformThirdPartyCalibration;
// Sees every calibration state the job writes (nullptr: none).
typedef void (*CalibrationStateObserverFn)(int State);
extern CalibrationStateObserverFn gCalibrationStateObserver;
void ResetCalibrationFlowHooks(void);
