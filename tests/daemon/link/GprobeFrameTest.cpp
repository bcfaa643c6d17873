// Frame, checksum and CRC-16 of the scaler link: pure functions, no bus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TesmarGprobeCmd.h"

namespace {

using Bytes = std::vector<UINT8>;

// A command and the whole frame expected for it: 0x51, a length byte, 0xC2, two zeros, the
// command, the checksum. The length byte is 0x80 plus the command size plus 3, since it also
// counts 0xC2 and the zeros: 4 command bytes give 0x87.
struct FrameCase {
  Bytes command;
  Bytes frame;
};

TEST(GprobeFrame, FramesCommandsWithLengthAndChecksum) {
  const FrameCase cases[] = {
      {{0x05, 0xFF, 0x07, 0x00}, {0x51, 0x87, 0xC2, 0x00, 0x00, 0x05, 0xFF, 0x07, 0x00, 0x87}},
      {{0x03, 0x09}, {0x51, 0x85, 0xC2, 0x00, 0x00, 0x03, 0x09, 0x51 ^ 0x85 ^ 0xC2 ^ 0x03 ^ 0x09 ^ 0x6E}},
      {{0x07, 0x07, 0x12, 0x34, 0xAB, 0xCD},
       {0x51, 0x89, 0xC2, 0x00, 0x00, 0x07, 0x07, 0x12, 0x34, 0xAB, 0xCD,
        0x51 ^ 0x89 ^ 0xC2 ^ 0x07 ^ 0x07 ^ 0x12 ^ 0x34 ^ 0xAB ^ 0xCD ^ 0x6E}},
  };
  for (const FrameCase& c : cases) {
    UINT8 out[GPROBE_MAX_FRAMED_CMD + DDCCI_FRAME_OVERHEAD] = {};
    int n = static_cast<int>(c.command.size());
    ASSERT_EQ(FrameGprobeCommand(c.command.data(), n, out, GPROBE_FRAME_SEED), n + 6);
    EXPECT_EQ(Bytes(out, out + n + 6), c.frame);
  }
}

TEST(GprobeFrame, LongestCommandFillsTheSevenBitLengthAndLongerIsRefused) {
  Bytes cmd(GPROBE_MAX_FRAMED_CMD + 1, 0x11);
  UINT8 out[GPROBE_MAX_FRAMED_CMD + 1 + DDCCI_FRAME_OVERHEAD] = {};
  // 124 command bytes plus the 3 counted header bytes make 127, the most seven bits hold; the 6
  // bytes of overhead bring the frame to 130.
  ASSERT_EQ(FrameGprobeCommand(cmd.data(), GPROBE_MAX_FRAMED_CMD, out, GPROBE_FRAME_SEED), 130);
  EXPECT_EQ(out[1], 0xFF);  // 0x80 | 127
  EXPECT_EQ(FrameGprobeCommand(cmd.data(), GPROBE_MAX_FRAMED_CMD + 1, out, GPROBE_FRAME_SEED), -1);
  EXPECT_EQ(FrameGprobeCommand(cmd.data(), -1, out, GPROBE_FRAME_SEED), -1);
}

TEST(GprobeFrame, CheckSumIsSeedXorEveryByte) {
  const UINT8 ack[] = {0x6E, 0x88, 0x02, 0x00, 0x07, 0x00, 0x0C};
  EXPECT_EQ(CheckSum(ack, 0, 0x50), 0x50);
  // The zeros at indexes 3 and 5 are left out because XOR with 0 changes nothing.
  EXPECT_EQ(CheckSum(ack, 7, 0x50), 0x50 ^ 0x6E ^ 0x88 ^ 0x02 ^ 0x07 ^ 0x0C);
}

TEST(GprobeCrc16, KnownValues) {
  struct {
    std::string text;
    UINT16 crc;
  } const cases[] = {{"", 0x1021}, {"abc", 0xEB62}};
  // Empty text runs no rounds, so it returns the starting value 0x1021.
  for (const auto& c : cases) {
    EXPECT_EQ(CalculateCrc16(reinterpret_cast<const UINT8*>(c.text.data()), static_cast<int>(c.text.size())), c.crc)
        << '"' << c.text << '"';
  }
}

TEST(GprobeCrc16, BitwiseDefinitionOverAWholeBlock) {
  // The definition word for word: compare bit 7 of the byte with bit 15 of the CRC.
  Bytes block(GPROBE_FASTFLASH_BLOCK);
  // The cast wraps modulo 256; as 37 is odd, 256 consecutive indexes give 256 different bytes.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<UINT8>(i * 37 + 11);
  UINT16 crc = 0x1021;
  // b is a copy, so shifting it leaves the block intact for the final call.
  for (UINT8 b : block) {
    for (int i = 0; i < 8; ++i) {
      bool differ = ((b >> 7) & 1) != ((crc >> 15) & 1);
      // The cast drops the bit shifted out of the top, which differ has already used.
      crc = static_cast<UINT16>((crc << 1) ^ (differ ? 0x1021 : 0));
      b = static_cast<UINT8>(b << 1);
    }
  }
  EXPECT_EQ(CalculateCrc16(block.data(), static_cast<int>(block.size())), crc);
}

}  // namespace
