// The scaler command link: one I2C bus to the scaler (slave 0x37), gProbe
// commands carried in DDC/CI frames (or raw, for fast flash blocks), each
// answered by an 8-byte acknowledge. One lock, gmI2CMutex, serialises every use
// of the bus: a command exchange holds it from the write through the last
// acknowledge read; TesmarI2CRead/TesmarI2CWrite hold it for one transfer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "MIVArErrStatus.h"
#include "MIVArTypes.h"

// ---- Bus and addresses ------------------------------------------------------

#define TESMAR_I2C_DEVICE "/dev/i2c-1"
constexpr UINT8 MIVAR_I2C_ADDR_SCALER = 0x37;
constexpr UINT8 MIVAR_I2C_ADDR_MAC_EEPROM = 0x50;

// ---- DDC/CI frame and acknowledge -------------------------------------------

constexpr UINT8 DDCCI_SOURCE_ADDR = 0x51;  // frame byte 0
constexpr UINT8 DDCCI_LENGTH_FLAG = 0x80;  // frame byte 1: flag | (n + 3)
constexpr UINT8 DDCCI_LENGTH_MASK = 0x7F;
constexpr UINT8 DDCCI_VCP_PREFIX = 0xC2;   // frame byte 2, then 0x00 0x00
constexpr int DDCCI_FRAME_OVERHEAD = 6;    // framed length = n + 6
constexpr int DDCCI_HEADER_LEN = 5;        // command bytes start here
constexpr UINT8 GPROBE_FRAME_SEED = 0x6E;  // checksum seed of an outgoing frame
constexpr UINT8 GPROBE_ACK_SEED = 0x50;    // checksum seed of what the scaler sends
// The frame's length field is 7 bits wide and counts n + 3 bytes.
constexpr int GPROBE_MAX_FRAMED_CMD = DDCCI_LENGTH_MASK - 3;  // 124

constexpr int GPROBE_ACK_LEN = 8;
constexpr int GPROBE_ACK_STATUS = 6;    // acknowledge byte 6
constexpr int GPROBE_ACK_CHECKSUM = 7;  // acknowledge byte 7
constexpr UINT8 GPROBE_ACK_TAKEN = 0x0C;

// Acknowledge re-reads: after the fifth bad re-read the bus is reopened and the
// command sent once more; after that resend at most this many re-reads follow
// before the exchange gives up with -1 (the scaler is not answering sanely).
constexpr int GPROBE_REREADS_BEFORE_REOPEN = 5;
constexpr int GPROBE_MAX_REREADS_AFTER_RESEND = 5;

// ---- gProbe command codes and waits -----------------------------------------

constexpr UINT8 GPROBE_CMD_REGISTERWRITE = 0x07;
constexpr UINT8 GPROBE_CMD_DEBUGON = 0x09;
constexpr UINT8 GPROBE_CMD_DEBUGOFF = 0x0A;
constexpr UINT8 GPROBE_CMD_SETTESMARFASTFLASHWRITE = 0x10;
constexpr UINT8 GPROBE_CMD_APPSTESTPARAM = 0x11;
constexpr UINT8 GPROBE_CMD_APPSTEST = 0x12;
constexpr UINT8 GPROBE_CMD_FLASHERASE = 0x19;
constexpr UINT8 GPROBE_CMD_FLASHID = 0x1C;
constexpr UINT8 GPROBE_CMD_RESET = 0x20;
constexpr UINT8 GPROBE_CMD_RAMWRITE2 = 0x53;
constexpr UINT8 GPROBE_CMD_RUNCODE2 = 0x54;
constexpr UINT8 GPROBE_CMD_APPLICATION = 0xFF;  // application messages

