// LUT codec: a 1024-entry 14-bit table becomes 128 groups of 8 bytes (a 14-bit
// base and seven 7-bit deltas) plus, where deltas do not fit, one common steep
// window of 128 12-bit words shared by the three colours. Also the sending of a
// complete set to the scaler.
#include "MIVArCalibrationState.h"
#include "MIVArLUTCodec.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "MIVArByteOrder.h"
#include "MIVArCalibration.h"
#include "MIVArDebug.h"
#include "MIVArErrStatus.h"
#include "MIVArLUTHandler.h"
#include "TesmarAppMsg.h"
#include "platform/clock.h"

// Turns the three colour tables of a set into the scaler's compact form, turns that form back, and
// sends a finished set packet by packet. CompressOstrelLut drives the encoding: GetSteepParams
// finds the groups of each colour whose deltas do not fit, GetCommonSteepParams joins those ranges
// into one window, and CompressLut writes the groups and the steep words. DecompressRawLut goes
// the other way and accepts only a window whose step matches its length. SendLuts expects a set
// that is already compressed and passes its packets to the replaceable sender held here.
LutPacketSenderFn gLutPacketSender = SendCmdArgtoTesmar;

namespace {

// A group is one 64-bit word: the base in bits 63 to 50, seven deltas in bits 49 to 1, and the
// negative flag N in bit 0.
constexpr int kBaseShift = 50;
constexpr int kDeltaBits = 7;
constexpr uint64_t kDeltaMask = 0x7F;
constexpr uint16_t kValueMask = 0x3FFF;
constexpr uint16_t kPacingMs = 10;

// k = 0 gives 43 and k = 6 gives 1, which leaves bit 0 free for N.
int DeltaShift(int k) { return 43 - kDeltaBits * k; }

// A group's deltas fit when, with no negative delta, all are below 128, or, with
// one, all lie in -64..63.
bool GroupFits(const uint16_t* v) {
  bool neg = false;
  int lo = 0, hi = 0;
  for (int k = 0; k < 7; ++k) {
    const int d = static_cast<int16_t>(static_cast<uint16_t>(v[k + 1] - v[k]));
    neg |= d < 0;
    lo = std::min(lo, d);
    hi = std::max(hi, d);
  }
  return neg ? (lo >= -64 && hi <= 63) : hi <= 127;
}

// Step and window for a range of D entries; -1 when D exceeds 128.
int StepForRange(int D, int* window) {
  // Each choice fills 128 steep words exactly: 16 entries with 8 samples (step 3), 32 with 4, 64
  // with 2, 128 with 1.
  if (D <= 16) {
    *window = 16;
    return 3;
  }
  if (D <= 32) {
    *window = 32;
    return 2;
  }
  if (D <= 64) {
    *window = 64;
    return 1;
  }
  if (D <= 128) {
    *window = 128;
    return 0;
  }
  return -1;
}

// The window is D rounded up, so it can end past the last steep group: Start 40 with D 24 gives
// window 32, End 72 and Step 2. Params is written only on success.
int PlaceWindow(int Start, int D, SteepParams* Params) {
  int window = 0;
  const int step = StepForRange(D, &window);
  if (step < 0) return ESTEEP_RANGE_OVERFLOW;
  const int end = Start + window;
  // A window with sub-samples may end at 1015 at the latest, one with step 0 at 1024;
  // DecompressRawLut applies the same limits.
  if ((step > 0 && end > 1015) || end > LUT_TABLE_SIZE) return ESTEEP_WINDOW_END;
  Params->Start = static_cast<uint16_t>(Start);
  Params->End = static_cast<uint16_t>(end);
  Params->Step = static_cast<uint8_t>(step);
  return 0;
}

}  // namespace

// Size must be a multiple of 8, since entries after the last whole group are not written. The
// window's bounds are multiples of 8 for this reason.
void EncodeMainLutSection(const uint16_t* S, uint8_t* D, int Size, int bSaturate) {
  for (int g = 0; g + LUT_GROUP <= Size; g += LUT_GROUP) {
    const uint16_t* v = S + g;
    int d[7];
    bool neg = false;
    for (int k = 0; k < 7; ++k) {
      d[k] = static_cast<int16_t>(static_cast<uint16_t>(v[k + 1] - v[k]));
      neg |= d[k] < 0;
    }
    uint64_t w = static_cast<uint64_t>(v[0] & kValueMask) << kBaseShift;
    for (int k = 0; k < 7; ++k) {
      // N must be settled from all seven deltas first, because it picks the range of the whole
      // group: a rise of 300 becomes 127, or 63 when another delta is negative. A clamped group no
      // longer gives its entries back, so the decoder takes the window from the steep words.
      if (bSaturate) d[k] = neg ? std::clamp(d[k], -64, 63) : std::min(d[k], 127);
      // The mask keeps the low seven bits: -3 is stored as 125, and the decoder gets -3 back
      // because N is set.
      w |= (static_cast<uint64_t>(static_cast<uint32_t>(d[k])) & kDeltaMask) << DeltaShift(k);
    }
    if (neg) w |= 1;
    MivarPutLe64(D + g, w);
  }
}

