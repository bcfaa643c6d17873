// The simulated scaler's own checks, driven with hand-written bus bytes (never
// with the daemon's encoder, so both sides cannot be wrong the same way).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tesmarsim/Scaler.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Calls the simulated scaler directly, with no socket between: bytes go in through OnWrite,
// answers come out through OnRead, and each test checks both the answer and the violations in its
// own SimLog. The order of calls matters, since a framed command normally expects its answer to be
// read before the next one. The same XOR serves both directions, seeded with 0x6E for commands and
// 0x50 for answers. Most tests build valid frames with a helper, while the frame table spells its
// bytes out so that single bytes can be wrong.
uint8_t Xor(const Bytes& b, size_t n, uint8_t seed) {
  for (size_t i = 0; i < n; ++i) seed ^= b[i];
  return seed;
}

// The size n is itself part of the protocol, as the scaler judges a read by its length: 8 for an
// acknowledge, 16 for the flash id, 60 for a message. The 0xEE fill keeps bytes the scaler left
// alone from passing as zeros.
Bytes ReadN(tesmarsim::Scaler& s, size_t n) {
  Bytes out(n, 0xEE);
  EXPECT_TRUE(s.OnRead(out));
  return out;
}

// A failed size check returns from this helper only, which is enough to keep the indexing below in
// range; the calling test goes on.
void ExpectAck(const Bytes& ack, uint8_t status) {
  ASSERT_EQ(ack.size(), 8u);
  EXPECT_EQ(ack[6], status);
  EXPECT_EQ(ack[7], Xor(ack, 7, 0x50));
}

struct FrameCase {
  const char* name;
  Bytes wire;
  uint8_t ackStatus;
  const char* violation;  // prefix, or nullptr
};

TEST(SimScaler, ChecksEveryFrame) {
  const FrameCase cases[] = {
      {"the link's example", {0x51, 0x87, 0xC2, 0x00, 0x00, 0x05, 0xFF, 0x07, 0x00, 0x87}, 0x0C, nullptr},
      {"debug on", {0x51, 0x85, 0xC2, 0x00, 0x00, 0x03, 0x09, 0x51 ^ 0x85 ^ 0xC2 ^ 0x03 ^ 0x09 ^ 0x6E}, 0x0C, nullptr},
      {"bad checksum", {0x51, 0x87, 0xC2, 0x00, 0x00, 0x05, 0xFF, 0x07, 0x00, 0x88}, 0x0B, "bad checksum"},
      {"length byte off by one", {0x51, 0x86, 0xC2, 0x00, 0x00, 0x05, 0xFF, 0x07, 0x00, 0x86}, 0x0B, "bad frame"},
      {"length flag missing", {0x51, 0x07, 0xC2, 0x00, 0x00, 0x05, 0xFF, 0x07, 0x00, 0x07}, 0x0B, "bad frame"},
      {"wrong VCP prefix", {0x51, 0x87, 0xC3, 0x00, 0x00, 0x05, 0xFF, 0x07, 0x00, 0x86}, 0x0B, "bad frame"},
      {"too short", {0x51, 0x83}, 0x0B, "bad frame"},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new log and scaler for each case, so neither a violation nor an unread answer reaches the
    // next one.
    tesmarsim::SimLog log;
    tesmarsim::Scaler scaler(log);
    // Even a malformed frame is taken by the bus; the refusal is the 0x0B in the acknowledge.
    ASSERT_TRUE(scaler.OnWrite(c.wire));
    ExpectAck(ReadN(scaler, 8), c.ackStatus);
    auto v = log.Violations();
    if (c.violation) {
      ASSERT_EQ(v.size(), 1u);
      EXPECT_EQ(v[0].rfind(c.violation, 0), 0u) << v[0];
    } else {
      EXPECT_TRUE(v.empty());
      ASSERT_EQ(scaler.Commands().size(), 1u);
      // The stored command is the wire without its five leading bytes and the checksum: 05 FF 07
      // 00 in the first case.
      EXPECT_EQ(scaler.Commands()[0].bytes, Bytes(c.wire.begin() + 5, c.wire.end() - 1));
    }
  }
}

