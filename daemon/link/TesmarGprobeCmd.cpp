// gProbe commands to the scaler: the DDC/CI frame and its checksum, the command
// exchange with its acknowledge check, re-reads, reopen and resend, the CRC-16
// of flash blocks, and one sender per command record.
#include "TesmarGprobeCmd.h"

#include <cstring>
#include <mutex>

#include "MIVArByteOrder.h"
#include "MIVArDebug.h"
#include "TesmarLinkInternal.h"
#include "platform/clock.h"

namespace {

// The largest raw command: one fast flash block with its header and CRC.
constexpr int kMaxRawCommand = static_cast<int>(sizeof(FASTFLASHWRITE));

// Stores the high byte first, so 0x1234 becomes 12 34 whatever the host's byte order. The record
// fields are byte arrays, so no alignment is needed either.
void PutBe16(UINT8* p, UINT16 v) {
  p[0] = static_cast<UINT8>(v >> 8);
  p[1] = static_cast<UINT8>(v);
}

void PutBe32(UINT8* p, UINT32 v) {
  p[0] = static_cast<UINT8>(v >> 24);
  p[1] = static_cast<UINT8>(v >> 16);
  p[2] = static_cast<UINT8>(v >> 8);
  p[3] = static_cast<UINT8>(v);
}

void PrintAck(const UINT8* ack) {
  for (int i = 0; i < GPROBE_ACK_LEN; ++i) MIVAR_PROG("%x, ", ack[i]);
  MIVAR_PROG("\n");
}

// Application messages and RESET are taken on byte 6 alone: the scaler may
// answer them before its acknowledge checksum is valid.
bool AckReadable(const UINT8* ack, UINT8 code) {
  if (code == GPROBE_CMD_APPLICATION || code == GPROBE_CMD_RESET) return true;
  // The seed 0x50 also rejects a buffer of eight zero bytes: the sum is then 0x50, while byte 7
  // holds 0.
  return CheckSum(ack, GPROBE_ACK_CHECKSUM, GPROBE_ACK_SEED) == ack[GPROBE_ACK_CHECKSUM];
}

// Writes the command to the scaler in one transfer: framed with its length
// and checksum, or raw when fast.
int SendCommandUnlocked(const UINT8* command, int n, bool fast) {
  if (fast) return TesmarBusWriteUnlocked(command, n) ? SUCCESS : FAILURE;
  // Sized for the longest framed command, 124 + 6 = 130 bytes; FrameGprobeCommand refuses a larger
  // n before it writes here.
  UINT8 frame[GPROBE_MAX_FRAMED_CMD + DDCCI_FRAME_OVERHEAD];
  int len = FrameGprobeCommand(command, n, frame, GPROBE_FRAME_SEED);
  if (len < 0) return FAILURE;
  return TesmarBusWriteUnlocked(frame, len) ? SUCCESS : FAILURE;
}

int ReadAckUnlocked(UINT8* ack) { return TesmarBusReadUnlocked(ack, GPROBE_ACK_LEN) ? SUCCESS : FAILURE; }

// A descriptor lost to a failed reopen is opened again before the next use, so
// the link recovers once the bus answers again.
void EnsureOpenUnlocked() {
  // The result is dropped because the caller goes straight on to its write, and that result
  // decides the command.
  if (TesmarCommFd < 0 && TesmarCommWantedUnlocked()) (void)TesmarCommReopenUnlocked();
}

int WriteFailed() {
  MIVAR_ERR("COMMAND WRITE I2C ERROR = .....: %s\n", "GprobeCmdInternal");
  return FAILURE;
}

int ReadFailed() {
  MIVAR_ERR("COMMAND Read I2C ERROR =...:%s\n", "GprobeCmdInternal");
  return FAILURE;
}

// A sender's record: Length is the record size + 1.
template <class Record>
Record NewRecord(UINT8 code) {
  Record r;
  std::memset(&r, 0, sizeof r);
  // A 6-byte REGISTERWRITE gets 7. For the 262-byte RAMWRITE2 the cast would cut 263 down to 7, so
  // its sender must set Length again.
  r.Length = static_cast<UINT8>(sizeof(Record) + 1);
  r.Command = code;
  return r;
}

template <class Record>
int SendRecord(const Record& r, UINT32 waitUs) {
  return GprobeCmd(reinterpret_cast<const UINT8*>(&r), static_cast<int>(sizeof r), waitUs);
}

}  // namespace

