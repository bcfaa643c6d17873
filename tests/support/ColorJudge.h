// An independent judge of a calibrated preset: the preset's target (its
// primaries, white and tone curve) gives the reference tristimulus values of
// each patch by colour maths written here, Little CMS gives L*a*b*, and CIE94
// (graphic arts, weighted by the reference's chroma) gives the difference. The
// patches are the ColorChecker of the target, the primaries, the secondaries
// and a 17-step grey scale, judged relative to the preset's own white
// luminance (its level is checked on its own).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace colorjudge {

struct Xyz {
  double X = 0, Y = 0, Z = 0;
};
struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
};

struct Target {
  double xy[4][2];  // red, green, blue, white
  double gamma;     // 0: the sRGB tone curve
};

// The reference of an 8-bit stimulus, scaled to a white of luminance whiteY.
Xyz Reference(const Target& t, Rgb rgb, double whiteY);
double Cie94(Xyz sample, Xyz reference, Xyz white);

struct Verdict {
  double mean = 0, max = 0;
  double white = 0;  // cd/m2 of full white
  int patches = 0;
};

// The patches judged: the ColorChecker given, then primaries, secondaries, greys.
std::vector<Rgb> JudgedPatches(const std::vector<Rgb>& colorChecker);
// measure: the light of each stimulus through the preset as an instrument
// sees it, in one state of the monitor.
using MeasureAll = std::function<std::vector<Xyz>(const std::vector<Rgb>&)>;
Verdict Judge(const Target& t, const std::vector<Rgb>& colorChecker, const MeasureAll& measure);

struct Limits {
  double mean, max;
  double white;  // cd/m2 either side of the target luminance
};
// The maximum luminance pass takes a reading within 2 cd/m2 of its aim as on
// target, so the white lands within 2 cd/m2 of the target; with instrument
// noise that reading may be a few tenths off the light it measured.
constexpr Limits kQuiet = {0.3, 0.7, 2.0};  // without instrument noise
constexpr Limits kNoisy = {0.5, 1.0, 2.5};
// The instruments' relative noise of each component in the noisy runs.
constexpr double kNoise = 0.0005;

// Prints the verdict and checks it against the limits (gtest expectations).
void ExpectWithin(const Verdict& v, Limits l, double targetWhite, const char* what);

}  // namespace colorjudge