// Wraps a command as five head bytes, the command and a checksum. For {0x03, 0x09} that is 51 85
// C2 00 00 03 09 72. A command may have at most 124 bytes, as the length plus 3 must fit below the
// 0x80 flag.
Bytes Frame(const Bytes& cmd) {
  Bytes f(cmd.size() + 6, 0x00);
  f[0] = 0x51;
  f[1] = static_cast<uint8_t>(0x80 | (cmd.size() + 3));
  f[2] = 0xC2;
  for (size_t i = 0; i < cmd.size(); ++i) f[5 + i] = cmd[i];
  f.back() = Xor(f, f.size() - 1, 0x6E);
  return f;
}

TEST(SimScaler, AcknowledgeFaultsAndReReads) {
  tesmarsim::SimLog log;
  tesmarsim::Scaler scaler(log);
  scaler.BadAckChecksum(2);
  ASSERT_TRUE(scaler.OnWrite(Frame({0x03, 0x09})));
  Bytes first = ReadN(scaler, 8);
  EXPECT_NE(first[7], Xor(first, 7, 0x50));
  Bytes second = ReadN(scaler, 8);
  EXPECT_NE(second[7], Xor(second, 7, 0x50));
  ExpectAck(ReadN(scaler, 8), 0x0C);  // a re-read returns the same acknowledge, now sound
  // Reads that returned a damaged checksum count as well.
  EXPECT_EQ(scaler.AnswerReads(), 3);

  // The refusal covers one command and carries a valid checksum, so it differs from a sound
  // acknowledge only in its status.
  scaler.NackNext(1, 0x07);
  ASSERT_TRUE(scaler.OnWrite(Frame({0x03, 0x0A})));
  ExpectAck(ReadN(scaler, 8), 0x07);
  ASSERT_TRUE(scaler.OnWrite(Frame({0x03, 0x0A})));
  ExpectAck(ReadN(scaler, 8), 0x0C);
  EXPECT_TRUE(log.Violations().empty());
}

TEST(SimScaler, ReadsAtTheWrongMomentAreViolations) {
  tesmarsim::SimLog log;
  tesmarsim::Scaler scaler(log);
  // The read itself succeeds, as ReadN expects; the misuse shows only in the log.
  ReadN(scaler, 8);
  ASSERT_TRUE(scaler.OnWrite(Frame({0x03, 0x09})));
  ASSERT_TRUE(scaler.OnWrite(Frame({0x03, 0x09})));  // the first acknowledge was never read
  // Reading once settles the pending answer, so the next write adds no violation.
  ReadN(scaler, 8);
  ASSERT_TRUE(scaler.OnWrite(Frame({0x03, 0x09})));
  ReadN(scaler, 60);  // a message read while the acknowledge is pending
  auto v = log.Violations();
  // Three mistakes give four entries, because the 60-byte read is logged twice: for the pending
  // answer and for its unexpected size.
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[0], "acknowledge read with no command");
  EXPECT_EQ(v[1], "command before the last answer was read");
  EXPECT_EQ(v[2], "read of 60 bytes while an answer is pending");
  EXPECT_EQ(v[3], "unexpected read of 60 bytes");
}

