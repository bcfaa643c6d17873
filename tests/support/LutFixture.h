// LUT and matrix text files as the monitor writes them, and table sets that
// survive the scaler's compression exactly: the fixtures of the LUT upload and
// download tests, in process and end to end.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "TempRoot.h"

namespace lutfixture {

constexpr int kColours = 3;
constexpr int kTableSize = 1024;

using Tables = std::array<std::array<uint16_t, kTableSize>, kColours>;

struct LutSet {
  Tables pre{};
  Tables post{};
  std::array<int16_t, 9> matrix{};
};

// Tables that survive the compression exactly: the pre-LUT rises gently (no
// window); with steep set the post-LUT climbs 400 per entry over its first
// 16 entries in multiples of 4 (a steep window at step 3, whose words keep
// values to a multiple of 4), then runs on gently.
inline LutSet MakeSet(int seed, bool steep) {
  LutSet s;
  for (int c = 0; c < kColours; ++c) {
    for (int i = 0; i < kTableSize; ++i) {
      s.pre[c][i] = static_cast<uint16_t>(std::lround(16383.0 * std::pow(i / 1023.0, 1.0 + 0.1 * c + 0.05 * seed)));
      if (!steep) {
        s.post[c][i] = static_cast<uint16_t>(std::lround(15000.0 * i / 1023.0) + 100 * c + seed);
      } else if (i < 16) {
        s.post[c][i] = static_cast<uint16_t>(4 * (100 * i + c + seed));
      } else {
        const int base = 4 * (1500 + c + seed);
        s.post[c][i] = static_cast<uint16_t>(base + std::lround((i - 15) * (16000.0 - base) / 1008.0));
      }
    }
  }
  s.matrix = {static_cast<int16_t>(1100 + seed), -50, -30, 20, 980, 4, -12, 33, static_cast<int16_t>(1010 - seed)};
  return s;
}

// The two text formats, written here as the monitor writes them.
inline std::string LutText(const std::string& name, bool pre, const Tables& t) {
  std::string s = "LUT: 3 1024\n# " + name + " #\n# " + (pre ? "PreLUT" : "PostLUT") + " #\n";
  const char* colours[] = {"Red", "Green", "Blue"};
  for (int c = 0; c < kColours; ++c) {
    s += std::string("# Begin ") + colours[c] + " #\n";
    for (uint16_t v : t[c]) s += std::to_string(v) + "\n";
  }
  return s + "# END #\n";
}

inline std::string MatrixText(const std::string& name, const std::array<int16_t, 9>& m) {
  std::string s = "# Ostrel 3x3 Matrix \n# " + name + " #\n";
  for (int r = 0; r < 3; ++r)
    s += std::to_string(m[3 * r]) + "\t" + std::to_string(m[3 * r + 1]) + "\t" + std::to_string(m[3 * r + 2]) + "\n";
  return s + "# End #\n";
}

struct SetFiles {
  std::string pre, post, matrix;  // names
};

inline SetFiles FileNames(const std::string& name, int num) {
  const std::string base = name + "-" + std::to_string(num) + "-";
  return {base + "PreLUT.txt", base + "PostLUT.txt", base + "3x3.txt"};
}

inline void WriteSet(const std::string& folder, const std::string& name, int num, const LutSet& s) {
  const SetFiles f = FileNames(name, num);
  ASSERT_TRUE(mivartest::WriteFile(folder + "/" + f.pre, LutText(name, true, s.pre)));
  ASSERT_TRUE(mivartest::WriteFile(folder + "/" + f.post, LutText(name, false, s.post)));
  ASSERT_TRUE(mivartest::WriteFile(folder + "/" + f.matrix, MatrixText(name, s.matrix)));
}

}  // namespace lutfixture
