// Simulated LCD panel and the scaler's colour pipeline in front of it.
//
// A shown 8-bit patch goes through the loaded pre-LUT (target transfer curve),
// the Q10 3x3 matrix and the post-LUT (panel linearisation), then through the
// panel's own tone response per channel; the panel adds its primaries' light
// and its black level, scaled by the backlight, giving the XYZ an instrument
// would read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tesmarpanel {

constexpr int kLutEntries = 1024;
constexpr int kLutMax = 16383;

using Table = std::array<uint16_t, kLutEntries>;
using LutSet = std::array<Table, 3>;

struct Xyz {
  double X = 0, Y = 0, Z = 0;
};

struct Chromaticity {
  double x = 0, y = 0;
};

struct PanelSpec {
  // Native primaries and the white reached at full drive of all channels.
  Chromaticity red{0.720, 0.300}, green{0.150, 0.820}, blue{0.135, 0.035};
  Chromaticity white{0.305, 0.325};
  double whiteLuminance = 320.0;  // cd/m2 at backlight 1
  // Tone response of each channel: lin = a * d^gamma + (1 - a) * d^(gamma + 0.6),
  // a slightly bent power law as LCD cells show.
  double gamma[3] = {2.35, 2.20, 2.05};
  double bend[3] = {0.85, 0.90, 0.80};
  Xyz black{0.10, 0.11, 0.16};  // light leaking through at drive 0 (backlight 1)
  double backlight = 1.0;
};

// The scaler's colour pipeline state for the active preset.
struct Pipeline {
  LutSet pre;
  LutSet post;
  int16_t matrix[9];  // Q10, as loaded: out[c] = sum_r in[r] * m[3r + c] / 1024
};

class Panel {
 public:
  explicit Panel(const PanelSpec& spec = PanelSpec());

  // Identity tables and matrix (the native state).
  void ResetPipeline();
  Pipeline& pipeline() { return pipeline_; }
  const PanelSpec& spec() const { return spec_; }
  void SetBacklight(double b) { spec_.backlight = b; }

  // XYZ of the shown patch through the pipeline.
  Xyz Show(uint8_t r, uint8_t g, uint8_t b) const;
  // The panel alone, drive levels 0..1.
  Xyz Emit(double dr, double dg, double db) const;
  double ToneResponse(int channel, double d) const;

 private:
  PanelSpec spec_;
  Pipeline pipeline_;
  double primaries_[3][3];  // XYZ of each channel at full drive (columns R, G, B)
};

// Decoder of the LUT upload packets (kinds and layouts below). Feed each packet
// payload in order; Complete() once the matrix packet has arrived.
//   main table packet, 101 bytes: header, total size (u16 LE), packet number,
//     data bytes in packet, 96 data bytes
//   steep packet, 107 bytes: header, start*16-1 (u16), end*16-1 (u16), final
//     (u16), total words (u16), packet number, words in packet, 96 data bytes
//   matrix packet, 19 bytes: 0xF0, nine s16 Q10 values
//   header: bits 7-6 kind (0 pre, 1 post, 2 steep, 3 matrix), 5-4 colour,
//     3 more, 2 steep table of the post-LUT, 1-0 steep step
// A compressed table is 128 groups of 8 bytes: the 64-bit little-endian word
// holds the 14-bit first value in bits 63-50, seven 7-bit deltas below it
// (bits 49-43 first) and a sign flag in bit 0 (deltas two's complement then).
class LutPacketDecoder {
 public:
  // Returns false (and records why) when a packet breaks the layout.
  bool Feed(const uint8_t* data, size_t size);
  bool Complete() const { return complete_; }
  const std::vector<std::string>& errors() const { return errors_; }
  int packets() const { return packets_; }
  // Expands the received tables into a pipeline (pre, post, matrix).
  bool Expand(Pipeline* out) const;

 private:
  struct Steep {
    bool present = false;
    int start = 0, end = 0, step = 0;
    std::array<std::array<uint16_t, 128>, 3> words{};
    int received[3] = {0, 0, 0};
  };
  bool Fail(const std::string& why);
  std::array<std::array<std::array<uint8_t, kLutEntries>, 3>, 2> main_{};
  int mainReceived_[2][3] = {{0, 0, 0}, {0, 0, 0}};
  Steep steep_[2];
  int16_t matrix_[9] = {};
  bool complete_ = false;
  int packets_ = 0;
  std::vector<std::string> errors_;
};

}  // namespace tesmarpanel