void DecodeMainLutSection(const uint8_t* MainLut, uint16_t* RawLut, int SectionSize) {
  for (int g = 0; g + LUT_GROUP <= SectionSize; g += LUT_GROUP) {
    const uint64_t w = MivarGetLe64(MainLut + g);
    const bool neg = (w & 1) != 0;
    uint16_t v = static_cast<uint16_t>(w >> kBaseShift);
    RawLut[g] = v;
    for (int k = 0; k < 7; ++k) {
      int d = static_cast<int>((w >> DeltaShift(k)) & kDeltaMask);
      // The encoder writes seven-bit two's complement when N is set; decode the same.
      if (neg && d >= 64) d -= 128;
      v = static_cast<uint16_t>(v + d);
      RawLut[g + k + 1] = v;
    }
  }
}

// The window spans the first to the last group that does not fit, with all groups between them.
// OrgLut is not read-only here: the third-party retry replaces its last entry.
int GetSteepParams(uint16_t OrgLut[LUT_TABLE_SIZE], SteepParams* Params) {
  for (int pass = 0; pass < 2; ++pass) {
    int first = -1, last = -1;
    for (int g = 0; g < LUT_GROUPS; ++g)
      if (!GroupFits(OrgLut + g * LUT_GROUP)) {
        if (first < 0) first = g;
        last = g;
      }
    if (first < 0) {
      Params->Start = STEEP_NO_WINDOW;
      return 0;
    }
    const int start = first * LUT_GROUP, rawEnd = (last + 1) * LUT_GROUP;
    const int D = rawEnd - start;
    if (D <= 128) return PlaceWindow(start, D, Params);
    // Only a range that reaches the table's end can shrink through entry 1023. With 16000 in entry
    // 1022 and 16383 in 1023, the last entry becomes 16127, a delta of 127. The second pass cannot
    // retry again, so the loop ends.
    if (pass == 0 && rawEnd == LUT_TABLE_SIZE && sCalibrationParams.CalibrationType == THIRD_PARTY_CALIBRATION) {
      MIVAR_ALWAYS("3rd party - retry calculating Steep Params ");
      // Bounded to the 14-bit range the table may hold.
      OrgLut[1023] = static_cast<uint16_t>(std::min<int>(OrgLut[1022] + 127, LUT_FULL_SCALE));
      continue;
    }
    break;
  }
  MIVAR_ALWAYS(" ESTEEP_RANGE_OVERFLOW ");
  return ESTEEP_RANGE_OVERFLOW;
}

// Red 40 to 56, green 80 to 96 and blue without a window give a range of 56, rounded up to 64:
// Start 40, End 104, Step 1.
int GetCommonSteepParams(const SteepParams Params[LUT_COLORS], SteepParams* CommonParams) {
  const bool allNone =
      Params[0].Start == STEEP_NO_WINDOW && Params[1].Start == STEEP_NO_WINDOW && Params[2].Start == STEEP_NO_WINDOW;
  const bool allSame = Params[0].Start == Params[1].Start && Params[1].Start == Params[2].Start &&
                       Params[0].End == Params[1].End && Params[1].End == Params[2].End;
  if (allNone || allSame) {
    *CommonParams = Params[0];
    return 0;
  }
  int start = STEEP_NO_WINDOW, end = 0;
  for (int c = 0; c < LUT_COLORS; ++c) {
    start = std::min<int>(start, Params[c].Start);
    // A colour without a window must stay out of the maximum, where its mark could win; in the
    // minimum the mark loses to a real start.
    if (Params[c].Start != STEEP_NO_WINDOW) end = std::max<int>(end, Params[c].End);
  }
  *CommonParams = Params[0];
  return PlaceWindow(start, end - start, CommonParams);
}