// DEBUGON (03 09, n = 2) becomes 51 85 C2 00 00 03 09 72 and 8 is returned. The length field
// counts the three bytes C2 00 00 plus the command, hence 0x80 | 5. The checksum goes in last
// because it covers everything before it. An n of 0 is accepted.
int FrameGprobeCommand(const UINT8* command, int n, UINT8* buffer, UINT8 seed) {
  if (!command || !buffer || n < 0 || n > GPROBE_MAX_FRAMED_CMD) return FAILURE;
  buffer[0] = DDCCI_SOURCE_ADDR;
  buffer[1] = static_cast<UINT8>(DDCCI_LENGTH_FLAG | ((n + 3) & DDCCI_LENGTH_MASK));
  buffer[2] = DDCCI_VCP_PREFIX;
  buffer[3] = 0x00;
  buffer[4] = 0x00;
  std::memcpy(buffer + DDCCI_HEADER_LEN, command, static_cast<size_t>(n));
  buffer[DDCCI_HEADER_LEN + n] = CheckSum(buffer, DDCCI_HEADER_LEN + n, seed);
  return n + DDCCI_FRAME_OVERHEAD;
}

// With length 0 the result is the seed itself.
UINT8 CheckSum(const UINT8* buffer, int length, UINT8 seed) {
  UINT8 sum = seed;
  for (int i = 0; i < length; ++i) sum ^= buffer[i];
  return sum;
}

// Works bit by bit without a table: a single 0x00 byte gives 0x3331. With length 0 the buffer is
// not touched and 0x1021 comes back, which lets an empty flash block pass a null pointer.
UINT16 CalculateCrc16(const UINT8* buffer, int length) {
  UINT16 crc = 0x1021;
  for (int i = 0; i < length; ++i) {
    UINT8 byte = buffer[i];
    for (int bit = 0; bit < 8; ++bit) {
      // Both top bits must be compared before the shifts below push them out.
      bool differ = ((byte & 0x80) != 0) != ((crc & 0x8000) != 0);
      crc = static_cast<UINT16>(crc << 1);
      if (differ) crc ^= 0x1021;
      byte = static_cast<UINT8>(byte << 1);
    }
  }
  return crc;
}

int GprobeCmd(const UINT8* command, int n, UINT32 waitUs) { return GprobeCmdInternal(command, n, waitUs, false); }

int GprobeCmdFast(const UINT8* command, int n, UINT32 waitUs) { return GprobeCmdInternal(command, n, waitUs, true); }