constexpr UINT32 GPROBE_WAIT_DEFAULT_US = 30000;
constexpr UINT32 GPROBE_WAIT_APPSTEST_US = 300000;
constexpr UINT32 GPROBE_WAIT_FLASHERASE_US = 5030000;
constexpr UINT32 GPROBE_WAIT_FLASHID_US = 1030000;
constexpr UINT32 GPROBE_WAIT_FASTFLASHWRITE_US = 900000;
constexpr UINT32 GPROBE_ACK_PAUSE_US = 10000;    // pause after a non-application acknowledge
constexpr UINT32 GPROBE_REOPEN_PAUSE_US = 1000;  // between close and reopen

constexpr int GPROBE_RAMWRITE2_MAX_DATA = 256;
constexpr int GPROBE_FASTFLASH_BLOCK = 4096;
constexpr int GPROBE_FLASHID_ANSWER_LEN = 16;
constexpr int GPROBE_FLASHID_ECHO = 6;  // answer byte 6 echoes the code
constexpr int GPROBE_FLASHID_HI = 7;
constexpr int GPROBE_FLASHID_LO = 8;
constexpr int GPROBE_FLASHID_CHECKSUM = 9;  // 0x50 XOR bytes 0 to 8

// ---- gProbe command records -------------------------------------------------
// Wire images: each begins with Length (record size + 1) and the command code;
// multi-byte fields are stored big-endian byte by byte unless noted, so the
// record can be sent as it stands.

typedef struct {
  UINT8 Length;
  UINT8 Command;
  UINT8 RegAddr[2];
  UINT8 RegValue[2];
} MIVAR_PACKED REGISTERWRITE;
static_assert(sizeof(REGISTERWRITE) == 6);
static_assert(offsetof(REGISTERWRITE, RegAddr) == 2 && offsetof(REGISTERWRITE, RegValue) == 4);

typedef struct {
  UINT8 Length;
  UINT8 Command;
} MIVAR_PACKED DEBUGON;
static_assert(sizeof(DEBUGON) == 2);

typedef struct {
  UINT8 Length;
  UINT8 Command;
} MIVAR_PACKED DEBUGOFF;
static_assert(sizeof(DEBUGOFF) == 2);

typedef struct {
  UINT8 Length;
  UINT8 Command;
} MIVAR_PACKED SETTESMARFASTFLASHWRITE;
static_assert(sizeof(SETTESMARFASTFLASHWRITE) == 2);

typedef struct {
  UINT8 Length;
  UINT8 Command;
  UINT8 Index;
  UINT8 Value[4];  // little-endian
} MIVAR_PACKED APPSTESTPARAM;
static_assert(sizeof(APPSTESTPARAM) == 7);
static_assert(offsetof(APPSTESTPARAM, Index) == 2 && offsetof(APPSTESTPARAM, Value) == 3);

typedef struct {
  UINT8 Length;
  UINT8 Command;
  UINT8 TestNo;
} MIVAR_PACKED APPSTEST;
static_assert(sizeof(APPSTEST) == 3);

typedef struct {
  UINT8 Length;
  UINT8 Command;
  UINT8 Sector[2];
} MIVAR_PACKED FLASHERASE;
static_assert(sizeof(FLASHERASE) == 4);

typedef struct {
  UINT8 Length;
  UINT8 Command;
  UINT8 Reserved1[3];  // FF 00 00
  UINT8 Reserved2[3];  // 20 00 00
} MIVAR_PACKED FLASHID;
static_assert(sizeof(FLASHID) == 8);
static_assert(offsetof(FLASHID, Reserved1) == 2 && offsetof(FLASHID, Reserved2) == 5);

typedef struct {
  UINT8 Length;
  UINT8 Command;
  UINT8 Code;
} MIVAR_PACKED RESET;
static_assert(sizeof(RESET) == 3);

