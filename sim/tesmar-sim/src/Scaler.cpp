// The scaler's side of the command link: frame and block checks, acknowledges,
// the FLASHID answer, and the hand-over of application traffic to the handler.
#include "tesmarsim/Scaler.h"
#include "tesmarsim/HexText.h"

namespace tesmarsim {
namespace {

// DDC/CI frame, as the scaler expects it.
constexpr uint8_t kFrameSource = 0x51;
// The low seven bits count everything between the length byte and the checksum: C2, 00, 00 and the
// command. A command of 4 bytes therefore has the length byte 0x87.
constexpr uint8_t kFrameLengthFlag = 0x80;
constexpr uint8_t kFrameVcp = 0xC2;
constexpr uint8_t kFrameSeed = 0x6E;
constexpr size_t kFrameHeader = 5;  // 51, length, C2, 00, 00
// The extra byte is the checksum, so the frame size less kFrameMin is the number of command bytes.
constexpr size_t kFrameMin = kFrameHeader + 1;

// What the scaler sends back, checksummed against 0x50.
constexpr uint8_t kAnswerSeed = 0x50;
constexpr size_t kAckLen = 8;
constexpr size_t kAckStatus = 6;
constexpr size_t kAckCheck = 7;
constexpr size_t kFlashIdLen = 16;
// The checksum covers bytes 0 to 8. The remaining bytes of the 16 stay zero.
constexpr size_t kFlashIdCheck = 9;

constexpr uint8_t kCodeFastFlashMode = 0x10;
constexpr uint8_t kCodeFlashId = 0x1C;
constexpr uint8_t kCodeApplication = 0xFF;

// Raw fast flash block: address, length, data, 32-bit CRC field.
constexpr size_t kBlockOverhead = 12;
// A longer block still counts as a block and is recorded as a command, but it is refused without a
// CRC comparison.
constexpr size_t kBlockMaxData = 4096;

uint8_t Xor(std::span<const uint8_t> bytes, uint8_t seed) {
  for (uint8_t b : bytes) seed ^= b;
  return seed;
}

uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

// CRC-16 of a flash block: polynomial 0x1021, register preset 0x1021, MSB first.
uint16_t BlockCrc(std::span<const uint8_t> data) {
  uint16_t crc = 0x1021;
  for (uint8_t b : data) {
    // Each byte enters at the top of the register, because the bits are shifted out from the most
    // significant end.
    crc ^= static_cast<uint16_t>(b) << 8;
    for (int i = 0; i < 8; ++i)
      crc = (crc & 0x8000) ? static_cast<uint16_t>(crc << 1 ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}

std::string Hex(std::span<const uint8_t> bytes) { return HexSpaced(bytes, 16); }

}  // namespace

uint8_t ApplicationHandler::OnApplicationMessage(Scaler&, std::span<const uint8_t>) { return kAckTaken; }

bool ApplicationHandler::OnMessageRead(Scaler& scaler, std::span<uint8_t> out) {
  scaler.log().Violation("unexpected read of " + std::to_string(out.size()) + " bytes");
  // The read succeeds with zeros, so the reader goes on while the log keeps the fault.
  std::fill(out.begin(), out.end(), 0);
  return true;
}

// Starting with the default handler, and falling back to it on null below, means that Handler()
// has something to call at any time.
Scaler::Scaler(SimLog& log) : log_(log), handler_(std::make_shared<ApplicationHandler>()) {}

void Scaler::SetApplicationHandler(std::shared_ptr<ApplicationHandler> handler) {
  std::lock_guard<std::mutex> lock(mu_);
  handler_ = handler ? std::move(handler) : std::make_shared<ApplicationHandler>();
}

// Hands out a shared copy, so the handler can be called without mu_ and stays alive if it is
// replaced meanwhile.
std::shared_ptr<ApplicationHandler> Scaler::Handler() {
  std::lock_guard<std::mutex> lock(mu_);
  return handler_;
}

void Scaler::NackNext(int count, uint8_t status) {
  std::lock_guard<std::mutex> lock(mu_);
  // Replaces what was left of an earlier count; 0 calls the refusals off. SetAnswerLocked uses one
  // up for each answer it builds.
  nackNext_ = count;
  nackStatus_ = status;
}

void Scaler::BadAckChecksum(int reads) {
  std::lock_guard<std::mutex> lock(mu_);
  badChecksumReads_ = reads;
}

void Scaler::SetFlashId(uint16_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  flashId_ = id;
}

bool Scaler::FastFlashMode() const {
  std::lock_guard<std::mutex> lock(mu_);
  return fastFlashMode_;
}

std::vector<ReceivedCommand> Scaler::Commands() const {
  std::lock_guard<std::mutex> lock(mu_);
  return commands_;
}

std::vector<FastFlashBlock> Scaler::FlashBlocks() const {
  std::lock_guard<std::mutex> lock(mu_);
  return blocks_;
}

int Scaler::AnswerReads() const {
  std::lock_guard<std::mutex> lock(mu_);
  return answerReads_;
}

void Scaler::ClearRecords() {
  std::lock_guard<std::mutex> lock(mu_);
  commands_.clear();
  blocks_.clear();
  answerReads_ = 0;
  // An unread answer is dropped too, or the next write would be logged as coming too early. Fault
  // counters, flash id and fast flash mode stay.
  answer_.clear();
  answerPending_ = false;
}

// The command bytes of a well-formed frame; logs and returns nothing otherwise.
std::optional<std::vector<uint8_t>> Scaler::CheckFrame(std::span<const uint8_t> bytes) {
  // The size test comes first, so the header bytes and the checksum can be indexed after it.
  if (bytes.size() < kFrameMin || bytes[0] != kFrameSource || bytes[2] != kFrameVcp || bytes[3] != 0 || bytes[4] != 0) {
    log_.Violation("bad frame: " + Hex(bytes));
    return std::nullopt;
  }
  const size_t n = bytes.size() - kFrameMin;
  // The second test is needed because 0x80 | 128 is again 0x80, so an overlong frame could
  // otherwise match its length byte.
  if (bytes[1] != (kFrameLengthFlag | (n + 3)) || n + 3 > 0x7F) {
    log_.Violation("bad frame length: " + Hex(bytes));
    return std::nullopt;
  }
  if (Xor(bytes.first(bytes.size() - 1), kFrameSeed) != bytes.back()) {
    log_.Violation("bad checksum: " + Hex(bytes));
    return std::nullopt;
  }
  // OnWrite reads the code from command byte 1, so two bytes are the least it can take.
  if (n < 2) {
    log_.Violation("command without code: " + Hex(bytes));
    return std::nullopt;
  }
  return std::vector<uint8_t>(bytes.begin() + kFrameHeader, bytes.end() - 1);
}

// Looks at the size alone: a write of 268 bytes must name 256 data bytes. The CRC is left to
// OnWrite, and nothing is recorded here.
bool Scaler::TakeBlock(std::span<const uint8_t> bytes) {
  if (bytes.size() < kBlockOverhead) return false;
  const uint32_t length = Be32(bytes.data() + 4);
  if (length != bytes.size() - kBlockOverhead) return false;
  return true;
}

// The caller holds mu_ and has already pushed the command, since the final status is written back
// into the last entry.
void Scaler::SetAnswerLocked(uint8_t code, uint8_t status) {
  // A scripted refusal overrides the real result, and is used up even if the command had been
  // refused anyway.
  if (nackNext_ > 0) {
    --nackNext_;
    status = nackStatus_;
  }
  if (code == kCodeFlashId) {
    answer_.assign(kFlashIdLen, 0);
    answer_[0] = 0x6E;
    answer_[1] = 0x8D;
    // When the command is taken this byte repeats the code 0x1C; otherwise it carries the refusal
    // status.
    answer_[6] = status == kAckTaken ? kCodeFlashId : status;
    answer_[7] = static_cast<uint8_t>(flashId_ >> 8);
    answer_[8] = static_cast<uint8_t>(flashId_);
    answer_[kFlashIdCheck] = Xor(std::span<const uint8_t>(answer_.data(), kFlashIdCheck), kAnswerSeed);
  } else {
    answer_ = {0x6E, 0x88, 0x02, 0x00, code, 0x00, status, 0x00};
    answer_[kAckCheck] = Xor(std::span<const uint8_t>(answer_.data(), kAckCheck), kAnswerSeed);
  }
  answerPending_ = true;
  if (!commands_.empty()) commands_.back().ackStatus = status;
}

// Tells blocks from frames, records what came and prepares one answer. It returns true for
// malformed bytes as well, since a refusal is reported in the acknowledge and not as a failed
// write.
bool Scaler::OnWrite(std::span<const uint8_t> bytes) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (answerPending_) log_.Violation("command before the last answer was read");
  }
  // A frame names its own length in byte 1; anything else that holds its
  // length at bytes 4 to 7 is a raw fast flash block.
  const bool framed = bytes.size() >= kFrameMin && bytes[0] == kFrameSource &&
                      bytes[1] == (kFrameLengthFlag | ((bytes.size() - 3) & 0x7F));
  if (!framed && TakeBlock(bytes)) {
    const uint32_t length = Be32(bytes.data() + 4);
    std::span<const uint8_t> data = bytes.subspan(8, length);
    // The field is 32 bits wide and is compared with a 16-bit CRC, so its upper half must be zero.
    const uint32_t crcField = Be32(bytes.data() + 8 + length);
    uint8_t status = kAckTaken;
    if (length > kBlockMaxData) {
      log_.Violation("fast flash block of " + std::to_string(length) + " bytes");
      status = kAckRefused;
    } else if (crcField != BlockCrc(data)) {
      log_.Violation("bad block crc at " + std::to_string(Be32(bytes.data())));
      status = kAckRefused;
    }
    std::lock_guard<std::mutex> lock(mu_);
    commands_.push_back(ReceivedCommand{true, std::vector<uint8_t>(bytes.begin(), bytes.end()), 0, 0});
    // Refused blocks appear among the commands but not here.
    if (status == kAckTaken) blocks_.push_back(FastFlashBlock{Be32(bytes.data()), {data.begin(), data.end()}});
    SetAnswerLocked(0, status);
    return true;
  }