// Sends one command and waits for its acknowledge. In the worst case it reads 12 times: once after
// the write, five re-reads, once after the resend, then five more. The caller must not hold
// gmI2CMutex, which is not recursive.
int GprobeCmdInternal(const UINT8* command, int n, UINT32 waitUs, bool fast) {
  if (!command || n <= 0) return FAILURE;
  if (n > (fast ? kMaxRawCommand : GPROBE_MAX_FRAMED_CMD)) {
    MIVAR_ERR("Command of %d bytes too long for the link: %s\n", n, __func__);
    return FAILURE;
  }
  // A raw block has no command byte: its byte 1 belongs to the flash address, and an 0xFF there
  // would otherwise pass for an application message and skip the checksum test.
  const UINT8 code = (fast || n < 2) ? 0 : command[1];

  // Held through every wait below, so no other bus user can read this command's acknowledge. The
  // price is that they all block meanwhile, over 5 seconds for a flash erase.
  std::lock_guard<std::mutex> lock(gmI2CMutex);
  EnsureOpenUnlocked();
  if (SendCommandUnlocked(command, n, fast) != SUCCESS) return WriteFailed();
  platform::SleepUs(waitUs);
  UINT8 ack[GPROBE_ACK_LEN] = {};
  if (ReadAckUnlocked(ack) != SUCCESS) return ReadFailed();
  if (code == GPROBE_CMD_APPLICATION) {
    PrintAck(ack);
  } else {
    platform::SleepUs(GPROBE_ACK_PAUSE_US);
  }

  if (!AckReadable(ack, code)) {
    // Re-read until the checksum holds; a scaler stuck on a bad answer gets the
    // bus reopened and the command once more, then a bounded number of tries.
    int badRereads = 0;
    // Limits the recovery to one reopen and one resend per call.
    bool resent = false;
    int rereadsAfterResend = 0;
    bool pauseFirst = false;  // the first re-read follows at once
    for (;;) {
      if (pauseFirst) platform::SleepUs(waitUs);
      pauseFirst = true;
      if (ReadAckUnlocked(ack) != SUCCESS) return ReadFailed();
      PrintAck(ack);
      if (AckReadable(ack, code)) break;
      if (resent) {
        // The resend's own first read is not counted, so the fifth bad re-read after it ends the
        // call.
        if (++rereadsAfterResend >= GPROBE_MAX_REREADS_AFTER_RESEND) {
          MIVAR_ERR("Acknowledge checksum still wrong after %d re-reads: %s\n", rereadsAfterResend, __func__);
          return FAILURE;
        }
        continue;
      }
      if (++badRereads < GPROBE_REREADS_BEFORE_REOPEN) continue;
      if (TesmarCommReopenUnlocked() != SUCCESS) return FAILURE;
      // A bad checksum does not tell whether the scaler took the first copy, so a command may
      // reach it twice.
      if (SendCommandUnlocked(command, n, fast) != SUCCESS) return WriteFailed();
      resent = true;
      platform::SleepUs(waitUs);
      if (ReadAckUnlocked(ack) != SUCCESS) return ReadFailed();
      PrintAck(ack);
      if (AckReadable(ack, code)) break;
      // The read just above already waited, so the next re-read follows at once, as in the first
      // round.
      pauseFirst = false;
    }
  }

  // Reached with a readable acknowledge only; application messages and RESET must also carry 0x0C
  // here to succeed.
  if (ack[GPROBE_ACK_STATUS] == GPROBE_ACK_TAKEN) return SUCCESS;
  MIVAR_PROG("NACK or Response Buffer LengthField!=0x03 Err  %s\n", __func__);
  // The separate code lets the caller of a raw command tell a refusal from a failed transfer.
  return fast ? ERR_NACK : FAILURE;
}

// Address 0x1234 with value 0x00FF goes out as the record 07 07 12 34 00 FF.
int GprobeRegisterWrite(UINT16 regAddr, UINT16 regValue) {
  REGISTERWRITE r = NewRecord<REGISTERWRITE>(GPROBE_CMD_REGISTERWRITE);
  PutBe16(r.RegAddr, regAddr);
  PutBe16(r.RegValue, regValue);
  return SendRecord(r, GPROBE_WAIT_DEFAULT_US);
}

int GprobeDebugOn(void) { return SendRecord(NewRecord<DEBUGON>(GPROBE_CMD_DEBUGON), GPROBE_WAIT_DEFAULT_US); }

int GprobeDebugOff(void) { return SendRecord(NewRecord<DEBUGOFF>(GPROBE_CMD_DEBUGOFF), GPROBE_WAIT_DEFAULT_US); }

