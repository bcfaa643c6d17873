// LUT codec and packets: edge cases of the steep window, a seeded round-trip
// property, the packet sequence of SendLuts checked by the panel's own decoder,
// and the receive rules.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "MIVArCalibration.h"
#include "MIVArCalibrationState.h"
#include "MIVArErrStatus.h"
#include "MIVArLUTCodec.h"
#include "MIVArLUTHandler.h"
#include "MIVArLUTJobs.h"
#include "MIVArLUTReceive.h"
#include "TempRoot.h"
#include "TesmarAppMsg.h"
#include "tesmarpanel/Panel.h"

namespace {

using Table = std::vector<uint16_t>;

Table Ramp16() {
  Table t(LUT_TABLE_SIZE);
  for (int i = 0; i < LUT_TABLE_SIZE; ++i) t[i] = static_cast<uint16_t>(16 * i + 8);
  return t;
}

uint64_t Group(const uint8_t* p) {
  uint64_t w = 0;
  for (int i = 7; i >= 0; --i) w = (w << 8) | p[i];
  return w;
}

TEST(LutCodec, StraightRampHasNoWindowAndUnsignedDeltas) {
  Table t = Ramp16();
  SteepParams p = {};
  ASSERT_EQ(GetSteepParams(t.data(), &p), 0);
  EXPECT_EQ(p.Start, 1024);
  uint8_t main[LUT_TABLE_SIZE];
  uint16_t steep[STEEP_TABLE_SIZE];
  ASSERT_EQ(CompressLut(t.data(), main, steep, nullptr, nullptr), 0);
  for (int g = 0; g < LUT_GROUPS; ++g) {
    const uint64_t w = Group(main + 8 * g);
    EXPECT_EQ(w & 1, 0u);
    EXPECT_EQ(w >> 50, 16u * 8 * g + 8);
    for (int k = 0; k < 7; ++k) EXPECT_EQ((w >> (43 - 7 * k)) & 0x7F, 16u);
  }
  uint16_t back[LUT_TABLE_SIZE];
  ASSERT_EQ(DecompressRawLut(main, back, nullptr, nullptr), 0);
  EXPECT_EQ(0, memcmp(back, t.data(), sizeof(back)));
}

TEST(LutCodec, WindowPlacement) {
  struct Case {
    const char* what;
    void (*make)(Table&);
    int status, start, end, step;
  } cases[] = {
      {"one steep group at 8..15",
       [](Table& t) {
         for (int i = 9; i < 1024; ++i) t[i] = std::min(16383, t[i] + 400);
       },
       0, 8, 24, 3},
      {"300 per entry over 40 entries",
       [](Table& t) {
         for (int i = 0; i < 1024; ++i) t[i] = static_cast<uint16_t>(i < 40 ? 300 * i : 11700 + (i - 40) * 4);
       },
       0, 0, 64, 1},
      {"jumps at 0..1 and 500..501",
       [](Table& t) {
         for (int i = 0; i < 1024; ++i) t[i] = static_cast<uint16_t>(i * 8 + (i >= 1 ? 200 : 0) + (i >= 501 ? 200 : 0));
       },
       ESTEEP_RANGE_OVERFLOW, 0, 0, 0},
      {"steep tail at step 0 ends at 1024",
       [](Table& t) {
         for (int i = 0; i < 1024; ++i) t[i] = static_cast<uint16_t>(i < 896 ? 0 : (i - 896) * 128);
       },
       0, 896, 1024, 0},
      {"steep tail at step 1 passes 1015",
       [](Table& t) {
         for (int i = 0; i < 1024; ++i) t[i] = static_cast<uint16_t>(i < 960 ? i : 960 + (i - 960) * 200);
       },
       ESTEEP_WINDOW_END, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Table t(LUT_TABLE_SIZE, 0);
    for (int i = 0; i < LUT_TABLE_SIZE; ++i) t[i] = static_cast<uint16_t>(i);
    if (std::string(c.what).rfind("one", 0) == 0) t = Ramp16();
    c.make(t);
    SteepParams p = {};
    EXPECT_EQ(GetSteepParams(t.data(), &p), c.status) << c.what;
    if (c.status == 0) {
      EXPECT_EQ(p.Start, c.start) << c.what;
      EXPECT_EQ(p.End, c.end) << c.what;
      EXPECT_EQ(p.Step, c.step) << c.what;
    }
  }
}

TEST(LutCodec, ThirdPartyRetryBoundsTheLastEntry) {
  Table t(LUT_TABLE_SIZE);
  for (int i = 0; i < LUT_TABLE_SIZE; ++i) t[i] = static_cast<uint16_t>(i * 8 + (i >= 1 ? 200 : 0));
  t[1023] = 16383;  // a last step no group can hold
  SteepParams p = {};
  sCalibrationParams.CalibrationType = THIRD_PARTY_CALIBRATION;
  const int status = GetSteepParams(t.data(), &p);
  sCalibrationParams.CalibrationType = 0xFF;
  EXPECT_EQ(status, 0);
  EXPECT_EQ(t[1023], t[1022] + 127);
  EXPECT_EQ(p.Start, 0);
  EXPECT_EQ(p.Step, 3);
}

TEST(LutCodec, CommonWindowAcrossColours) {
  SteepParams each[3] = {};
  each[0].Start = each[2].Start = 1024;
  each[1].Start = 8;
  each[1].End = 24;
  each[1].Step = 3;
  SteepParams common = {};
  ASSERT_EQ(GetCommonSteepParams(each, &common), 0);
  EXPECT_EQ(common.Start, 8);
  EXPECT_EQ(common.End, 24);
  EXPECT_EQ(common.Step, 3);
  each[0] = {{0, 0, 0}, 0, 16, 3};
  ASSERT_EQ(GetCommonSteepParams(each, &common), 0);
  EXPECT_EQ(common.Start, 0);
  EXPECT_EQ(common.End, 32);
  EXPECT_EQ(common.Step, 2);
  each[2] = {{0, 0, 0}, 200, 216, 3};
  EXPECT_EQ(GetCommonSteepParams(each, &common), ESTEEP_RANGE_OVERFLOW);
}

TEST(LutCodec, DecodeRefusesInconsistentWindows) {
  uint8_t main[LUT_TABLE_SIZE] = {};
  uint16_t steep[STEEP_TABLE_SIZE] = {};
  uint16_t out[LUT_TABLE_SIZE];
  for (uint16_t& v : out) v = 77;
  const SteepParams bad[] = {
      {{0, 0, 0}, 8, 24, 2},       // step disagrees with range
      {{0, 0, 0}, 24, 8, 3},       // negative range
      {{0, 0, 0}, 4, 20, 3},       // not a multiple of 8
      {{0, 0, 0}, 0, 256, 0},      // range above 128
      {{0, 0, 0}, 1008, 1024, 3},  // past 1015 at step 3
      {{0, 0, 0}, 0, 0, 0},        // all-zero parameters: step 0 for range 0
  };
  for (const SteepParams& p : bad) EXPECT_EQ(DecompressRawLut(main, out, steep, &p), ELUT_INVALID);
  const SteepParams good = {{0, 0, 0}, 8, 24, 3};
  EXPECT_EQ(DecompressRawLut(main, out, nullptr, &good), ELUT_INVALID);
  EXPECT_EQ(out[0], 77);
}

// Seeded property: any table the encoder accepts decodes with no error outside
// its window and at most 3 LSB inside.
TEST(LutCodec, RoundTripProperty) {
  std::mt19937 rng(20240611);
  int withWindow = 0;
  for (int iter = 0; iter < 600; ++iter) {
    static uint16_t raw[3][LUT_TABLE_SIZE];
    const int kind = iter % 3;
    for (int c = 0; c < 3; ++c) {
      int v = static_cast<int>(rng() % 400);
      const int steepAt = static_cast<int>(rng() % 1000);
      for (int i = 0; i < LUT_TABLE_SIZE; ++i) {
        int d;
        if (kind == 0) d = static_cast<int>(rng() % 24);             // monotonic
        else if (kind == 1) d = static_cast<int>(rng() % 100) - 50;  // non-monotonic
        else
          d = (i >= steepAt && i < steepAt + 6 && c == 1) ? 300 + static_cast<int>(rng() % 200)
                                                          : static_cast<int>(rng() % 16);  // steep
        v = std::clamp(v + d, 0, 16383);
        raw[c][i] = static_cast<uint16_t>(v);
      }
    }
    static uint16_t orig[3][LUT_TABLE_SIZE];
    memcpy(orig, raw, sizeof(raw));
    static uint8_t main[3][LUT_TABLE_SIZE];
    static uint16_t steep[3][STEEP_TABLE_SIZE];
    SteepParams p = {};
    int has = 0;
    const int status = CompressOstrelLut(raw, main, steep, &p, &has);
    if (status != 0) continue;  // window could not be formed (allowed)
    withWindow += has;
    for (int c = 0; c < 3; ++c) {
      uint16_t back[LUT_TABLE_SIZE];
      ASSERT_EQ(DecompressRawLut(main[c], back, has ? steep[c] : nullptr, has ? &p : nullptr), 0);
      for (int i = 0; i < LUT_TABLE_SIZE; ++i) {
        const bool inside = has && i >= p.Start && i < p.End;
        const int err = static_cast<int>(orig[c][i]) - back[i];
        if (inside) {
          ASSERT_GE(err, 0) << iter << " " << c << " " << i;
          ASSERT_LE(err, 3) << iter << " " << c << " " << i;
        } else {
          ASSERT_EQ(err, 0) << iter << " " << c << " " << i << " kind " << kind;
        }
      }
    }
  }
  EXPECT_GT(withWindow, 100);
}

// ---- SendLuts ----

struct Sent {
  uint8_t cmd, sel;
  std::vector<uint8_t> bytes;
};
std::vector<Sent> gSent;
int gFailAt = -1;

int Capture(UINT8 CmdID, UINT8 ModuleID, void* Arg) {
  const size_t n = ModuleID == LUT_SEL_DATA    ? sizeof(LUTData)
                   : ModuleID == LUT_SEL_STEEP ? sizeof(LUTSteepData)
                                               : sizeof(LUTMatrix);
  const uint8_t* p = static_cast<const uint8_t*>(Arg);
  gSent.push_back({CmdID, ModuleID, std::vector<uint8_t>(p, p + n)});
  return static_cast<int>(gSent.size()) - 1 == gFailAt ? -1 : 0;
}

struct SendFixture : ::testing::Test {
  mivartest::TempRoot root;
  void SetUp() override {
    gSent.clear();
    gFailAt = -1;
    gLutPacketSender = Capture;
  }
  void TearDown() override { gLutPacketSender = SendCmdArgtoTesmar; }
};

void MakeSet(LutAndMatrix* set, uint16_t pre[3][LUT_TABLE_SIZE], uint16_t post[3][LUT_TABLE_SIZE]) {
  memset(set, 0, sizeof(*set));
  ASSERT_EQ(CompressOstrelLut(pre, set->MainLuts[PRE_TYPE], set->SteepLuts[PRE_TYPE], &set->Params[PRE_TYPE],
                              &set->HasSteep[PRE_TYPE]),
            0);
  ASSERT_EQ(CompressOstrelLut(post, set->MainLuts[POST_TYPE], set->SteepLuts[POST_TYPE], &set->Params[POST_TYPE],
                              &set->HasSteep[POST_TYPE]),
            0);
  const int16_t m[9] = {1000, 20, -4, -30, 1010, 14, 2, -9, 1019};
  for (int i = 0; i < 9; ++i) set->Matrix[i / 3][i % 3] = static_cast<uint16_t>(m[i]);
}

TEST_F(SendFixture, WithoutSteepTables67PacketsInOrder) {
  static uint16_t pre[3][LUT_TABLE_SIZE], post[3][LUT_TABLE_SIZE];
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < LUT_TABLE_SIZE; ++i) {
      pre[c][i] = static_cast<uint16_t>(16 * i);
      post[c][i] = static_cast<uint16_t>(std::min(16383, 15 * i + 40 * c));
    }
  static LutAndMatrix set;
  MakeSet(&set, pre, post);
  ASSERT_EQ(set.HasSteep[0] + set.HasSteep[1], 0);
  ASSERT_EQ(SendLuts(&set), 0);
  ASSERT_EQ(gSent.size(), 67u);
  for (int i = 0; i < 11; ++i) {
    EXPECT_EQ(gSent[i].cmd, 2);
    EXPECT_EQ(gSent[i].sel, LUT_SEL_DATA);
    EXPECT_EQ(gSent[i].bytes[0], i < 10 ? 0x08 : 0x00);
    EXPECT_EQ(gSent[i].bytes[3], i + 1);
    EXPECT_EQ(gSent[i].bytes[4], i < 10 ? 96 : 64);
    EXPECT_EQ(gSent[i].bytes[1] | (gSent[i].bytes[2] << 8), 1024);
  }
  for (int i = 55; i < 66; ++i) EXPECT_EQ(gSent[i].bytes[0], i < 65 ? 0x68 : 0x60);
  EXPECT_EQ(gSent[66].sel, LUT_SEL_MATRIX);
  EXPECT_EQ(gSent[66].bytes[0], 0xF0);
  EXPECT_EQ(gSent[10].bytes[5 + 63], set.MainLuts[0][0][1023]);
  EXPECT_EQ(gSent[10].bytes[5 + 64], 0);  // the rest of the last packet is zero

  tesmarpanel::LutPacketDecoder dec;
  for (const Sent& s : gSent) ASSERT_TRUE(dec.Feed(s.bytes.data(), s.bytes.size())) << dec.errors().back();
  tesmarpanel::Pipeline pipe;
  ASSERT_TRUE(dec.Expand(&pipe));
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < LUT_TABLE_SIZE; ++i) {
      ASSERT_EQ(pipe.pre[c][i], pre[c][i]);
      ASSERT_EQ(pipe.post[c][i], post[c][i]);
    }
  EXPECT_EQ(pipe.matrix[1], 20);
  EXPECT_EQ(pipe.matrix[2], -4);
}