  std::optional<std::vector<uint8_t>> command = CheckFrame(bytes);
  if (!command) {
    // The bytes were taken off the bus; the scaler refuses what it cannot parse.
    std::lock_guard<std::mutex> lock(mu_);
    commands_.push_back(ReceivedCommand{!framed, std::vector<uint8_t>(bytes.begin(), bytes.end()), 0, 0});
    SetAnswerLocked(0, kAckRefused);
    return true;
  }
  const uint8_t code = (*command)[1];
  uint8_t status = kAckTaken;
  // The handler runs before mu_ is taken, because it receives this scaler and may call back into
  // it. Its status goes into the acknowledge built below.
  if (code == kCodeApplication) status = Handler()->OnApplicationMessage(*this, *command);

  std::lock_guard<std::mutex> lock(mu_);
  commands_.push_back(ReceivedCommand{false, *command, code, 0});
  if (code == kCodeFastFlashMode) {
    // Written only: no acknowledge follows.
    fastFlashMode_ = true;
    // With an empty answer, a later 8-byte read is logged as having no command.
    answer_.clear();
    answerPending_ = false;
    return true;
  }
  SetAnswerLocked(code, status);
  return true;
}

// The read size decides: one that matches the current answer gets that answer, and other sizes go
// to the handler as message reads. The answer is kept afterwards, so it can be read again.
bool Scaler::OnRead(std::span<uint8_t> out) {
  std::unique_lock<std::mutex> lock(mu_);
  if (!answer_.empty() && out.size() == answer_.size()) {
    std::copy(answer_.begin(), answer_.end(), out.begin());
    const size_t check = answer_.size() == kFlashIdLen ? kFlashIdCheck : kAckCheck;
    if (badChecksumReads_ > 0) {
      --badChecksumReads_;
      // Just the copy handed out is garbled, so once the count is used up a repeated read gets the
      // right checksum.
      out[check] = static_cast<uint8_t>(~out[check]);
    }
    answerPending_ = false;
    ++answerReads_;
    return true;
  }
  if (out.size() == kAckLen && answer_.empty()) {
    log_.Violation("acknowledge read with no command");
    std::fill(out.begin(), out.end(), 0);
    return true;
  }
  if (answerPending_) log_.Violation("read of " + std::to_string(out.size()) + " bytes while an answer is pending");
  // The handler takes a lock of its own and may call this scaler, so mu_ must be free by then.
  lock.unlock();
  return Handler()->OnMessageRead(*this, out);
}

}  // namespace tesmarsim
