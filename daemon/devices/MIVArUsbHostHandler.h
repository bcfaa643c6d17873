// The host-link protocol of the PC calibration tool on the USB device link:
// one command per OUT transfer, named by its first byte, one reply on the IN
// endpoint. Settings requests go to the engine as requests of USB_HOST and
// take its reply from queue 2; the LUT, BrevikCal, test-pattern and asset-text
// commands are served here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "MIVArBrevikCal.h"
#include "MIVArEngineRecords.h"
#include "MIVArRegisterModel.h"
#include "MIVArTypes.h"

// ---- Records on the link (packed, little-endian) ----

typedef struct __StatusData {
  uint8_t Cmd;
  uint8_t Status;
} MIVAR_PACKED StatusData;
static_assert(sizeof(StatusData) == 2);

constexpr int HOST_LUT_PACKET_VALUES = 256;

typedef struct __LutDownloadData {
  uint8_t Cmd;
  uint8_t Status;
  uint8_t Header;
  uint16_t RawLut[HOST_LUT_PACKET_VALUES];
} MIVAR_PACKED LutDownloadData;
static_assert(sizeof(LutDownloadData) == 515);
static_assert(offsetof(LutDownloadData, RawLut) == 3);

typedef struct __LutMatrixData {
  uint8_t Cmd;
  uint8_t Status;
  uint8_t Header;
  int16_t Matrix[3][3];
} MIVAR_PACKED LutMatrixData;
static_assert(sizeof(LutMatrixData) == 21);

constexpr size_t REMOTE_PROFILE_STRING_LEN = 100;

typedef struct __RemoteProfileData {
  uint8_t Cmd;
  uint8_t Status;
  uint8_t RegisterId;  // 0 asset tag, 1 deployment date, 2 deployment location, 3 display name
  char String[REMOTE_PROFILE_STRING_LEN];
} MIVAR_PACKED RemoteProfileData;
static_assert(sizeof(RemoteProfileData) == 103);

typedef struct __BrevikcalDetails {
  uint8_t Cmd;
  uint8_t Status;
  BrevikCalXmlData sBrevikCalXmlData;
} MIVAR_PACKED BrevikcalDetails;
static_assert(sizeof(BrevikcalDetails) == 1143);

// ---- Limits ----

constexpr size_t HOST_SETTINGS_REPLY_LEN = 35;
constexpr size_t HOST_TEXT_VALUE_LEN = 25;
constexpr size_t HOST_REPLY_BUFFER = 128;
constexpr size_t HOST_RECEIVE_BUFFER = 7168;
constexpr size_t HOST_BUSY_SETTINGS_LEN = 40;
constexpr uint8_t HOST_STATUS_DONE = 0;
constexpr uint8_t HOST_STATUS_FAILED = 0xFF;
// The highest register id the register model knows; a request naming a
// higher one is refused.
constexpr uint8_t HOST_LAST_REGISTER = TEST_PATTERN_STATUS;
constexpr uint8_t HOST_LAST_PROFILE_TEXT = 3;
// Bounds of the waits for the engine's reply on queue 2: a settings request
// (the engine gives up on the scaler within about 16 s) and a remote LUT job
// (an upload or download with the scaler's confirmations). At the bound the
// command is answered as failed; a late reply is discarded before the next
// request is posted.
constexpr int HOST_SETTINGS_REPLY_WAIT_S = 60;
// A remote LUT job's reply is awaited while the job holds the engine (its own
// bounds end it); this bounds only a job that never ends.
constexpr int HOST_JOB_REPLY_WAIT_S = 900;
// Bound of the test-pattern answers.
constexpr int HOST_PATTERN_ANSWER_WAIT_S = 7;
constexpr uint8_t HOST_OSD_LUT_DOWNLOADED = 36;

// ---- Operations ----

// The command thread: one command a second until stopped.
void USBCommHandler(void);
// One read of the OUT endpoint into buf (HOST_RECEIVE_BUFFER bytes).
ssize_t ReadFromUsbHost(uint8_t* buf);
// One write of a reply on the IN endpoint. 0 or -1.
int WriteToUsbHost(const void* data, size_t length);
// Dispatches one received command (buf holds HOST_RECEIVE_BUFFER bytes).
void ProcessUsbHostCommunication(const uint8_t* buf);

int PerformMonitorSettingOperations(const uint8_t* buf);
int SendResponseDatatoUSBHost(const MivarMessage& r);
// A setting's text as the thousandths a type-3 entry carries in its 16-bit
// value, truncated toward zero. False (the entry is refused) for a text that
// is no number, or whose thousandths do not fit the field.
bool HostThousandths(const char* text, int16_t* value);
// Builds the remote-management reply into out (35 bytes).
int UpdateRemoteConfigDetails(const MivarMessage& r, uint8_t* out);
int GetLutDatafromUsbHost(const uint8_t* buf);
int UpdateBrevikCalData(const uint8_t* buf);
int PerformLutUploadforUsbHost(void);
int SendCalibrationModeUsbHost(void);
int PeformLUTDownloadforUsbHost(void);
int SendRawLUTtoUsbHost(const uint8_t* buf);
int GetBrevikcalDetails(void);
int ShowTestPatternforUserMode(const uint8_t* buf);
int SetTestPatternStatus(const uint8_t* buf);
int ShowTestPatternforServiceMode(const uint8_t* buf);
int UpdateRemoteProfileDetails(const uint8_t* buf);