TEST_F(SendFixture, SteepTablesDecodedByThePanelEqualTheDaemonsTables) {
  static uint16_t pre[3][LUT_TABLE_SIZE], post[3][LUT_TABLE_SIZE];
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < LUT_TABLE_SIZE; ++i) {
      pre[c][i] = static_cast<uint16_t>(16 * i);
      // green's post-LUT rises steeply over entries 8..15 only, and falls a little later on
      int v = 12 * i + (c == 1 && i > 8 ? std::min(i - 8, 7) * 250 : 0) - (i > 700 ? (i - 700) / 2 : 0);
      post[c][i] = static_cast<uint16_t>(std::clamp(v, 0, 16383));
    }
  static LutAndMatrix set;
  MakeSet(&set, pre, post);
  ASSERT_EQ(set.HasSteep[POST_TYPE], 1);
  EXPECT_EQ(set.Params[POST_TYPE].Start, 8);
  EXPECT_EQ(set.Params[POST_TYPE].End, 24);
  ASSERT_EQ(SendLuts(&set), 0);
  ASSERT_EQ(gSent.size(), 76u);
  // post steep: red, green, blue, three packets each, after the post main tables
  const Sent& g1 = gSent[33 + 33 + 3];
  EXPECT_EQ(g1.sel, LUT_SEL_STEEP);
  EXPECT_EQ(g1.bytes[0], 0x9F);  // steep | green | more | post | step 3
  EXPECT_EQ(gSent[33 + 33 + 5].bytes[0], 0x97);
  EXPECT_EQ(g1.bytes[1] | (g1.bytes[2] << 8), 127);
  EXPECT_EQ(g1.bytes[3] | (g1.bytes[4] << 8), 383);
  EXPECT_EQ(g1.bytes[7] | (g1.bytes[8] << 8), 128);
  EXPECT_EQ(g1.bytes[10], 48);

  tesmarpanel::LutPacketDecoder dec;
  for (const Sent& s : gSent) ASSERT_TRUE(dec.Feed(s.bytes.data(), s.bytes.size())) << dec.errors().back();
  tesmarpanel::Pipeline pipe;
  ASSERT_TRUE(dec.Expand(&pipe));
  for (int c = 0; c < 3; ++c) {
    uint16_t mine[LUT_TABLE_SIZE];
    ASSERT_EQ(DecompressRawLut(set.MainLuts[POST_TYPE][c], mine, set.SteepLuts[POST_TYPE][c], &set.Params[POST_TYPE]),
              0);
    for (int i = 0; i < LUT_TABLE_SIZE; ++i) {
      ASSERT_EQ(pipe.post[c][i], mine[i]) << c << " " << i;
      ASSERT_LE(post[c][i] - pipe.post[c][i], 3);
    }
  }
}

