// bench_lut: figures of the LUT codec and the LUT upload to the scaler.
//   - encode (CompressOstrelLut of the pre- and post-LUTs) and decode
//     (DecompressRawLut of the six tables) time per LUT set, for a set of
//     gamma 2.2 curves without a steep window and a set whose pre- and
//     post-LUTs both need one;
//   - bytes on the wire per preset upload (SendLuts) against the raw tables;
//   - the upload's wire time at 100 kHz I2C beside the pauses SendLuts makes.
// SendLuts runs once per set with a counting packet sender in place of the
// scaler link: it records each packet's record size and the wall-clock time
// between packets, so the pauses are measured, not assumed (run with
// MIVAR_TIME_SCALE unset so they come at the system's own timing).
// Run: build/bench/bench_lut [--benchmark_filter=...]
// Nothing is asserted; the figures are printed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "MIVArCalibration.h"
#include "MIVArLUTCodec.h"
#include "MIVArLUTHandler.h"
#include "TesmarGprobeCmd.h"
#include "platform/clock.h"

namespace {

using WallClock = std::chrono::steady_clock;

// 100 kHz, 9 clocks per byte (8 data bits and the acknowledge bit).
constexpr double kI2cBytesPerSecond = 100000.0 / 9.0;
// What the link itself adds per application message: the wait between the
// command write and the acknowledge read (GprobeCmd with the default wait).
constexpr double kLinkAckWaitMs = GPROBE_WAIT_DEFAULT_US / 1000.0;
// The pause SendLuts is meant to make after every packet, for comparison with
// what is measured.
constexpr double kNominalPacingMs = 10.0;
// Header bytes of an application message ahead of the record: length, 0xFF,
// CmdID, module.
constexpr int kAppMsgHeader = 4;
constexpr int kRawTableBytes = LUT_TABLE_SIZE * 2;
constexpr int kRawMatrixBytes = 9 * 2;

struct RawSet {
  const char* name;
  uint16_t pre[LUT_COLORS][LUT_TABLE_SIZE];
  uint16_t post[LUT_COLORS][LUT_TABLE_SIZE];
  uint16_t matrix[3][3];
};

uint16_t Clamp14(double v) {
  return static_cast<uint16_t>(std::clamp(std::lround(v), 0L, static_cast<long>(LUT_FULL_SCALE)));
}

// A calibration-like Q10 matrix: near identity, small cross terms.
void FillMatrix(uint16_t m[3][3]) {
  const uint16_t q[3][3] = {{1003, 14, 7}, {9, 1011, 4}, {3, 18, 1002}};
  std::memcpy(m, q, sizeof(q));
}

// Per-channel white-point gains, as a calibrated preset has them.
constexpr double kGain[LUT_COLORS] = {1.0, 0.972, 0.931};

// Gamma 2.2 pre- and post-LUTs: slopes stay below 128 per entry, no window.
void FillGamma22(RawSet* s) {
  s->name = "gamma22";
  for (int c = 0; c < LUT_COLORS; ++c)
    for (int i = 0; i < LUT_TABLE_SIZE; ++i) {
      const double x = i / 1023.0;
      s->pre[c][i] = Clamp14(LUT_FULL_SCALE * std::pow(x, 2.2));
      s->post[c][i] = Clamp14(LUT_FULL_SCALE * kGain[c] * std::pow(x, 2.2));
    }
  FillMatrix(s->matrix);
}

// Steep windows in both LUT types: the pre-LUT is the inverse gamma 1/2.2,
// vertical at black (window 0..16 at step 3); the post-LUT lifts its first 40
// entries by about 300 per entry (window 0..64 at step 1).
void FillSteep(RawSet* s) {
  s->name = "steep";
  for (int c = 0; c < LUT_COLORS; ++c) {
    const double knee = 40 * 300.0 * kGain[c];
    for (int i = 0; i < LUT_TABLE_SIZE; ++i) {
      const double x = i / 1023.0;
      s->pre[c][i] = Clamp14(LUT_FULL_SCALE * kGain[c] * std::pow(x, 1.0 / 2.2));
      const double v =
          i < 40 ? i * 300.0 * kGain[c] : knee + (LUT_FULL_SCALE * kGain[c] - knee) * (i - 40) / (1023.0 - 40);
      s->post[c][i] = Clamp14(v);
    }
  }
  FillMatrix(s->matrix);
}

const RawSet& Set(int which) {
  static RawSet sets[2];
  static bool filled = false;
  if (!filled) {
    FillGamma22(&sets[0]);
    FillSteep(&sets[1]);
    filled = true;
  }
  return sets[which];
}

// Compresses both LUT types of a set into one upload record. 0 or -1.
int Encode(const RawSet& raw, uint16_t work[LUT_TYPES][LUT_COLORS][LUT_TABLE_SIZE], LutAndMatrix* out) {
  // The codec may touch its input (third-party retry), so it works on a copy.
  std::memcpy(work[PRE_TYPE], raw.pre, sizeof(raw.pre));
  std::memcpy(work[POST_TYPE], raw.post, sizeof(raw.post));
  for (int t = 0; t < LUT_TYPES; ++t)
    if (CompressOstrelLut(work[t], out->MainLuts[t], out->SteepLuts[t], &out->Params[t], &out->HasSteep[t]) != 0)
      return -1;
  std::memcpy(out->Matrix, raw.matrix, sizeof(raw.matrix));
  return 0;
}

// Expands the six tables of an upload record. 0 or the first failure.
int Decode(const LutAndMatrix& in, uint16_t out[LUT_TYPES][LUT_COLORS][LUT_TABLE_SIZE]) {
  for (int t = 0; t < LUT_TYPES; ++t)
    for (int c = 0; c < LUT_COLORS; ++c) {
      const int status = DecompressRawLut(in.MainLuts[t][c], out[t][c], in.HasSteep[t] ? in.SteepLuts[t][c] : nullptr,
                                          in.HasSteep[t] ? &in.Params[t] : nullptr);
      if (status != 0) return status;
    }
  return 0;
}

// ---- Counting packet sender ----

struct SentPacket {
  UINT8 selector;
  int recordBytes;
  WallClock::time_point entered, left;
};
std::vector<SentPacket> gSent;

int RecordSize(UINT8 selector) {
  switch (selector) {
    case LUT_SEL_DATA: return sizeof(LUTData);
    case LUT_SEL_STEEP: return sizeof(LUTSteepData);
    case LUT_SEL_MATRIX: return sizeof(LUTMatrix);
    default: return 0;
  }
}

int CountingSender(UINT8 /*CmdID*/, UINT8 ModuleID, void* /*Arg*/) {
  SentPacket p{ModuleID, RecordSize(ModuleID), WallClock::now(), {}};
  p.left = WallClock::now();
  gSent.push_back(p);
  return 0;
}

// Framed application message plus the acknowledge read.
int WireBytes(int recordBytes) { return kAppMsgHeader + recordBytes + DDCCI_FRAME_OVERHEAD + GPROBE_ACK_LEN; }

double Ms(WallClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void PrintCodecCheck(const RawSet& raw, const LutAndMatrix& enc) {
  static uint16_t back[LUT_TYPES][LUT_COLORS][LUT_TABLE_SIZE];
  const int status = Decode(enc, back);
  int maxErr = 0;
  for (int t = 0; t < LUT_TYPES; ++t)
    for (int c = 0; c < LUT_COLORS; ++c)
      for (int i = 0; i < LUT_TABLE_SIZE; ++i) {
        const uint16_t* orig = t == PRE_TYPE ? raw.pre[c] : raw.post[c];
        maxErr = std::max(maxErr, std::abs(static_cast<int>(orig[i]) - static_cast<int>(back[t][c][i])));
      }
  for (int t = 0; t < LUT_TYPES; ++t) {
    const SteepParams& p = enc.Params[t];
    if (enc.HasSteep[t])
      std::printf("  %s-LUT window   : entries %u..%u, step %u\n", t == PRE_TYPE ? "pre " : "post", p.Start, p.End,
                  p.Step);
    else std::printf("  %s-LUT window   : none\n", t == PRE_TYPE ? "pre " : "post");
  }
  std::printf("  round trip        : decode status %d, largest |error| %d LSB of 14 bits\n", status, maxErr);
}

void PrintWireFigures() {
  std::printf("LUT upload figures (SendLuts through a counting packet sender)\n");
  std::printf("  clock time scale %.3g%s; pauses are measured with the wall clock\n", platform::TimeScale(),
              platform::TimeScale() == 1.0 ? " (system timing)" : " (SCALED: unset MIVAR_TIME_SCALE)");
  std::printf("  wire bytes per packet = %d header + record + %d DDC/CI frame + %d acknowledge read\n", kAppMsgHeader,
              DDCCI_FRAME_OVERHEAD, GPROBE_ACK_LEN);
  std::printf("    LUTData %d -> %d, LUTSteepData %d -> %d, LUTMatrix %d -> %d\n", int(sizeof(LUTData)),
              WireBytes(sizeof(LUTData)), int(sizeof(LUTSteepData)), WireBytes(sizeof(LUTSteepData)),
              int(sizeof(LUTMatrix)), WireBytes(sizeof(LUTMatrix)));
  std::printf("  I2C at 100 kHz: %.0f B/s (9 clocks per byte)\n\n", kI2cBytesPerSecond);

  const int rawBytes = LUT_TYPES * LUT_COLORS * kRawTableBytes + kRawMatrixBytes;
  static uint16_t work[LUT_TYPES][LUT_COLORS][LUT_TABLE_SIZE];
  static LutAndMatrix enc;
  for (int which = 0; which < 2; ++which) {
    const RawSet& raw = Set(which);
    std::memset(&enc, 0, sizeof(enc));
    std::printf("Preset \"%s\"\n", raw.name);
    if (Encode(raw, work, &enc) != 0) {
      std::printf("  encode FAILED (no window can be placed)\n\n");
      continue;
    }
    PrintCodecCheck(raw, enc);

    gSent.clear();
    gSent.reserve(128);
    const LutPacketSenderFn saved = gLutPacketSender;
    gLutPacketSender = CountingSender;
    const auto begin = WallClock::now();
    const int status = SendLuts(&enc);
    const auto end = WallClock::now();
    gLutPacketSender = saved;

    int counts[3] = {0, 0, 0};
    long records = 0, wire = 0;
    double pauseMs = 0, minPause = 1e9, maxPause = 0;
    for (size_t i = 0; i < gSent.size(); ++i) {
      const SentPacket& p = gSent[i];
      counts[p.selector - LUT_SEL_DATA]++;
      records += p.recordBytes;
      wire += WireBytes(p.recordBytes);
      const auto next = i + 1 < gSent.size() ? gSent[i + 1].entered : end;
      const double gap = Ms(next - p.left);
      pauseMs += gap;
      minPause = std::min(minPause, gap);
      maxPause = std::max(maxPause, gap);
    }
    const size_t packets = gSent.size();
    const double wireMs = 1000.0 * wire / kI2cBytesPerSecond;
    const double rawMs = 1000.0 * rawBytes / kI2cBytesPerSecond;
    const double linkMs = kLinkAckWaitMs * packets;
    std::printf("  SendLuts status   : %d, %zu packets (%d LUTData, %d LUTSteepData, %d LUTMatrix)\n", status, packets,
                counts[0], counts[1], counts[2]);
    std::printf("  raw tables        : %d bytes (2 types x 3 x 1024 x 2 + matrix %d)\n", rawBytes, kRawMatrixBytes);
    std::printf("  packet records    : %ld bytes (%.1f%% of raw)\n", records, 100.0 * records / rawBytes);
    std::printf("  bytes on the wire : %ld bytes (%.1f%% of raw, %.1f bytes per raw table entry)\n", wire,
                100.0 * wire / rawBytes, double(wire) / (LUT_TYPES * LUT_COLORS * LUT_TABLE_SIZE));
    std::printf("  wire time         : %8.1f ms at 100 kHz (the raw tables alone would take %.1f ms)\n", wireMs, rawMs);
    std::printf(
        "  SendLuts pauses   : %8.1f ms measured over %zu pauses (each %.2f..%.2f ms; nominal %.0f ms"
        " -> %.0f ms)\n",
        pauseMs, packets, minPause, maxPause, kNominalPacingMs, kNominalPacingMs * packets);
    std::printf("  SendLuts total    : %8.1f ms wall clock with the counting sender\n", Ms(end - begin));
    std::printf("  link ack wait     : %8.1f ms (computed: %.0f ms per message before the acknowledge read)\n", linkMs,
                kLinkAckWaitMs);
    std::printf(
        "  upload floor      : %8.1f ms = wire + pauses + ack waits (pauses are %.0f%% of it,"
        " the wire %.0f%%)\n\n",
        wireMs + pauseMs + linkMs, 100.0 * pauseMs / (wireMs + pauseMs + linkMs),
        100.0 * wireMs / (wireMs + pauseMs + linkMs));
  }
}

// ---- Timed benchmarks ----

void BM_Encode(benchmark::State& state, int which) {
  const RawSet& raw = Set(which);
  static uint16_t work[LUT_TYPES][LUT_COLORS][LUT_TABLE_SIZE];
  static LutAndMatrix enc;
  for (auto _ : state) {
    const int status = Encode(raw, work, &enc);
    benchmark::DoNotOptimize(status);
    benchmark::ClobberMemory();
  }
  state.counters["sets/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["steep"] = enc.HasSteep[PRE_TYPE] + enc.HasSteep[POST_TYPE];
  state.SetBytesProcessed(int64_t(state.iterations()) * LUT_TYPES * LUT_COLORS * kRawTableBytes);
}

void BM_Decode(benchmark::State& state, int which) {
  const RawSet& raw = Set(which);
  static uint16_t work[LUT_TYPES][LUT_COLORS][LUT_TABLE_SIZE];
  static uint16_t back[LUT_TYPES][LUT_COLORS][LUT_TABLE_SIZE];
  static LutAndMatrix enc;
  if (Encode(raw, work, &enc) != 0) {
    state.SkipWithError("encode failed");
    return;
  }
  for (auto _ : state) {
    const int status = Decode(enc, back);
    benchmark::DoNotOptimize(status);
    benchmark::ClobberMemory();
  }
  state.counters["sets/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["steep"] = enc.HasSteep[PRE_TYPE] + enc.HasSteep[POST_TYPE];
  state.SetBytesProcessed(int64_t(state.iterations()) * LUT_TYPES * LUT_COLORS * kRawTableBytes);
}

BENCHMARK_CAPTURE(BM_Encode, gamma22, 0);
BENCHMARK_CAPTURE(BM_Encode, steep, 1);
BENCHMARK_CAPTURE(BM_Decode, gamma22, 0);
BENCHMARK_CAPTURE(BM_Decode, steep, 1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  PrintWireFigures();
  std::fflush(stdout);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
