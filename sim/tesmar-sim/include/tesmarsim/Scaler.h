// The scaler at slave 0x37, as the link describes it. Every write is checked:
//   a DDC/CI frame: 0x51, 0x80 | (n + 3), 0xC2 0x00 0x00, n command bytes, and
//   the checksum 0x6E XOR every byte before it; the command's byte 1 is its code;
//   or, unframed, a fast flash block: address and length (32-bit big-endian),
//   the data, and 00 00 + its CRC-16 (polynomial and initial value 0x1021).
// A bad frame, checksum or block CRC is logged and refused. Each command is
// answered by the 8-byte acknowledge (byte 6 0x0C when taken, byte 7 = 0x50 XOR
// bytes 0 to 6) on the following reads of 8 bytes; every re-read returns it
// again. SETTESMARFASTFLASHWRITE (0x10) gets no acknowledge; FLASHID (0x1C) is
// answered by 16 bytes instead. Application messages (code 0xFF) go to the
// ApplicationHandler, which decides the acknowledge; reads of any other length
// go to it too (the scaler's own messages).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tesmarsim/BusServer.h"
#include "tesmarsim/SimLog.h"

namespace tesmarsim {

class Scaler;

constexpr uint8_t kScalerAddress = 0x37;
constexpr uint8_t kAckTaken = 0x0C;
constexpr uint8_t kAckRefused = 0x0B;  // what an injected or checked refusal sends

// Hook for the scaler application (messages with gProbe code 0xFF, the scaler's
// own 60-byte messages). Called on the bus thread, without the scaler's lock
// held, so it may call back into the Scaler and the SimLog.
class ApplicationHandler {
 public:
  virtual ~ApplicationHandler() = default;
  // command: the n command bytes of the frame (Length, 0xFF, CmdID, ...).
  // Returns the acknowledge's byte 6. Default: kAckTaken.
  virtual uint8_t OnApplicationMessage(Scaler& scaler, std::span<const uint8_t> command);
  // A read that is neither an acknowledge (8) nor a pending FLASHID answer (16).
  // Fill out and return true, or return false to fail the read. Default: logs
  // "unexpected read of N bytes" and answers zeros.
  virtual bool OnMessageRead(Scaler& scaler, std::span<uint8_t> out);
};

// One command as the scaler received it.
struct ReceivedCommand {
  bool raw = false;            // an unframed fast flash block
  std::vector<uint8_t> bytes;  // framed: the n command bytes; raw: the whole block
  uint8_t code = 0;            // framed: byte 1 of the command; raw: 0
  uint8_t ackStatus = 0;       // byte 6 it was answered with (0 when none)
};

struct FastFlashBlock {
  uint32_t address = 0;
  std::vector<uint8_t> data;
};

class Scaler : public BusSlave {
 public:
  explicit Scaler(SimLog& log);

  bool OnWrite(std::span<const uint8_t> bytes) override;
  bool OnRead(std::span<uint8_t> out) override;

  // nullptr restores the default handler.
  void SetApplicationHandler(std::shared_ptr<ApplicationHandler> handler);
  SimLog& log() { return log_; }

  // Fault injection.
  void NackNext(int count, uint8_t status = kAckRefused);  // next commands refused
  void BadAckChecksum(int reads);                          // next answer reads corrupt byte 7 (or 9)

  // State.
  void SetFlashId(uint16_t id);
  bool FastFlashMode() const;

  // Observation.
  std::vector<ReceivedCommand> Commands() const;
  std::vector<FastFlashBlock> FlashBlocks() const;
  int AnswerReads() const;  // reads of 8 (acknowledge) and 16 (FLASHID) served
  // Forgets the records above and any answer not yet read (a fresh start for
  // the next case of a test).
  void ClearRecords();

 private:
  std::optional<std::vector<uint8_t>> CheckFrame(std::span<const uint8_t> bytes);
  bool TakeBlock(std::span<const uint8_t> bytes);
  void SetAnswerLocked(uint8_t code, uint8_t status);
  std::shared_ptr<ApplicationHandler> Handler();

  SimLog& log_;
  mutable std::mutex mu_;
  std::shared_ptr<ApplicationHandler> handler_;
  std::vector<uint8_t> answer_;  // current acknowledge or FLASHID answer
  bool answerPending_ = false;   // not yet read once
  int nackNext_ = 0;
  uint8_t nackStatus_ = kAckRefused;
  int badChecksumReads_ = 0;
  uint16_t flashId_ = 0xC215;
  bool fastFlashMode_ = false;
  int answerReads_ = 0;
  std::vector<ReceivedCommand> commands_;
  std::vector<FastFlashBlock> blocks_;
};

}  // namespace tesmarsim