TEST_F(SendFixture, StepTwoHeaderAndStopOnFailure) {
  static LutAndMatrix set;
  memset(&set, 0, sizeof(set));
  set.HasSteep[POST_TYPE] = 1;
  set.Params[POST_TYPE] = {{1, 2, 3}, 0, 32, 2};
  ASSERT_EQ(SendLuts(&set), 0);
  ASSERT_EQ(gSent.size(), 76u);
  EXPECT_EQ(gSent[66 + 3].bytes[0], 0x9E);
  EXPECT_EQ(gSent[66 + 5].bytes[0], 0x96);
  EXPECT_EQ(gSent[66].bytes[1] | (gSent[66].bytes[2] << 8), 0);  // Start 0 goes as 0
  gSent.clear();
  gFailAt = 12;
  EXPECT_EQ(SendLuts(&set), -1);
  EXPECT_EQ(gSent.size(), 13u);
}

// ---- Receive rules ----

struct ReceiveFixture : ::testing::Test {
  mivartest::TempRoot root;
  void SetUp() override { ResetLutReceiveState(); }
};

std::vector<uint8_t> MainPacket(uint8_t h, int num, int size, const uint8_t* data) {
  std::vector<uint8_t> p(sizeof(LUTData), 0);
  p[0] = h;
  p[1] = 0x00;
  p[2] = 0x04;
  p[3] = static_cast<uint8_t>(num);
  p[4] = static_cast<uint8_t>(size);
  memcpy(&p[5], data, std::min(size, 96));
  return p;
}