TEST(SimScaler, FastFlashModeAndRawBlocks) {
  tesmarsim::SimLog log;
  tesmarsim::Scaler scaler(log);
  ASSERT_TRUE(scaler.OnWrite(Frame({0x03, 0x10})));
  EXPECT_TRUE(scaler.FastFlashMode());
  // "abc" has CRC-16 0xEB62 with the 0x1021 preset.
  Bytes block = {0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x03, 'a', 'b', 'c', 0x00, 0x00, 0xEB, 0x62};
  // The block has no 0x51 frame: a four-byte address 0x4000, a four-byte length 3, the data, then
  // the CRC in four bytes, all high byte first. The acknowledge of the mode command was not read
  // before it, and that is no violation here.
  ASSERT_TRUE(scaler.OnWrite(block));
  ExpectAck(ReadN(scaler, 8), 0x0C);
  ASSERT_EQ(scaler.FlashBlocks().size(), 1u);
  EXPECT_EQ(scaler.FlashBlocks()[0].address, 0x4000u);
  EXPECT_EQ(scaler.FlashBlocks()[0].data, (Bytes{'a', 'b', 'c'}));
  // Empty data: the preset itself.
  ASSERT_TRUE(scaler.OnWrite(Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x10, 0x21}));
  ExpectAck(ReadN(scaler, 8), 0x0C);
  EXPECT_TRUE(log.Violations().empty());

  // Turns the last CRC byte from 0x62 into 0x63.
  block.back() ^= 1;
  ASSERT_TRUE(scaler.OnWrite(block));
  ExpectAck(ReadN(scaler, 8), 0x0B);
  ASSERT_EQ(log.Violations().size(), 1u);
  EXPECT_EQ(log.Violations()[0].rfind("bad block crc", 0), 0u);
  // Still the "abc" block and the empty one: a block with a bad CRC is not stored.
  EXPECT_EQ(scaler.FlashBlocks().size(), 2u);
}

TEST(SimScaler, FlashIdAnswer) {
  tesmarsim::SimLog log;
  tesmarsim::Scaler scaler(log);
  scaler.SetFlashId(0x1234);
  ASSERT_TRUE(scaler.OnWrite(Frame({0x09, 0x1C, 0xFF, 0x00, 0x00, 0x20, 0x00, 0x00})));
  // This command is answered by one 16-byte read, with no 8-byte acknowledge before it. The id
  // comes high byte first, and the checksum at byte 9 covers the nine bytes before it.
  Bytes a = ReadN(scaler, 16);
  EXPECT_EQ(a[6], 0x1C);
  EXPECT_EQ(a[7], 0x12);
  EXPECT_EQ(a[8], 0x34);
  EXPECT_EQ(a[9], Xor(a, 9, 0x50));
  EXPECT_TRUE(log.Violations().empty());
}

// Stands in for the application. Its status 0x03 differs from the usual 0x0C, so the test can tell
// that the acknowledge carries the handler's return value.
class Recorder : public tesmarsim::ApplicationHandler {
 public:
  uint8_t OnApplicationMessage(tesmarsim::Scaler&, std::span<const uint8_t> command) override {
    // Copied, because the span only refers to the caller's bytes and the test looks at them after
    // the call.
    seen.assign(command.begin(), command.end());
    return 0x03;
  }
  bool OnMessageRead(tesmarsim::Scaler&, std::span<uint8_t> out) override {
    // Each byte holds its own index, so a shifted or shortened message would show.
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i);
    return out.size() == 60;
  }
  Bytes seen;
};

TEST(SimScaler, ApplicationMessagesGoToTheHandler) {
  tesmarsim::SimLog log;
  tesmarsim::Scaler scaler(log);
  ASSERT_TRUE(scaler.OnWrite(Frame({0x05, 0xFF, 0x07, 0x00})));
  ExpectAck(ReadN(scaler, 8), 0x0C);  // the default handler takes every message

  auto rec = std::make_shared<Recorder>();
  scaler.SetApplicationHandler(rec);
  ASSERT_TRUE(scaler.OnWrite(Frame({0x06, 0xFF, 0x02, 0x0B, 0x01})));
  // Checked before any read: the handler runs within OnWrite, not when the acknowledge is fetched.
  EXPECT_EQ(rec->seen, (Bytes{0x06, 0xFF, 0x02, 0x0B, 0x01}));
  ExpectAck(ReadN(scaler, 8), 0x03);
  Bytes msg = ReadN(scaler, 60);
  EXPECT_EQ(msg[59], 59);
  Bytes odd(12);
  // OnRead is called directly since ReadN expects success. The handler's false for 12 bytes
  // becomes a failed read, and no violation is logged for it.
  EXPECT_FALSE(scaler.OnRead(odd));
  EXPECT_TRUE(log.Violations().empty());
}

}  // namespace