typedef struct {
  UINT8 Length;
  UINT8 Command;
  UINT8 DestAddr[4];
  UINT8 MsgBuff[GPROBE_RAMWRITE2_MAX_DATA];
} MIVAR_PACKED RAMWRITE2;
static_assert(offsetof(RAMWRITE2, DestAddr) == 2 && offsetof(RAMWRITE2, MsgBuff) == 6);
static_assert(sizeof(RAMWRITE2) == 6 + GPROBE_RAMWRITE2_MAX_DATA);

typedef struct {
  UINT8 Length;
  UINT8 Command;
  UINT8 Addr[4];
} MIVAR_PACKED RUNCODE2;
static_assert(sizeof(RUNCODE2) == 6);

// Sent raw. The CRC follows the data directly (at MsgBuff + length), which is
// the CRC16 field itself for the whole 4096-byte blocks the flash procedure uses.
typedef struct {
  UINT8 Address[4];
  UINT8 MessageLength[4];
  UINT8 MsgBuff[GPROBE_FASTFLASH_BLOCK];
  UINT8 CRC16[4];  // 00 00 and the CRC-16 of the data, big-endian
} MIVAR_PACKED FASTFLASHWRITE;
static_assert(offsetof(FASTFLASHWRITE, MessageLength) == 4 && offsetof(FASTFLASHWRITE, MsgBuff) == 8);
static_assert(offsetof(FASTFLASHWRITE, CRC16) == 8 + GPROBE_FASTFLASH_BLOCK);
static_assert(sizeof(FASTFLASHWRITE) == 12 + GPROBE_FASTFLASH_BLOCK);

// ---- Link state --------------------------------------------------------------

// Descriptor of the bus, -1 when closed. Changed only under gmI2CMutex.
extern int TesmarCommFd;
// The link lock. A static object: it exists before the first and after the last
// use of the link, so opening, closing and reopening never create or destroy it.
extern std::mutex gmI2CMutex;

// ---- Frame, checksum, exchange -----------------------------------------------

// Frames n command bytes into buffer (room for n + 6). Returns n + 6, or -1 when
// n does not fit the 7-bit length field (n > GPROBE_MAX_FRAMED_CMD) or n < 0.
int FrameGprobeCommand(const UINT8* command, int n, UINT8* buffer, UINT8 seed);
// seed XOR every byte.
UINT8 CheckSum(const UINT8* buffer, int length, UINT8 seed);

// 0 acknowledged; -1 write/read failure, framed refusal, command too long, or
// the acknowledge never read sanely; -2 (ERR_NACK) refusal of a raw command.
int GprobeCmd(const UINT8* command, int n, UINT32 waitUs);
int GprobeCmdFast(const UINT8* command, int n, UINT32 waitUs);
int GprobeCmdInternal(const UINT8* command, int n, UINT32 waitUs, bool fast);

// CRC-16, polynomial 0x1021, initial value 0x1021, MSB first.
UINT16 CalculateCrc16(const UINT8* buffer, int length);

// ---- Senders -----------------------------------------------------------------

int GprobeRegisterWrite(UINT16 regAddr, UINT16 regValue);
int GprobeDebugOn(void);
int GprobeDebugOff(void);
int GprobeSetTesmarFastFlashWrite(void);
int GprobeAppsTestParam(UINT8 index, UINT32 value);
int GprobeAppsTest(UINT8 testNo);
int GprobeFlashErase(UINT16 sector);
// 0 with *id set; -1 on a transfer, checksum or echo failure.
int GprobeFlashID(UINT16* id);
int GprobeReset(UINT8 code);
// -1 without sending when len exceeds GPROBE_RAMWRITE2_MAX_DATA or the frame's
// length field (at most GPROBE_MAX_FRAMED_CMD - 6 data bytes go in one frame).
int GprobeRamWrite2(UINT32 destAddr, const UINT8* data, int len);
int GprobeRunCode2(UINT32 addr);
// -1 without sending when length exceeds GPROBE_FASTFLASH_BLOCK (4096).
int GprobeFastFlashWrite(UINT32 address, UINT32 length, const UINT8* data);