TEST_F(ReceiveFixture, TablesStepsAndMatrix) {
  static uint8_t table[LUT_TABLE_SIZE];
  for (int i = 0; i < LUT_TABLE_SIZE; ++i) table[i] = static_cast<uint8_t>(i * 7);
  for (int p = 0; p < 11; ++p) {
    const int size = p < 10 ? 96 : 64;
    auto pkt = MainPacket(static_cast<uint8_t>(0x50 | (p < 10 ? 0x08 : 0)), p + 1, size, table + 96 * p);
    EXPECT_EQ(ReceiveLutPacket(pkt.data(), pkt.size()), 0);
    EXPECT_EQ(LUTSize, p < 10 ? 96 * (p + 1) : 0);
  }
  EXPECT_EQ(gColorIndex, 1);
  EXPECT_EQ(0, memcmp(PostLutValue[1], table, sizeof(table)));
  // A steep packet from the scaler counts bytes: SteepStart 127 is entry 8.
  std::vector<uint8_t> s(sizeof(LUTSteepData), 0);
  s[0] = 0x80 | 0x20 | 0x08 | 0x00 | 0x03;  // pre-LUT steep, blue, step 3
  s[1] = 127;
  s[3] = 0x7F;
  s[4] = 0x01;  // 383: entry 24
  s[5] = 0x34;
  s[6] = 0x12;
  s[7] = 0x00;
  s[8] = 0x01;  // 256 bytes
  s[10] = 96;
  for (int i = 0; i < 96; ++i) s[11 + i] = static_cast<uint8_t>(i);
  EXPECT_EQ(ReceiveLutPacket(s.data(), s.size()), 0);
  EXPECT_EQ(sParams[PRE_TYPE].Start, 8);
  EXPECT_EQ(sParams[PRE_TYPE].End, 24);
  EXPECT_EQ(sParams[PRE_TYPE].Step, 3);
  EXPECT_EQ(sParams[PRE_TYPE].Final[2], 0x1234);
  EXPECT_EQ(SteepReceived[PRE_TYPE], 1);
  EXPECT_EQ(LUTSize, 48);
  EXPECT_EQ(PreSteepLutValue[2][1], 0x0302);
  // An overlong claim keeps only what fits.
  s[0] = 0x80 | 0x30 | 0x08 | 0x03;  // colour 11 keeps blue
  s[10] = 250;
  EXPECT_EQ(ReceiveLutPacket(s.data(), s.size()), 0);
  EXPECT_EQ(LUTSize, 0);  // 48 + 125 words reach the table's end
  EXPECT_EQ(PreSteepLutValue[2][48], 0x0100);
  const uint8_t m[19] = {0xF0, 0x00, 0x04, 0xFF, 0xFF};
  EXPECT_EQ(ReceiveLutPacket(m, sizeof(m)), 1);
  EXPECT_EQ(MatrixData[0], 1024);
  EXPECT_EQ(MatrixData[1], -1);
  EXPECT_EQ(ReceiveLutPacket(m, 0), -1);
}

