// The scaler side of a LUT upload: packets are checked against their layout,
// collected per table and expanded into the pipeline's tables.
#include <algorithm>
#include <cstring>

#include "tesmarpanel/Panel.h"

namespace tesmarpanel {

namespace {

// Validates LUT upload packets, gathers their data and builds the pipeline tables from it. Feed
// files each packet by kind and colour; the count received so far is both the write position and
// the source of the expected packet number. The matrix packet closes the upload, and Expand
// refuses to work before it or while a needed table is short.
constexpr size_t kMainPacket = 101;
constexpr size_t kSteepPacket = 107;
constexpr size_t kMatrixPacket = 19;
constexpr int kData = 96;

unsigned U16(const uint8_t* p) { return p[0] | (p[1] << 8); }

// 0 (start entry 0) stays 0; otherwise the entry is (v + 1) / 16.
int Entry(unsigned v) { return v == 0 ? 0 : static_cast<int>((v + 1) / 16); }

// Each group restarts from its own 14-bit value, so deltas never carry over from one group to the
// next.
void ExpandGroups(const std::array<uint8_t, kLutEntries>& bytes, Table& out) {
  for (int g = 0; g < kLutEntries / 8; ++g) {
    uint64_t w = 0;
    // Byte 7 goes in first and byte 0 ends lowest, which puts the sign flag in bit 0 of byte 0.
    for (int i = 7; i >= 0; --i) w = (w << 8) | bytes[8 * g + i];
    const bool sign = w & 1;
    int v = static_cast<int>(w >> 50);
    out[8 * g] = static_cast<uint16_t>(v);
    for (int k = 0; k < 7; ++k) {
      // The shift runs from 43 for k = 0 down to 1 for k = 6, leaving bit 0 to the flag.
      int d = static_cast<int>((w >> (43 - 7 * k)) & 0x7F);
      // With the flag set, 127 means -1 and 64 means -64; without it deltas run from 0 to 127.
      if (sign && d > 63) d -= 128;
      v += d;
      out[8 * g + k + 1] = static_cast<uint16_t>(v);
    }
  }
}

}  // namespace

bool LutPacketDecoder::Fail(const std::string& why) {
  errors_.push_back(why);
  return false;
}

bool LutPacketDecoder::Feed(const uint8_t* p, size_t size) {
  ++packets_;
  if (size == 0) return Fail("empty packet");
  if (complete_) return Fail("packet after the matrix");
  const int h = p[0];
  const int kind = h >> 6, colour = (h >> 4) & 3;
  const bool more = h & 0x08;
  if (kind == 3) {
    if (h != 0xF0 || size != kMatrixPacket) return Fail("bad matrix packet");
    for (int i = 0; i < 9; ++i) matrix_[i] = static_cast<int16_t>(U16(p + 1 + 2 * i));
    complete_ = true;
    return true;
  }
  if (colour == 3) return Fail("bad colour");
  if (kind <= 1) {
    if (size != kMainPacket) return Fail("bad main packet size");
    if (h & 0x07) return Fail("reserved header bits set in a main packet");
    const unsigned total = U16(p + 1);
    const int num = p[3], n = p[4];
    int& pos = mainReceived_[kind][colour];
    if (total != kLutEntries) return Fail("main table total size");
    // With full packets, position 192 expects number 3. A table takes ten packets of 96 bytes and
    // an eleventh of 64.
    if (num != pos / kData + 1) return Fail("main packet out of order");
    if (n > kData || pos + n > kLutEntries) return Fail("main packet overruns its table");
    std::memcpy(main_[kind][colour].data() + pos, p + 5, n);
    pos += n;
    // The flag must be set exactly while the table is short. The bytes are already stored and
    // counted when this check fails.
    if (more == (pos >= kLutEntries)) return Fail("more flag disagrees with the table's end");
    return true;
  }
  // steep
  if (size != kSteepPacket) return Fail("bad steep packet size");
  Steep& s = steep_[(h & 0x04) ? 1 : 0];
  const int step = h & 3;
  // The fields hold 16 times the entry, less 1: 4095 gives entry 256.
  const int start = Entry(U16(p + 1)), end = Entry(U16(p + 3));
  const unsigned total = U16(p + 7);
  const int num = p[9], words = p[10];
  int& pos = s.received[colour];
  if (total != 128) return Fail("steep total size");
  if (num != pos / 48 + 1) return Fail("steep packet out of order");
  if (words > kData / 2 || pos + words > 128) return Fail("steep packet overruns its table");
  // Each step halves the window while the word count stays 128, so step 2 covers 32 entries. The
  // start must fall on a group boundary.
  if (end - start != (128 >> step) || start % 8 || end > kLutEntries) return Fail("steep window inconsistent");
  // The three colours share one window, fixed by the first accepted packet.
  if (s.present && (s.start != start || s.end != end || s.step != step)) return Fail("steep window changed");
  s.present = true;
  s.start = start;
  s.end = end;
  s.step = step;
  for (int w = 0; w < words; ++w) s.words[colour][pos + w] = static_cast<uint16_t>(U16(p + 11 + 2 * w));
  pos += words;
  if (more == (pos >= 128)) return Fail("more flag disagrees with the steep table's end");
  return true;
}

// On false, tables expanded before the failing check stay in out, while the matrix is copied only
// on success.
bool LutPacketDecoder::Expand(Pipeline* out) const {
  if (!complete_) return false;
  for (int type = 0; type < 2; ++type)
    for (int c = 0; c < 3; ++c) {
      if (mainReceived_[type][c] != kLutEntries) return false;
      Table& t = type == 0 ? out->pre[c] : out->post[c];
      ExpandGroups(main_[type][c], t);
      const Steep& s = steep_[type];
      if (!s.present) continue;
      if (s.received[c] != 128) return false;
      // Overwrites what ExpandGroups wrote in the window. At step 2 and start 256, entry 257 takes
      // word 4; a word of 4095 becomes 16380.
      for (int i = s.start; i < s.end; ++i) t[i] = static_cast<uint16_t>(s.words[c][(i - s.start) << s.step] * 4);
    }
  std::memcpy(out->matrix, matrix_, sizeof(matrix_));
  return true;
}

}  // namespace tesmarpanel
