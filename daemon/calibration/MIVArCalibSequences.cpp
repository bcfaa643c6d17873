// Measurement sequences the calibration procedures are built from: the
// luminance trims, the calibrated primaries, the validation run and its
// delta-E judgement, the BrevikCal file's linear pre-LUT section, and the
// reader of the grey-scale measurement file. Runs on the calibration job
// thread; every reading comes through gDisplayAndMeasure.
#include "MIVArCalibMessages.h"
#include "MIVArCalibSequences.h"
#include "MIVArCalibrationState.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "MIVArBrevikCal.h"
#include "MIVArCalibCalc.h"
#include "MIVArCalibPeers.h"
#include "MIVArDebug.h"
#include "MIVArErrStatus.h"
#include "MIVArSafeFiles.h"
#include "TesmarAppMsg.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace {

constexpr int kPauseMs = 100;
constexpr int kFullDrivePauseMs = 1000;
constexpr int kOffsetStartPauseMs = 1000;
constexpr double kTrimBand = 1.0;          // cd/m2 either side of the set point
constexpr double kMinBandBelow = 0.3;      // minimum pass: on target down to 48 - 0.3
constexpr double kMinBandAbove = 1.0;      // ... and up to 48 + 1
constexpr double kMaxBand = 2.0;           // maximum pass: within 2 of its target
constexpr double kSameChange = 0.2;        // a pass stops when the reading no longer moves
constexpr double kSameChangeRange = 10.0;  // ... once the previous change was below this
constexpr int kNativePreset = DISPLAY_NATIVE_GAMUT_PRESET;
constexpr int kGreyStep = 8;

enum { LUM_CODE_ON_TARGET = 0, LUM_CODE_1 = 1, LUM_CODE_2 = 2 };

MeasureSet Patch(UINT8 r, UINT8 g, UINT8 b) {
  MeasureSet m;
  std::memset(&m, 0, sizeof m);
  m.Color = RGB{r, g, b};
  return m;
}