// The scaler sends a 128-word steep table as 96, 96 and 64 bytes of a 256-byte
// section. The bytes of the whole table run 0x00, 0x01, ... 0xFF, so word k
// holds 2k in its low and 2k+1 in its high byte.
TEST_F(ReceiveFixture, ScalerSteepSectionCountsBytes) {
  const int sizes[3] = {96, 96, 64};
  const int positionAfter[3] = {48, 96, 0};
  int streamByte = 0;
  for (int p = 0; p < 3; ++p) {
    std::vector<uint8_t> s(sizeof(LUTSteepData), 0);
    s[0] = static_cast<uint8_t>(0x80 | 0x10 | 0x04 | (p < 2 ? 0x08 : 0x00));  // post steep, green, step 0
    s[1] = 0x7F;                                                              // SteepStart 127: entry 8
    s[2] = 0x00;
    s[3] = 0x7F;  // SteepEnd 2175: entry 136
    s[4] = 0x08;
    s[5] = 0xBC;  // SteepFinal 0x0ABC
    s[6] = 0x0A;
    s[7] = 0x00;  // TotalSize 256 bytes
    s[8] = 0x01;
    s[9] = static_cast<uint8_t>(p + 1);
    s[10] = static_cast<uint8_t>(sizes[p]);
    for (int b = 0; b < sizes[p]; ++b) s[11 + b] = static_cast<uint8_t>(streamByte++);
    EXPECT_EQ(ReceiveLutPacket(s.data(), s.size()), 0);
    EXPECT_EQ(LUTSize, positionAfter[p]) << "after packet " << p + 1;
  }
  EXPECT_EQ(sParams[POST_TYPE].Start, 8);
  EXPECT_EQ(sParams[POST_TYPE].End, 136);
  EXPECT_EQ(sParams[POST_TYPE].Step, 0);
  EXPECT_EQ(sParams[POST_TYPE].Final[1], 0x0ABC);
  EXPECT_EQ(PostSteepLutValue[1][0], 0x0100);
  EXPECT_EQ(PostSteepLutValue[1][47], 0x5F5E);
  EXPECT_EQ(PostSteepLutValue[1][48], 0x6160);  // the second packet's first word
  EXPECT_EQ(PostSteepLutValue[1][96], 0xC1C0);  // the third packet's first word
  EXPECT_EQ(PostSteepLutValue[1][127], 0xFFFE);
  for (int k = 0; k < STEEP_TABLE_SIZE; ++k) ASSERT_EQ(PostSteepLutValue[1][k], (2 * k) | ((2 * k + 1) << 8)) << k;
  for (int c : {0, 2}) {
    for (int k = 0; k < STEEP_TABLE_SIZE; ++k) ASSERT_EQ(PostSteepLutValue[c][k], 0) << c << " " << k;
  }

  // Twice the position reaching TotalSize ends a section whatever bit 3 says:
  // two 32-byte packets of a 64-byte section.
  for (int p = 0; p < 2; ++p) {
    std::vector<uint8_t> s(sizeof(LUTSteepData), 0);
    s[0] = 0x80 | 0x08;  // pre steep, red, more
    s[7] = 64;
    s[9] = static_cast<uint8_t>(p + 1);
    s[10] = 32;
    s[11] = static_cast<uint8_t>(0xA0 + p);
    ReceiveLutPacket(s.data(), s.size());
    EXPECT_EQ(LUTSize, p == 0 ? 16 : 0) << "after packet " << p + 1;
  }
  EXPECT_EQ(PreSteepLutValue[0][0], 0x00A0);
  EXPECT_EQ(PreSteepLutValue[0][16], 0x00A1);
}