// Reads no acknowledge, so SUCCESS means only that the frame was written, not that the scaler
// accepted it.
int GprobeSetTesmarFastFlashWrite(void) {
  SETTESMARFASTFLASHWRITE r = NewRecord<SETTESMARFASTFLASHWRITE>(GPROBE_CMD_SETTESMARFASTFLASHWRITE);
  UINT8 frame[sizeof r + DDCCI_FRAME_OVERHEAD];
  int len =
      FrameGprobeCommand(reinterpret_cast<const UINT8*>(&r), static_cast<int>(sizeof r), frame, GPROBE_FRAME_SEED);
  std::lock_guard<std::mutex> lock(gmI2CMutex);
  EnsureOpenUnlocked();
  if (!TesmarBusWriteUnlocked(frame, len)) {
    MIVAR_ERR("COMMAND WRITE I2C ERROR - GprobeSetFastFlashWrite -Err.....%s\n", __func__);
    return FAILURE;
  }
  return SUCCESS;
}

int GprobeAppsTestParam(UINT8 index, UINT32 value) {
  APPSTESTPARAM r = NewRecord<APPSTESTPARAM>(GPROBE_CMD_APPSTESTPARAM);
  r.Index = index;
  // This value goes low byte first, unlike the other multi-byte fields: 1 is sent as 01 00 00 00.
  MivarPutLe32(r.Value, value);
  return SendRecord(r, GPROBE_WAIT_DEFAULT_US);
}

int GprobeAppsTest(UINT8 testNo) {
  APPSTEST r = NewRecord<APPSTEST>(GPROBE_CMD_APPSTEST);
  r.TestNo = testNo;
  return SendRecord(r, GPROBE_WAIT_APPSTEST_US);
}

int GprobeFlashErase(UINT16 sector) {
  FLASHERASE r = NewRecord<FLASHERASE>(GPROBE_CMD_FLASHERASE);
  PutBe16(r.Sector, sector);
  return SendRecord(r, GPROBE_WAIT_FLASHERASE_US);
}

// Runs its own exchange because the answer is 16 bytes, not the 8-byte acknowledge GprobeCmd
// reads. There are no re-reads or resend, and *id is left untouched on failure.
int GprobeFlashID(UINT16* id) {
  FLASHID r = NewRecord<FLASHID>(GPROBE_CMD_FLASHID);
  const UINT8 reserved1[3] = {0xFF, 0x00, 0x00};
  const UINT8 reserved2[3] = {0x20, 0x00, 0x00};
  std::memcpy(r.Reserved1, reserved1, sizeof reserved1);
  std::memcpy(r.Reserved2, reserved2, sizeof reserved2);
  UINT8 frame[sizeof r + DDCCI_FRAME_OVERHEAD];
  int len =
      FrameGprobeCommand(reinterpret_cast<const UINT8*>(&r), static_cast<int>(sizeof r), frame, GPROBE_FRAME_SEED);
  UINT8 answer[GPROBE_FLASHID_ANSWER_LEN] = {};
  {
    // The scope ends the lock after the read, since the checks below use only local data.
    std::lock_guard<std::mutex> lock(gmI2CMutex);
    EnsureOpenUnlocked();
    if (!TesmarBusWriteUnlocked(frame, len)) {
      MIVAR_ERR("COMMAND WRITE I2C ERROR - GprobeFlashID -Err = .....%s\n", __func__);
      return FAILURE;
    }
    platform::SleepUs(GPROBE_WAIT_FLASHID_US);
    if (!TesmarBusReadUnlocked(answer, GPROBE_FLASHID_ANSWER_LEN)) {
      MIVAR_ERR("COMMAND Read  I2C ERROR - GprobeFlashID -Err = .....%s\n", __func__);
      return FAILURE;
    }
  }
  if (CheckSum(answer, GPROBE_FLASHID_CHECKSUM, GPROBE_ACK_SEED) != answer[GPROBE_FLASHID_CHECKSUM]) {
    MIVAR_ERR("Checksum Err = ...:%s\n", __func__);
    return FAILURE;
  }
  if (answer[GPROBE_FLASHID_ECHO] != GPROBE_CMD_FLASHID) {
    MIVAR_ERR("NACK  Field !=0x1c Err  = %s\n", __func__);
    return FAILURE;
  }
  // Answer bytes 0x12 and 0x34 give 0x1234. A null id still runs the whole exchange and its
  // checks.
  if (id) *id = static_cast<UINT16>(answer[GPROBE_FLASHID_HI] << 8 | answer[GPROBE_FLASHID_LO]);
  return SUCCESS;
}