int CompressLut(const uint16_t OrgLut[LUT_TABLE_SIZE], uint8_t MainLut[LUT_TABLE_SIZE],
                uint16_t SteepLut[STEEP_TABLE_SIZE], const SteepParams* pSteepParams, uint16_t* pFinal) {
  // Without a window SteepLut and pFinal are left alone, so the caller clears both beforehand.
  if (pSteepParams == nullptr || pSteepParams->Start >= STEEP_NO_WINDOW) {
    EncodeMainLutSection(OrgLut, MainLut, LUT_TABLE_SIZE, 0);
    return 0;
  }
  const int start = pSteepParams->Start, end = std::min<int>(pSteepParams->End, LUT_TABLE_SIZE);
  EncodeMainLutSection(OrgLut, MainLut, start, 0);
  EncodeMainLutSection(OrgLut + start, MainLut + start, end - start, 1);
  EncodeMainLutSection(OrgLut + end, MainLut + end, LUT_TABLE_SIZE - end, 0);
  const int n = 1 << pSteepParams->Step;
  for (int i = start; i < end; ++i) {
    // The last entry has no successor: its sub-samples stay flat.
    const int v0 = OrgLut[i], v1 = OrgLut[std::min(i + 1, LUT_TABLE_SIZE - 1)];
    for (int j = 0; j < n; ++j) {
      const int idx = (i - start) * n + j;
      if (idx >= STEEP_TABLE_SIZE) break;
      // Linear sub-samples, cut from 14 to 12 bits: with 8 samples between 1000 and 1800, j = 3
      // gives 1300, stored as 325.
      SteepLut[idx] = static_cast<uint16_t>((v0 + j * (v1 - v0) / n) >> 2);
    }
  }
  // A window ending at 1024 has no entry 1024; the last entry stands for it.
  if (pFinal) *pFinal = OrgLut[std::min(end, LUT_TABLE_SIZE - 1)];
  return 0;
}

// The common window is settled before any output is written, so a failure leaves the outputs
// untouched, though RawLut may already have a new last entry.
int CompressOstrelLut(uint16_t RawLut[LUT_COLORS][LUT_TABLE_SIZE], uint8_t MainLut[LUT_COLORS][LUT_TABLE_SIZE],
                      uint16_t SteepLut[LUT_COLORS][STEEP_TABLE_SIZE], SteepParams* pSteepParams, int* bHasSteep) {
  SteepParams each[LUT_COLORS] = {};
  for (int c = 0; c < LUT_COLORS; ++c) {
    each[c].Start = STEEP_NO_WINDOW;
    each[c].End = STEEP_NO_WINDOW;
    if (GetSteepParams(RawLut[c], &each[c]) != 0) return FAILURE;
  }
  SteepParams common = {};
  if (GetCommonSteepParams(each, &common) != 0) return FAILURE;
  const bool window = common.Start != STEEP_NO_WINDOW;
  std::memset(common.Final, 0, sizeof(common.Final));
  for (int c = 0; c < LUT_COLORS; ++c) {
    std::memset(SteepLut[c], 0, sizeof(uint16_t) * STEEP_TABLE_SIZE);
    CompressLut(RawLut[c], MainLut[c], SteepLut[c], window ? &common : nullptr, &common.Final[c]);
  }
  *pSteepParams = common;
  *bHasSteep = window ? 1 : 0;
  return 0;
}

int DecompressRawLut(const uint8_t MainLut[LUT_TABLE_SIZE], uint16_t RawLut[LUT_TABLE_SIZE], const uint16_t* SteepLut,
                     const SteepParams* pSteepParams) {
  if (pSteepParams == nullptr) {
    DecodeMainLutSection(MainLut, RawLut, LUT_TABLE_SIZE);
    return 0;
  }
  const int start = pSteepParams->Start, end = pSteepParams->End;
  const int range = end - start;
  int window = 0;
  const int expected = range < 0 ? -1 : StepForRange(range, &window);
  // Checked before decoding, so a rejected window leaves RawLut unwritten. Both bounds must lie on
  // group borders because the parts around the window are decoded in whole groups.
  if (SteepLut == nullptr || range < 0 || range > 128 || start % LUT_GROUP || end % LUT_GROUP ||
      end > (pSteepParams->Step == 0 ? LUT_TABLE_SIZE : 1015) || pSteepParams->Step != expected)
    return ELUT_INVALID;
  DecodeMainLutSection(MainLut, RawLut, start);
  DecodeMainLutSection(MainLut + end, RawLut + end, LUT_TABLE_SIZE - end);
  const int n = 1 << pSteepParams->Step;
  // Takes the first sub-sample of each entry. The low two bits are gone: 1001 was stored as 250
  // and comes back as 1000.
  for (int i = start; i < end; ++i) RawLut[i] = static_cast<uint16_t>(SteepLut[(i - start) * n] * 4);
  return 0;
}