TEST_F(ReceiveFixture, ColourBitsPickTheTablesOwnSlot) {
  // Bits 00 mean red, not "the colour before": a green table followed by one
  // marked 00 fills green, then red; 11 keeps the current colour.
  static uint8_t green[LUT_TABLE_SIZE], red[LUT_TABLE_SIZE];
  memset(green, 0x11, sizeof green);
  memset(red, 0x22, sizeof red);
  const struct {
    uint8_t colourBits;
    const uint8_t* data;
    int slot;
  } sections[] = {{0x10, green, 1}, {0x00, red, 0}, {0x30, green, 0}};
  for (const auto& sec : sections) {
    for (int p = 0; p < 11; ++p) {
      const int size = p < 10 ? 96 : 64;
      auto pkt = MainPacket(static_cast<uint8_t>(sec.colourBits | (p < 10 ? 0x08 : 0)), p + 1, size, sec.data + 96 * p);
      ReceiveLutPacket(pkt.data(), pkt.size());
    }
    EXPECT_EQ(gColorIndex, sec.slot);
    EXPECT_EQ(0, memcmp(PreLutValue[sec.slot], sec.data, LUT_TABLE_SIZE)) << int(sec.colourBits);
  }
  EXPECT_EQ(0, memcmp(PreLutValue[1], green, LUT_TABLE_SIZE));
}