// The whole part of a reading, kept within int (readings are finite here).
int WholePart(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int>(std::clamp(std::trunc(v), static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

bool FiniteXYZ(const XYZ& m) { return std::isfinite(m.X) && std::isfinite(m.Y) && std::isfinite(m.Z); }

// Shows and measures one patch; a reading that is not a finite number fails.
int Measure(UINT8 r, UINT8 g, UINT8 b, XYZ* out, int average) {
  const int status = gDisplayAndMeasure(r, g, b, out, average);
  if (status != 0) return status;
  if (!FiniteXYZ(*out)) {
    MIVAR_ERR("reading of %d, %d, %d is not a number %s\n", r, g, b, "Measure");
    return FAILURE;
  }
  return 0;
}

int MeasurePatch(MeasureSet* p) { return Measure(p->Color.R, p->Color.G, p->Color.B, &p->Measurement, 1); }

// xy of a reading; -1 when X + Y + Z is zero (or the result is no number).
int Chromaticity(const XYZ& m, xyChromaticity* out) {
  const double sum = m.X + m.Y + m.Z;
  if (sum == 0.0 || !std::isfinite(sum)) return FAILURE;
  const double x = m.X / sum, y = m.Y / sum;
  if (!std::isfinite(x) || !std::isfinite(y)) return FAILURE;
  *out = xyChromaticity{x, y};
  return 0;
}

// A chromaticity as the preset record holds it (times 1000, truncated).
int ToXY(const xyChromaticity& c, XY* out) {
  const double x = std::trunc(c.x * 1000.0), y = std::trunc(c.y * 1000.0);
  if (x < INT16_MIN || x > INT16_MAX || y < INT16_MIN || y > INT16_MAX) return FAILURE;
  *out = XY{static_cast<int16_t>(x), static_cast<int16_t>(y)};
  return 0;
}

void SendLumStep(int aim, int code) {
  LumDetails d{static_cast<int16_t>(aim), static_cast<int16_t>(code)};
  SendCmdArgtoTesmar(TESMAR_MSG_CALIBRATION, CALIB_SUB_LUM_STEP, &d);
}

// One offset pass over full white. Each step moves the offset toward Target
// until the reading is on target, stops moving (unless Still is false) or the
// tries are used up; the last try outside the band sends nothing.
struct OffsetPass {
  int aim;        // LumDetails.ActualLuminance of the steps
  double target;  // cd/m2 the readings are judged against
  double below;   // band under the target
  double above;   // band over the target
  int raise;      // code that raises the luminance
  int lower;      // code that lowers it
  int tries;
  bool still;  // stop when the reading no longer moves
};

int RunOffsetPass(const OffsetPass& p) {
  double prev = -1, prevChange = -1;
  bool havePrev = false, havePrevChange = false;
  for (int n = 1; n <= p.tries; ++n) {
    XYZ m{0, 0, 0};
    const int status = Measure(255, 255, 255, &m, 1);
    if (status != 0) return status;
    const double y = m.Y;
    const double change = prev - y;
    MIVAR_PROG("Diff is : %f, Old Diff is : %f, Prev is : %f, Measurent value is : %f \n", change, prevChange, prev, y);
    if (p.still && havePrev && havePrevChange && std::fabs(prevChange) < kSameChangeRange) {
      if (std::fabs(change) < kSameChange) {
        MIVAR_PROG("*************************  Here in 'same' condition ONE ");
        return 0;
      }
      if (std::fabs(change + prevChange) < kSameChange) {
        MIVAR_PROG("************************* Here in 'same' condition TWO ");
        return 0;
      }
    }
    int code = LUM_CODE_ON_TARGET;
    if (y < p.target - p.below) code = p.raise;
    if (y > p.target + p.above) code = p.lower;
    if (code == LUM_CODE_ON_TARGET) {
      SendLumStep(p.aim, LUM_CODE_ON_TARGET);
      return 0;
    }
    if (n == p.tries) break;
    SendLumStep(p.aim, code);
    prevChange = change;
    havePrevChange = true;
    prev = y;
    havePrev = true;
  }
  return 0;
}

int MinimumPass(int tries) {
  return RunOffsetPass(OffsetPass{LUM_MIN_TARGET, static_cast<double>(LUM_MIN_TARGET), kMinBandBelow, kMinBandAbove,
                                  LUM_CODE_1, LUM_CODE_2, tries, true});
}

}  // namespace

// clang-format off
const MeasureSet CCsRGBInput[COLOR_CHECKER_PATCHES] = {
    Patch(243, 242, 237), Patch(201, 201, 201), Patch(161, 161, 161), Patch(122, 122, 121),
    Patch(83, 83, 83),    Patch(50, 49, 50),    Patch(115, 80, 64),   Patch(195, 151, 130),
    Patch(94, 123, 156),  Patch(88, 108, 65),   Patch(130, 129, 177), Patch(100, 190, 171),
    Patch(217, 122, 37),  Patch(72, 91, 165),   Patch(194, 84, 98),   Patch(91, 59, 107),
    Patch(160, 188, 60),  Patch(230, 163, 42),  Patch(46, 60, 153),   Patch(71, 150, 69),
    Patch(177, 44, 56),   Patch(238, 200, 27),  Patch(187, 82, 148),  Patch(0, 135, 166),
};
const MeasureSet CCAdobeInput[COLOR_CHECKER_PATCHES] = {
    Patch(242, 241, 236), Patch(200, 200, 199), Patch(159, 160, 159), Patch(122, 121, 120),
    Patch(84, 84, 84),    Patch(53, 53, 53),    Patch(106, 81, 67),   Patch(182, 149, 130),
    Patch(103, 122, 154), Patch(95, 108, 69),   Patch(129, 128, 174), Patch(133, 189, 170),
    Patch(194, 121, 48),  Patch(79, 91, 162),   Patch(170, 85, 97),   Patch(84, 62, 105),
    Patch(167, 186, 73),  Patch(213, 162, 57),  Patch(54, 62, 149),   Patch(101, 148, 76),
    Patch(152, 48, 58),   Patch(228, 199, 55),  Patch(164, 83, 144),  Patch(63, 134, 163),
};
// clang-format on

int SimpleLuminanceCalibration(UINT16 TargetLuminance, UINT8 R, UINT8 G, UINT8 B) {
  MIVAR_PROG("Luminance to be calibrated is : %d, %d, %d \n", R, G, B);
  const double target = TargetLuminance;
  int setPoint = TargetLuminance;
  int status = 0;
  for (int n = 0; n < LUM_TRIM_TRIES; ++n) {
    XYZ m{0, 0, 0};
    status = Measure(R, G, B, &m, 1);
    if (status != 0) return status;
    if (m.Y >= target - kTrimBand && m.Y <= target + kTrimBand) {
      MIVAR_PROG("Target Luminance Acheived... ");
      break;
    }
    // Above the set point the whole part of the excess comes off, below the
    // whole part of the shortfall is added: both are trunc(T - Y).
    const int error = WholePart(target - m.Y);
    setPoint = std::clamp(setPoint + error, 0, static_cast<int>(INT16_MAX));
    MIVAR_PROG("Error is : %d. Measured value is : %.3f \n", error, m.Y);
    SetLuminance(static_cast<UINT16>(setPoint));
    platform::SleepMs(kPauseMs);
  }
  return status;
}

int CalibrateLuminanceOffsets(int preset_num) {
  UINT8 on = 1, off = 0;
  SendCmdArgtoTesmar(TESMAR_MSG_CALIBRATION, CALIB_SUB_FULL_DRIVE, &on);
  platform::SleepMs(kFullDrivePauseMs);
  XYZ white{0, 0, 0};
  int status = Measure(255, 255, 255, &white, 1);
  if (status != 0) return status;
  const int maxWhole = WholePart(white.Y);
  platform::SleepMs(kPauseMs);

  if (preset_num == kNativePreset) {
    int16_t nativeMax = static_cast<int16_t>(std::clamp(WholePart(white.Y - LUM_MAX_AIM) / 2 + LUM_MAX_AIM,
                                                        static_cast<int>(INT16_MIN), static_cast<int>(INT16_MAX)));
    SendCmdArgtoTesmar(TESMAR_MSG_CALIBRATION, CALIB_SUB_NATIVE_MAX_LUM, &nativeMax);
    platform::SleepMs(kPauseMs);
  }

  SendCmdArgtoTesmar(TESMAR_MSG_CALIBRATION, CALIB_SUB_FULL_DRIVE, &off);
  platform::SleepMs(kPauseMs);
  SendCmdArgtoTesmar(TESMAR_MSG_CALIBRATION, CALIB_SUB_LUM_OFFSETS, nullptr);
  platform::SleepMs(kOffsetStartPauseMs);
  SetLuminance(LUM_MIN_TARGET);
  MIVAR_PROG("MIN ################################# ");
  status = MinimumPass(LUM_OFFSET_PASS_TRIES);
  if (status != 0) return status;

  const int maxTarget = maxWhole < LUM_MAX_SET_POINT ? maxWhole - 1 : LUM_MAX_SET_POINT;
  MIVAR_PROG("************************ MAX value is : %d \n", maxTarget);
  const bool native = preset_num == kNativePreset;
  SetLuminance(static_cast<UINT16>(std::clamp(native ? LUM_MAX_SET_POINT : maxTarget, 0, static_cast<int>(INT16_MAX))));
  MIVAR_PROG("MAX ################################# ");
  // The native preset aims at the panel's own maximum, and is trimmed to it
  // whatever the readings do.
  const double aim = native ? maxWhole : maxTarget;
  status = RunOffsetPass(
      OffsetPass{LUM_MAX_AIM, aim, kMaxBand, kMaxBand, LUM_CODE_2, LUM_CODE_1, LUM_OFFSET_PASS_TRIES, !native});
  if (status != 0) return status;

  SetLuminance(LUM_MIN_TARGET);
  MIVAR_PROG("MIN ################################# ");
  return MinimumPass(LUM_SECOND_MIN_PASS_TRIES);
}

int CreateTargetPrimaries(MeasureSet* RGBWValues, ColorSpacePresets CsData, ColorSpacePresets* CalculatedData) {
  if (RGBWValues == nullptr || CalculatedData == nullptr) return FAILURE;
  MIVAR_PROG("Show RGBW values \n");
  XY xy[PRIMARY_PATCHES];
  for (int i = 0; i < PRIMARY_PATCHES; ++i) {
    const int status = MeasurePatch(&RGBWValues[i]);
    if (status != 0) return status;
    if (Chromaticity(RGBWValues[i].Measurement, &RGBWValues[i].CalculatedValues) != 0 ||
        ToXY(RGBWValues[i].CalculatedValues, &xy[i]) != 0) {
      MIVAR_ERR("primary %d has no chromaticity %s\n", i, "CreateTargetPrimaries");
      return FAILURE;
    }
  }
  *CalculatedData = CsData;
  CalculatedData->RedXY = xy[0];
  CalculatedData->GreenXY = xy[1];
  CalculatedData->BlueXY = xy[2];
  CalculatedData->WhitePointXY = xy[3];
  if (SendCmdArgtoTesmar(TESMAR_MSG_CALIBRATION, CALIB_SUB_PATCHES_DONE, nullptr) != 0) {
    MIVAR_ERR("CALIB_COLOR_PATCH_COMPLETE Error ");
    return FAILURE;
  }
  return 0;
}

int ValidateColorSpace(MeasureSet* Input, int ColorLimit, GreyscaleValidation* Grey, MeasureSet* SecondaryValues) {
  if ((Input == nullptr && ColorLimit > 0) || SecondaryValues == nullptr) return FAILURE;
  for (int i = 0; i < ColorLimit; ++i) {
    const int status = MeasurePatch(&Input[i]);
    if (status != 0) return status;
  }
  MIVAR_PROG("Show Secondary values \n");
  for (int i = 0; i < SECONDARY_PATCHES; ++i) {
    const int status = MeasurePatch(&SecondaryValues[i]);
    if (status != 0) return status;
    if (Chromaticity(SecondaryValues[i].Measurement, &SecondaryValues[i].CalculatedValues) != 0) {
      MIVAR_ERR("secondary %d has no chromaticity %s\n", i, "ValidateColorSpace");
      return FAILURE;
    }
  }
  if (Grey != nullptr) {
    Grey->NumLevels = GREYSCALE_LEVELS;
    for (int i = 0; i < GREYSCALE_LEVELS; ++i) {
      const UINT8 level = static_cast<UINT8>(i == 0 ? 0 : kGreyStep * i - 1);
      Grey->Levels[i] = level;
      const int status = Measure(level, level, level, &Grey->Values[i], 1);
      if (status != 0) return status;
    }
  }
  SendCmdArgtoTesmar(TESMAR_MSG_CALIBRATION, CALIB_SUB_PATCHES_DONE, nullptr);
  return 0;
}

int AverageDisplayPattern(UINT8 Level, int AveragingRange, XYZ* BasicColors) {
  if (BasicColors == nullptr) return FAILURE;
  int average = AveragingRange;
  if (sCalibrationParams.CalibrationType == USER_CALIBRATION && sBrevikCalXmlData.Average_Below_RGBAvg >= Level &&
      sBrevikCalXmlData.Average_Meas_N >= 1)
    average = sBrevikCalXmlData.Average_Meas_N;
  if (average < 1) average = 1;
  XYZ m{0, 0, 0};
  if (Measure(Level, Level, Level, &m, average) != 0) return FAILURE;
  BasicColors[WHITE] = m;
  platform::SleepMs(kPauseMs);
  return 0;
}

int SetLinearSection(UINT16* PreLuts) {
  if (PreLuts == nullptr) return 0;
  const int n = sBrevikCalXmlData.SetLinearSection;
  const double gamma = sBrevikCalXmlData.TargetPrimaries.Gamma;
  if (n < 1 || n > LUT_TABLE_SIZE || !(gamma > 1.0)) return 0;
  // A section of the whole table is anchored on the channel's last entry, the
  // one past it not being there.
  const int anchor = std::min(n, LUT_TABLE_SIZE - 1);
  for (int c = 0; c < 3; ++c) {
    UINT16* lut = PreLuts + c * LUT_TABLE_SIZE;
    const int top = lut[anchor];
    for (int i = 0; i <= n - 2 && i < anchor; ++i) lut[i] = static_cast<UINT16>(top * i / anchor);
  }
  return 0;
}

int CreateValidationData(XYZ* XYZOut, RGB* RGBOut, const MeasureSet* Patches, const MeasureSet* RGBWValues,
                         const MeasureSet* SecondaryValues) {
  int k = 0;
  auto put = [&](const MeasureSet& m) {
    RGBOut[k] = m.Color;
    XYZOut[k] = m.Measurement;
    ++k;
  };
  for (int i = 0; i < COLOR_CHECKER_PATCHES; ++i) put(Patches[i]);
  for (int i = 0; i < 3; ++i) put(RGBWValues[i]);
  for (int i = 0; i < SECONDARY_PATCHES; ++i) put(SecondaryValues[i]);
  return 0;
}

int CheckDeltaValue(int CSType, const double* Deltas) {
  const double limit = CSType == 0 ? DELTAE_LIMIT_SRGB : DELTAE_LIMIT_OTHER;
  double sum = 0, max = 0;
  bool finite = true;
  for (int i = 0; i < DELTAE_PATCHES; ++i) {
    if (!std::isfinite(Deltas[i])) finite = false;
    sum += Deltas[i];
    if (i == 0 || Deltas[i] > max) max = Deltas[i];
  }
  const double mean = sum / DELTAE_PATCHES;
  MIVAR_PROG("\n Average Delta E = %f \n", mean);
  MIVAR_PROG("\n Maximum Delta E = %f \n", max);
  MIVAR_PROG("limit %f\n", limit);
  // A value that is no number cannot show the calibration within its limits.
  if (!finite || max > limit || mean > DELTAE_MEAN_LIMIT) return DELTA_ERROR;
  return 0;
}

int CompareColorSpacePrimaries(const xyChromaticity*, double Gamma) { return Gamma == 0 ? 0 : FAILURE; }

namespace {

// Splits a value line into exactly Count decimal numbers separated by commas
// (spaces around them allowed). false for anything else or a number that is
// not finite.
bool ParseNumbers(const std::string& line, float* out, int count) {
  const char* p = line.c_str();
  for (int i = 0; i < count; ++i) {
    while (*p == ' ' || *p == '\t') ++p;
    char* end = nullptr;
    errno = 0;
    const float v = std::strtof(p, &end);
    if (end == p || errno == ERANGE || !std::isfinite(v)) return false;
    out[i] = v;
    p = end;
    while (*p == ' ' || *p == '\t') ++p;
    if (i + 1 < count) {
      if (*p != ',') return false;
      ++p;
    }
  }
  return *p == '\0';
}

// The lines of a text that hold anything but blanks, without their line ends.
std::vector<std::string> NonEmptyLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (line.find_first_not_of(" \t") != std::string::npos) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

constexpr int kValueLines[BASIC_COLOR_COUNT] = {3, 6, 9, 12, 15};  // 1-based
constexpr int kFirstLevelLine = 17;
constexpr int kFileLevels = RAMP_BASE_ENTRIES - 1;

}  // namespace

int GetLuminancefromFile(XYZ* BasicColors) {
  if (BasicColors == nullptr) return FAILURE;
  // The web application can write the file's folder: the file is read only
  // when it is a regular one within its bound, reached without a link.
  const std::string path = platform::RootedPath(GREYSCALE_FILE);
  const size_t slash = path.rfind('/');
  UniqueFd folder(OpenRootFolder(path.substr(0, slash)));
  std::string text;
  const int got = folder.ok() ? ReadRegularFileAt(folder.get(), path.substr(slash + 1),
                                                  static_cast<uint64_t>(GREYSCALE_FILE_MAX_BYTES), &text)
                              : -1;
  if (got != 0 && errno != EFBIG) {
    MIVAR_ERR("pFile NULL GetLuminancefromFile");
    return FAILURE;
  }
  const std::vector<std::string> lines = NonEmptyLines(text);
  if (got != 0 || static_cast<int>(lines.size()) < kFirstLevelLine + kFileLevels - 1) {
    MIVAR_ERR("grey-scale file unreadable or short %s\n", "GetLuminancefromFile");
    return FAILURE;
  }
  XYZ basics[BASIC_COLOR_COUNT];
  for (int s = 0; s < BASIC_COLOR_COUNT; ++s) {
    float v[3];
    if (!ParseNumbers(lines[kValueLines[s] - 1], v, 3)) {
      MIVAR_ERR("grey-scale file line %d malformed %s\n", kValueLines[s], "GetLuminancefromFile");
      return FAILURE;
    }
    basics[s] = XYZ{v[0], v[1], v[2]};
  }
  UINT8 levels[kFileLevels];
  XYZ values[kFileLevels];
  for (int k = 0; k < kFileLevels; ++k) {
    float v[4];
    const int line = kFirstLevelLine + k;
    // Levels are whole drive levels, ascending, as the ramp keeps them.
    if (!ParseNumbers(lines[line - 1], v, 4) || v[0] < 1 || v[0] > 255 || v[0] != std::trunc(v[0]) ||
        (k > 0 && v[0] <= levels[k - 1])) {
      MIVAR_ERR("grey-scale file line %d malformed %s\n", line, "GetLuminancefromFile");
      return FAILURE;
    }
    levels[k] = static_cast<UINT8>(v[0]);
    values[k] = XYZ{v[1], v[2], v[3]};
  }
  std::memcpy(BasicColors, basics, sizeof basics);
  for (int k = 0; k < kFileLevels; ++k) {
    Ramp.Levels[k + 1] = levels[k];
    Ramp.xyz[k + 1] = values[k];
  }
  Ramp.GsTotal = RAMP_BASE_ENTRIES;
  return 0;
}

int GetBasicColors(XYZ* BasicColors) {
  if (BasicColors == nullptr) return FAILURE;
  const PrimaryDetails& e = sBrevikCalXmlData.ExternalPrimaries;
  const xyChromaticity primaries[4] = {e.Red, e.Green, e.Blue, e.WhitePoint};
  const double lum = BasicColors[WHITE].Y;
  double M[3][3];
  const double wx = primaries[3].x, wy = primaries[3].y;
  if (!std::isfinite(lum) || !(wy > 0) || ComputeRGB2XYZ_xyz(primaries, lum, M) != 0) {
    MIVAR_ERR("external primaries give no matrix %s\n", "GetBasicColors");
    return FAILURE;
  }
  XYZ out[3];
  for (int c = 0; c < 3; ++c) {
    out[c] = XYZ{M[0][c], M[1][c], M[2][c]};
    if (!FiniteXYZ(out[c])) return FAILURE;
  }
  const XYZ white{lum * wx / wy, lum, lum * (1.0 - wx - wy) / wy};
  if (!FiniteXYZ(white)) return FAILURE;
  for (int c = 0; c < 3; ++c) BasicColors[c] = out[c];
  BasicColors[WHITE] = white;
  return 0;
}
