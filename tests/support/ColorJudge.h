// An independent judge of a calibrated preset: the preset's target (its
// primaries, white and tone curve) gives the reference tristimulus values of
// each patch by colour maths written here, Little CMS gives L*a*b*, and CIE94
// (graphic arts, weighted by the reference's chroma) gives the difference. The
// patches are the ColorChecker of the target, the primaries, the secondaries
// and a 17-step grey scale, judged relative to the preset's own white
// luminance (its level is checked on its own).
//
// The judge holds its own copy of every target: the factory presets, the
// user presets the tests answer with, and the ColorChecker chart; nothing it
// judges by comes from the system under test.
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

// A preset's target in the form the monitor stores it: coordinates in
// thousandths, gamma times 10 (0: the sRGB curve), luminance in cd/m2.
struct Preset {
  int xy[4][2];  // red, green, blue, white
  int gamma10;
  int luminance;
};
// The seven factory presets, preset 0 to 6 (sRGB D65, sRGB D50, Adobe RGB,
// BT.709, BT.2020, DCI P3, Native).
extern const Preset kFactoryPresets[7];
// User presets as a standard calibration completes them from the built-in
// tables: the user's own sRGB primaries with a D65 white at 200 cd/m2, the
// Adobe RGB gamut with D65 at 160 cd/m2, the DCI-P3 gamut and white at 48.
extern const Preset kUserSRGB200, kUserAdobe160, kUserP3At48;
Target TargetOf(const Preset& p);
// Checks a preset as stored against the expected one (gtest expectations).
void ExpectStored(const Preset& stored, const Preset& want, const char* what);

// The 8-bit stimuli of the 24 ColorChecker patches in a target space: the
// chart's published xyY under illuminant C, adapted to the target's white
// (Bradford), through the target's primaries and encoding.
std::vector<Rgb> ColorChecker(const Target& t);

// The reference of an 8-bit stimulus, scaled to a white of luminance whiteY.
Xyz Reference(const Target& t, Rgb rgb, double whiteY);
double Cie94(Xyz sample, Xyz reference, Xyz white);

struct Verdict {
  double mean = 0, max = 0;
  double white = 0;  // cd/m2 of full white
  int patches = 0;
  std::vector<double> deltas;  // each judged patch's, in JudgedPatches order
};

// The patches judged: the ColorChecker given, then primaries, secondaries, greys.
std::vector<Rgb> JudgedPatches(const std::vector<Rgb>& colorChecker);
// measure: the light of each stimulus through the preset as an instrument
// sees it, in one state of the monitor.
using MeasureAll = std::function<std::vector<Xyz>(const std::vector<Rgb>&)>;
Verdict Judge(const Target& t, const std::vector<Rgb>& colorChecker, const MeasureAll& measure);
// Judged with the target's own ColorChecker.
Verdict Judge(const Target& t, const MeasureAll& measure);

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

// The figures of the simulated panel a preset's own limits follow from: its
// native primaries and white (xy) and the white's luminance at full backlight
// (its black, a thousandth of that, is left out).
struct PanelFigures {
  double xy[4][2];  // red, green, blue, white
  double whiteLuminance;
};

// The CIE94 difference of each judged patch (the target's own ColorChecker, in
// JudgedPatches order) that the panel leaves when it shows every colour it can
// exactly: the patch's light in the panel's channels, scaled so the target's
// white is the panel's brightest, clipped to what the channels emit. 0 for a
// patch inside the panel's gamut.
std::vector<double> GamutFloors(const Target& t, const PanelFigures& panel);

// The white the maximum luminance pass can give a preset at its luminance.
// The passes step the offset by the scaler's step (cd/m2 of set point); the
// preset's white moves by the panel's white gain of that preset (its white at
// full backlight over the panel's white luminance) per step. The minimum pass
// leaves the white on 48 at set point 48; the maximum pass aims at 252 (at the
// panel's full-drive white for the native preset) and may step 24 times before
// its 25th reading; the scaler interpolates the offset between the two set
// points. The target luminance, or less where 24 steps fall short.
double ReachableWhite(const Preset& p, const PanelFigures& panel, double stepCdm2, bool native);

// The limits of a preset judged on the panel: the base limits, each patch's
// maximum widened by what the panel's gamut leaves of it (GamutFloors), and the
// white judged against ReachableWhite.
struct PresetLimits {
  Limits limits;
  std::vector<double> floors;
  double white;  // the white the judge expects
};
PresetLimits LimitsOnPanel(const Preset& p, Limits base, const PanelFigures& panel, double stepCdm2, bool native);
void ExpectWithin(const Verdict& v, const PresetLimits& l, const char* what);

// Prints the verdict and checks it against the limits (gtest expectations).
void ExpectWithin(const Verdict& v, Limits l, double targetWhite, const char* what);

}  // namespace colorjudge