TEST_F(ReceiveFixture, SectionEndsWindowAndHeaderColours) {
  // A main table of 1024 bytes ends on its eleventh packet even when that
  // packet still says more follow.
  static uint8_t table[LUT_TABLE_SIZE];
  for (int p = 0; p < 11; ++p) {
    auto pkt = MainPacket(0x08, p + 1, p < 10 ? 96 : 64, table + 96 * p);
    ReceiveLutPacket(pkt.data(), pkt.size());
  }
  EXPECT_EQ(LUTSize, 0);
  // The window of a steep section's first packet: (v >> 4) + 1, 0 stays 0.
  const struct {
    uint16_t start, end;
    uint16_t wantStart, wantEnd;
  } windows[] = {{160, 320, 11, 21}, {0, 255, 0, 16}, {127, 383, 8, 24}};
  for (const auto& w : windows) {
    std::vector<uint8_t> s(sizeof(LUTSteepData), 0);
    s[0] = 0x80 | 0x04 | 0x03;  // post-LUT steep, red, step 3, last packet
    s[1] = static_cast<uint8_t>(w.start);
    s[2] = static_cast<uint8_t>(w.start >> 8);
    s[3] = static_cast<uint8_t>(w.end);
    s[4] = static_cast<uint8_t>(w.end >> 8);
    s[7] = 128;
    s[10] = 16;
    ReceiveLutPacket(s.data(), s.size());
    EXPECT_EQ(sParams[POST_TYPE].Start, w.wantStart) << w.start;
    EXPECT_EQ(sParams[POST_TYPE].End, w.wantEnd) << w.end;
    EXPECT_EQ(LUTSize, 0);  // no more bit: the section ends
  }
  // A matrix packet ends whatever was open.
  auto pkt = MainPacket(0x48, 1, 96, table);
  ReceiveLutPacket(pkt.data(), pkt.size());
  const uint8_t m[19] = {0xF0};
  EXPECT_EQ(ReceiveLutPacket(m, sizeof m), 1);
  EXPECT_EQ(LUTSize, 0);
  // The colour bits of a header the jobs build.
  EXPECT_EQ(ColorHeader(0), 0x00);
  EXPECT_EQ(ColorHeader(1), 0x10);
  EXPECT_EQ(ColorHeader(2), 0x20);
  EXPECT_EQ(ColorHeader(3), 0x00);
}

TEST_F(ReceiveFixture, ShortAndOverlongMainPacketsStayInBounds) {
  static uint8_t data[96];
  memset(data, 0xAB, sizeof(data));
  for (int p = 0; p < 12; ++p) {
    auto pkt = MainPacket(0x08, p + 1, 200, data);  // claims 200 bytes each
    ReceiveLutPacket(pkt.data(), pkt.size());
  }
  EXPECT_EQ(PreLutValue[0][1023], 0xAB);
  EXPECT_EQ(PostLutValue[0][0], 0);
  const uint8_t tiny[2] = {0x40, 0x00};
  EXPECT_EQ(ReceiveLutPacket(tiny, sizeof(tiny)), 0);
}