// Per type the main packets of all three colours go first, then the steep packets if there is a
// window; the matrix comes last. The first nonzero status ends the sending, with the earlier
// packets already delivered to the sender.
int SendLuts(LutAndMatrix* Luts) {
  for (int type = PRE_TYPE; type <= POST_TYPE; ++type) {
    const uint8_t kind = type == PRE_TYPE ? LUT_KIND_PRE : LUT_KIND_POST;
    for (int c = 0; c < LUT_COLORS; ++c) {
      for (int p = 0; p < LUT_MAIN_PACKETS; ++p) {
        LUTData pkt = {};
        const int pos = p * LUT_PACKET_DATA;
        const int size = std::min(LUT_PACKET_DATA, LUT_TABLE_SIZE - pos);
        const bool more = p + 1 < LUT_MAIN_PACKETS;
        pkt.Header = static_cast<uint8_t>(kind | (c << 4) | (more ? LUT_HDR_MORE : 0));
        pkt.TotalSize = LUT_TABLE_SIZE;
        pkt.PacketNum = static_cast<uint8_t>(p + 1);
        pkt.PacketSize = static_cast<uint8_t>(size);
        std::memcpy(pkt.Data, &Luts->MainLuts[type][c][pos], size);
        MIVAR_PROG("Packet Num: %d, Packet Size: %d \n", pkt.PacketNum, pkt.PacketSize);
        const int status = gLutPacketSender(CALIBRATION_CMD_ID, LUT_SEL_DATA, &pkt);
        if (status != 0) return status;
        platform::SleepMs(kPacingMs);
      }
    }
    if (!Luts->HasSteep[type]) continue;
    const SteepParams& sp = Luts->Params[type];
    for (int c = 0; c < LUT_COLORS; ++c) {
      for (int p = 0; p < LUT_STEEP_PACKETS; ++p) {
        LUTSteepData pkt = {};
        const int pos = p * LUT_STEEP_WORDS_PER_PACKET;
        const int words = std::min(LUT_STEEP_WORDS_PER_PACKET, STEEP_TABLE_SIZE - pos);
        const bool more = p + 1 < LUT_STEEP_PACKETS;
        pkt.Header = static_cast<uint8_t>(LUT_KIND_STEEP | (c << 4) | (more ? LUT_HDR_MORE : 0) |
                                          (type == POST_TYPE ? LUT_HDR_STEEP_POST : 0) | (sp.Step & LUT_HDR_STEP_MASK));
        // Entry positions are sent times 16 less one: 40 becomes 639 and 1024 becomes 16383. Zero
        // is kept apart, as 0 - 1 would wrap to 65535.
        pkt.SteepStart = static_cast<uint16_t>(sp.Start == 0 ? 0 : sp.Start * 16 - 1);
        pkt.SteepEnd = static_cast<uint16_t>(sp.End == 0 ? 0 : sp.End * 16 - 1);
        pkt.SteepFinal = sp.Final[c];
        pkt.TotalSize = STEEP_TABLE_SIZE;
        pkt.PacketNum = static_cast<uint8_t>(p + 1);
        // The sizes of a steep packet count words; each word takes two bytes of Data, low byte
        // first.
        pkt.PacketSize = static_cast<uint8_t>(words);
        for (int w = 0; w < words; ++w) {
          const uint16_t v = Luts->SteepLuts[type][c][pos + w];
          MivarPutLe16(&pkt.Data[2 * w], v);
        }
        MIVAR_PROG("Packet Num: %d, Packet Size: %d \n", pkt.PacketNum, pkt.PacketSize);
        const int status = gLutPacketSender(CALIBRATION_CMD_ID, LUT_SEL_STEEP, &pkt);
        if (status != 0) return status;
        platform::SleepMs(kPacingMs);
      }
    }
  }
  LUTMatrix m = {};
  m.Header = LUT_MATRIX_HEADER;
  for (int i = 0; i < 9; ++i) m.Data[i] = static_cast<int16_t>(Luts->Matrix[i / 3][i % 3]);
  const int status = gLutPacketSender(CALIBRATION_CMD_ID, LUT_SEL_MATRIX, &m);
  if (status != 0) return status;
  platform::SleepMs(kPacingMs);
  return 0;
}
