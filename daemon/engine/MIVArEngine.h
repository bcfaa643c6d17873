// The engine's start-up steps, its message loop and the set road.
#pragma once

#include "MIVArEngineRecords.h"
#include "MIVArTypes.h"

// The management processor's self-test results and the MAC check, relayed to
// the scaler as the 6-byte argument of (13, 0).
typedef struct __MivarSelfTestAndMAC {
  UINT8 TestStatus;
  UINT8 DDRResult;
  UINT8 NANDResult;
  UINT8 EthernetResult;
  UINT8 USBResult;
  UINT8 MACResult;  // 1 passed, 2 failed
} MIVAR_PACKED MivarSelfTestAndMAC;
static_assert(sizeof(MivarSelfTestAndMAC) == 6);

extern MivarSelfTestAndMAC sMivarSelfTestAndMAC;
extern UINT8 u8ErrStatus;

// Waits: a group report or register answer, the bank query.
constexpr int MIVAR_SET_ANSWER_WAIT_S = 5;
constexpr int MIVAR_GET_ANSWER_WAIT_S = 3;
constexpr int MIVAR_BANK_ANSWER_WAIT_S = 5;
// A set request whose wait fails is sent again at most this many times; a get
// request whose group is not answered is asked again at most this many times.
// Then the requester gets status 2 (no answer) and the engine is idle again.
constexpr int MIVAR_SET_RESEND_MAX = 3;
constexpr int MIVAR_GET_RESEND_MAX = 5;
// A get of a group above this one is refused (MIVAR_STATUS_REFUSED:
// MIVArEngineRecords.h).
constexpr UINT8 MIVAR_LAST_GROUP = 15;
// Rounds of the wake message (1 s apart) after an interrupted update.
constexpr int MIVAR_WAKE_ROUNDS = 30;
// After an interrupted update, how long the start-up waits for the scaler's
// status before showing the failure anyway.
constexpr int MIVAR_TESMAR_STATUS_WAIT_MS = 10000;

// The maker's MAC address prefix checked in the MAC EEPROM.
constexpr UINT8 MIVAR_MAC_PREFIX[4] = {0x00, 0x1B, 0x7A, 0x30};

int MivarEngineInitialize(void);
int GetMACValidity(void);
int ReadMivarConfiguration(void);
int SpawnThreads(void);
int InitiateTesmarRxrHandler(void);
int GetTesmarBankVersion(void);
int ValidateLastProcessStatus(void);
int ValidateLastFWUStatus(void);
int ValidateLastCalibrationStatus(void);
int ReadMivarSelfTestResult(void);

int ProcessMivarEngineMessage(MivarMessage* msg);
int SendSetRequestToTesmar(WebCmd* req);
int ProcessRegisterResponseCommand(WebCmd* req);
int SetMIVArConfiguration(int entry, WebCmd* req);
int UpdateQuickActionDetails(WebCmd* req);
// 0 when the firmware-update rights allow an update from this source, -1 otherwise.
int CheckFirmwareUpdateStatus(int source);

// Stops the LED blink thread of a firmware update if it runs.
void StopLEDBlink(void);

// The job thread bodies the engine starts are declared beside their modules:
// FirmwareHandler and CalibrationHandler in MIVArUSBJobs.h,
// InstallCertificateHandler in MIVArCertificates.h, the USB detection thread
// MIVArUSBDetect in MIVArUSBDetect.h, InitUsbHost in MIVArUsbGadget.h.

// Finishes a validated firmware update (engine thread). 0.
int UpdateOstrelFW(void);