// Window length and step on both sides of each size edge, and the last entry a
// window may reach (1015 with sub-samples, 1024 at step 0). The table climbs by
// 4 per entry with a jump of 400 inside the first and the last steep group.
TEST(LutCodec, WindowSizeAndEndEdges) {
  const struct {
    int first, span;  // first steep group's entry, entries from it to the end of the last
    int status, end, step;
  } cases[] = {
      {200, 8, 0, 216, 3},
      {200, 16, 0, 216, 3},
      {200, 24, 0, 232, 2},
      {200, 32, 0, 232, 2},
      {200, 40, 0, 264, 1},
      {200, 64, 0, 264, 1},
      {200, 72, 0, 328, 0},
      {200, 128, 0, 328, 0},
      {200, 136, ESTEEP_RANGE_OVERFLOW, 0, 0},
      {992, 8, 0, 1008, 3},
      {1000, 8, ESTEEP_WINDOW_END, 0, 0},
      {976, 24, 0, 1008, 2},
      {984, 24, ESTEEP_WINDOW_END, 0, 0},
      {944, 40, 0, 1008, 1},
      {952, 40, ESTEEP_WINDOW_END, 0, 0},
      {896, 72, 0, 1024, 0},
      {904, 72, ESTEEP_WINDOW_END, 0, 0},
  };
  for (const auto& c : cases) {
    Table t(LUT_TABLE_SIZE);
    int v = 0;
    for (int i = 0; i < LUT_TABLE_SIZE; ++i) {
      if (i == c.first + 2 || i == c.first + c.span - 6) v += 400;
      t[i] = static_cast<uint16_t>(v);
      v += 4;
    }
    SteepParams p = {};
    EXPECT_EQ(GetSteepParams(t.data(), &p), c.status) << c.first << "+" << c.span;
    if (c.status != 0) continue;
    EXPECT_EQ(p.Start, c.first) << c.first << "+" << c.span;
    EXPECT_EQ(p.End, c.end) << c.first << "+" << c.span;
    EXPECT_EQ(p.Step, c.step) << c.first << "+" << c.span;
  }
  // The expansion holds the same limits.
  uint8_t main[LUT_TABLE_SIZE] = {};
  uint16_t steep[STEEP_TABLE_SIZE] = {};
  uint16_t out[LUT_TABLE_SIZE];
  const struct {
    SteepParams p;
    int status;
  } windows[] = {
      {{{0, 0, 0}, 992, 1008, 3}, 0},
      {{{0, 0, 0}, 1000, 1016, 3}, ELUT_INVALID},
      {{{0, 0, 0}, 976, 1008, 2}, 0},
      {{{0, 0, 0}, 984, 1016, 2}, ELUT_INVALID},
      {{{0, 0, 0}, 896, 1024, 0}, 0},
      {{{0, 0, 0}, 904, 1032, 0}, ELUT_INVALID},
      {{{0, 0, 0}, 8, 24, 3}, 0},
      {{{0, 0, 0}, 8, 40, 2}, 0},
      {{{0, 0, 0}, 8, 72, 1}, 0},
      {{{0, 0, 0}, 8, 136, 0}, 0},
      {{{0, 0, 0}, 8, 136, 1}, ELUT_INVALID},
  };
  for (const auto& w : windows)
    EXPECT_EQ(DecompressRawLut(main, out, steep, &w.p), w.status) << w.p.Start << ".." << w.p.End;
}

// Inside the window deltas saturate (127 rising, -64 falling) and the steep
// table holds 2^Step words per entry, v(i) + j (v(i+1) - v(i)) / n truncated
// toward zero, then shifted right by 2; Final is the entry at End.
TEST(LutCodec, WindowSaturatesAndSubSamples) {
  Table t(LUT_TABLE_SIZE);
  for (int i = 0; i < LUT_TABLE_SIZE; ++i) t[i] = static_cast<uint16_t>(2000 + 4 * i);
  t[9] = 2236;   // 8 -> 9 rises by 204
  t[10] = 2040;  // 9 -> 10 falls by 196 (group 8 is negative)
  t[17] = 301;   // group 16: 16 -> 17 falls by 1763, 17 -> 18 rises
  t[18] = 98 + 2000;
  const SteepParams p = {{0, 0, 0}, 8, 24, 3};
  uint8_t main[LUT_TABLE_SIZE];
  uint16_t steep[STEEP_TABLE_SIZE] = {};
  uint16_t final = 0;
  ASSERT_EQ(CompressLut(t.data(), main, steep, &p, &final), 0);
  const uint64_t g8 = Group(main + 8);
  EXPECT_EQ(g8 & 1, 1u);
  EXPECT_EQ(g8 >> 50, 2032u);
  EXPECT_EQ((g8 >> 43) & 0x7F, 63u);    // +204 held at 63 in a negative group
  EXPECT_EQ((g8 >> 36) & 0x7F, 0x40u);  // -196 held at -64
  EXPECT_EQ((g8 >> 29) & 0x7F, 4u);
  const uint64_t g0 = Group(main);  // outside the window: untouched deltas of 4
  EXPECT_EQ(g0 >> 50, 2000u);
  EXPECT_EQ((g0 >> 1) & 0x7F, 4u);
  EXPECT_EQ(final, 2000 + 4 * 24);
  // entry 8 (2032 -> 2236, n = 8): 2032, 2057, 2083, 2108, ... shifted by 2
  const uint16_t e8[8] = {508, 514, 520, 527, 533, 539, 546, 552};
  for (int j = 0; j < 8; ++j) EXPECT_EQ(steep[j], e8[j]) << j;
  // entry 17 (301 -> 2098) and entry 16 (2064 -> 301, falling by 1763):
  // 2064 - 220.375 truncates to 1844 (461), not 1843 (460).
  EXPECT_EQ(steep[8 * 8 + 1], 461);
  EXPECT_EQ(steep[9 * 8 + 0], 75);
  EXPECT_EQ(steep[9 * 8 + 1], 131);  // 301 + 224, shifted
}

}  // namespace
