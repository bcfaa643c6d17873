// The scaler receiver: the thread that waits for the scaler's interrupt line,
// reads one 60-byte message per edge and dispatches it by message id; the sysfs
// GPIO functions, the ready line, the LED blink, the self-test job and the
// factory-reset wait.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "MIVArEngineRecords.h"
#include "MIVArEngineState.h"
#include "MIVArFlash.h"
#include "MIVArTypes.h"
#include "TesmarConfig.h"

constexpr int TESMAR_RX_MSG_LEN = 60;
// Room for the largest LUT packet record handed to the download.
constexpr int LUT_DOWNLOAD_PACKET_MAX = 128;
constexpr int TESMAR_RX_POLL_MS = 3000;

// GPIO lines.
constexpr int GPIO_TESMAR_INTERRUPT = 4;
constexpr int GPIO_TESMAR_READY = 5;
constexpr int GPIO_LED = 7;

// The pad-control word cleared before the interrupt line is armed.
constexpr off_t TESMAR_PAD_PAGE = 0xE0700000;
constexpr size_t TESMAR_PAD_PAGE_SIZE = 4096;
constexpr size_t TESMAR_PAD_WORD_OFFSET = 0x668;
constexpr UINT32 TESMAR_PAD_BIT = 1u << 14;

// Incoming message offsets.
constexpr int RX_LENGTH = 1;
constexpr int RX_APP_MARK = 6;  // 0xFF for an application message
constexpr int RX_CMD_ID = 7;
constexpr int RX_MODULE = 8;
constexpr int RX_DATA = 9;

extern int GpioFdTesmarToggle;
extern int MivarStartUp;
// Shared with the waiting threads.
extern std::atomic<int> ProcessingTesmarCmd;
extern std::atomic<int> TesmarStatus;
extern int TesmarSleep;
extern UINT8 FactoryID[MIVAR_FACTORY_ID_LEN];
// Written by the receiver under gmTesmarResponseCondLock; read under it.
extern FTPDetails sFTPDetails;
extern UINT8 CalibUserResponse;

// The LUT-download hand-shake between the receiver and the download job.
extern std::mutex gmLUTDownloadCondLock;
extern std::condition_variable CallbkConditionLUTDownload;

// Arms the interrupt line (pad word, export, input, rising edge, open). 0 or
// the failing step's code.
int TesmarRxCommInit(void);
// The receiver thread's body; returns when stop is requested.
void pTesmarRxrHandler(std::stop_token stop);
// Reads one message and dispatches it. 0, ERROR_I2C_READ or ERROR_INVALID_PARAM.
int ProcessTesmarCmd(void);
// Dispatches a message already read (60 bytes).
int ProcessTesmarMessage(const UINT8* msg);

int ProcessFirmwareModule(const UINT8* msg, UINT8 module);
int ProcessCalibrationModule(const UINT8* msg, UINT8 module);
int ProcessCalibrationOSDs(const UINT8* msg, UINT8 module);
int ProcessCustomCommands(const UINT8* msg, UINT8 module);
int ProcessTesmarStatusCommands(const UINT8* msg, UINT8 module);
int ProcessControlCommands(const UINT8* msg, UINT8 module);
int ProcessMivarConfigurationRequest(const UINT8* msg, UINT8 module);
int ProcessMivarSelfTestRequest(const UINT8* msg, UINT8 module);
int ProcessServiceModeCommands(const UINT8* msg, UINT8 module);

// Raises the ready line to the scaler.
int SignalGPIOtoTesmar(void);

int GpioExport(int line);
int GpioUnexport(int line);
int GpioSetDirection(int line, int out);
int GpioSetValue(int line, int value);
int GpioGetValue(int line, int* value);
int GpioSetEdge(int line, const char* edge);
int GpioFdOpen(int line);
int GpioFdClose(int fd);

// Thread bodies.
void BlinkLED(std::stop_token stop);
void DoMivarSelfTest(void);
// The same for the engine, which claimed the state for it: the claim is given
// back however the self-test ends.
void DoMivarSelfTest(MivarStateClaim Claim);
void ProcessFactoryReset(void);
// Suspends to RAM.
int MIVArSleep(void);

// A LUT packet of a download (the download job's receive side). 0 or -1.
int LUTDownload(const UINT8* Packet);