int GprobeReset(UINT8 code) {
  RESET r = NewRecord<RESET>(GPROBE_CMD_RESET);
  r.Code = code;
  return SendRecord(r, GPROBE_WAIT_DEFAULT_US);
}

// The frame limit is the tighter one: 124 - 6 leaves 118 data bytes, well under the 256 of
// MsgBuff. Longer data must be split by the caller.
int GprobeRamWrite2(UINT32 destAddr, const UINT8* data, int len) {
  constexpr int kHeader = static_cast<int>(offsetof(RAMWRITE2, MsgBuff));
  if ((!data && len > 0) || len < 0 || len > GPROBE_RAMWRITE2_MAX_DATA || kHeader + len > GPROBE_MAX_FRAMED_CMD) {
    MIVAR_ERR("RAMWRITE2 of %d bytes does not fit one frame: %s\n", len, __func__);
    return FAILURE;
  }
  RAMWRITE2 r = NewRecord<RAMWRITE2>(GPROBE_CMD_RAMWRITE2);
  // Counts only the bytes really sent: 100 data bytes give 6 + 100 + 1 = 107.
  r.Length = static_cast<UINT8>(kHeader + len + 1);
  PutBe32(r.DestAddr, destAddr);
  if (len > 0) std::memcpy(r.MsgBuff, data, static_cast<size_t>(len));
  return GprobeCmd(reinterpret_cast<const UINT8*>(&r), kHeader + len, GPROBE_WAIT_DEFAULT_US);
}

int GprobeRunCode2(UINT32 addr) {
  RUNCODE2 r = NewRecord<RUNCODE2>(GPROBE_CMD_RUNCODE2);
  PutBe32(r.Addr, addr);
  return SendRecord(r, GPROBE_WAIT_DEFAULT_US);
}

int GprobeFastFlashWrite(UINT32 address, UINT32 length, const UINT8* data) {
  // Compared while still unsigned, so a huge length cannot turn negative in the casts to int
  // below.
  if (length > static_cast<UINT32>(GPROBE_FASTFLASH_BLOCK) || (!data && length > 0)) {
    MIVAR_ERR("Fast flash block of %u bytes refused: %s\n", static_cast<unsigned>(length), __func__);
    return FAILURE;
  }
  FASTFLASHWRITE r;
  std::memset(&r, 0, sizeof r);
  PutBe32(r.Address, address);
  PutBe32(r.MessageLength, length);
  if (length > 0) std::memcpy(r.MsgBuff, data, length);
  // The CRC follows the data directly; for a whole block that is the CRC16 field.
  UINT8* image = reinterpret_cast<UINT8*>(&r);
  // For 256 bytes the CRC lands at offset 8 + 256 = 264, inside MsgBuff, and 268 bytes are sent. A
  // full block puts it at 4104 and sends 4108, exactly the raw limit. The 16-bit CRC widens to
  // four bytes, the first two zero.
  PutBe32(image + offsetof(FASTFLASHWRITE, MsgBuff) + length, CalculateCrc16(data, static_cast<int>(length)));
  return GprobeCmdFast(reinterpret_cast<const UINT8*>(&r), static_cast<int>(length) + 12,
                       GPROBE_WAIT_FASTFLASHWRITE_US);
}
