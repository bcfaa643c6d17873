// Calibration calculation: the basic-colour and grey-ramp measurements, the
// grey-ramp record, the inverse Catmull-Rom interpolation behind the post-LUTs
// and the matrix calculation with its normalisation and contrast scaling.
// Runs on the calibration job thread only; Ramp has no lock.
#include "MIVArCalibCalc.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "MIVArBrevikCal.h"
#include "MIVArCalibPeers.h"
#include "MIVArDebug.h"
#include "MIVArErrStatus.h"
#include "MIVArSafeFiles.h"
#include "platform/clock.h"
#include "platform/paths.h"

// Turns readings of the panel into the tables and matrix that calibrate it, with this one record
// carrying state between the stages. CalibrationMeasurements fills the grey ramp,
// CalibrationMatrix then stores the two matrices, and CalculateNewPostLuts uses both to build the
// curves that InverseInterpolate reads. That order matters, because each stage takes what the
// earlier ones left here without checking that they ran. The calculation is not purely arithmetic:
// it can show and measure further patches, so the display and the instrument may still be needed
// while it runs.
RAMP Ramp;

namespace {

constexpr const char* kWebTmpfs = "/home/divudazorivEdo/tmpfs";
constexpr const char* kGreyScaleFolder = "Web";
constexpr const char* kGreyScaleName = "GreyScaleMeasurement.txt";
constexpr int kBasicAverage = 2;
constexpr int kPauseMs = 100;
// Largest accepted error in normalised light, about a hundredth of the 1/1023 step between table
// entries.
constexpr double kConverge = 1e-5;
constexpr int kMaxSteps = 100;

// Cubic through four equally spaced points that runs from P1 at t = 0 to P2 at t = 1; P0 and P3
// only shape the slopes at the two ends.
double CatmullRom(double P0, double P1, double P2, double P3, double t) {
  return 0.5 *
         (2 * P1 + (P2 - P0) * t + (2 * P0 - 5 * P1 + 4 * P2 - P3) * t * t + (3 * P1 - P0 - 3 * P2 + P3) * t * t * t);
}

bool Finite(const double M[3][3]) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (!std::isfinite(M[r][c])) return false;
  return true;
}

// Maps a linear share of full light to a post-LUT index by truncation, so 0.5 gives 511. NaN and
// infinity are caught first because converting them to int is undefined.
int WhiteIndex(double t) {
  if (!std::isfinite(t)) return 0;
  return std::clamp(static_cast<int>(t * 1023.0), 0, LUT_TABLE_SIZE - 1);
}

// Steps 1 to 4: C = Native^-1 * Source normalised so the largest row sum is 1.
int CalibrationMatrix(const xyChromaticity Primaries[4], const XYZ BasicColors[BASIC_COLOR_COUNT], double WhiteLum,
                      double C[3][3]) {
  double Native[3][3], Source[3][3], NativeInv[3][3];
  if (ComputeRGB2XYZ_XYZ(BasicColors, Native) != 0 || MatrixInverse(Native, NativeInv) != 0) {
    // Without an inverse there is no panel matrix and any table would be garbage.
    MIVAR_ALWAYS("Warning: CalibrationCalculation ");
    return FAILURE;
  }
  if (ComputeRGB2XYZ_xyz(Primaries, WhiteLum, Source) != 0) {
    MIVAR_ALWAYS("Warning: CalibrationCalculation ");
    return FAILURE;
  }
  // CalculateNewPostLuts needs this inverse to turn ramp readings into channel light. It is stored
  // before the checks below, so a later failure here still leaves it replaced.
  std::memcpy(Ramp.PanelMatrix, NativeInv, sizeof(NativeInv));
  MatrixMul3x3And3x3(NativeInv, Source, C);
  // Multiplying by (1, 1, 1) gives the row sums, which are the linear drive each panel channel
  // needs for the target white. Sums of 0.8, 0.5 and 0.4 become 1, 0.625 and 0.5, so the busiest
  // channel just reaches full drive and the ratios are kept.
  const double one[3] = {1, 1, 1};
  double T[3];
  MatrixMul3x3And3x1(C, one, T);
  const double top = std::max({T[0], T[1], T[2]});
  if (!std::isfinite(top) || top <= 0) return FAILURE;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) C[r][c] /= top;
  if (!Finite(C)) return FAILURE;
  std::memcpy(Ramp.CalibMatrix, C, sizeof(Ramp.CalibMatrix));
  return 0;
}

// Common path of both public calculations. PostBasics supplies only the black and white used for
// the post-LUTs, while BasicColors forms the matrix. CalibrationMatrix must come first because the
// post-LUTs read the matrices it leaves in Ramp.
int Calculate(const xyChromaticity Primaries[4], double Gamma, const XYZ BasicColors[BASIC_COLOR_COUNT],
              const XYZ PostBasics[BASIC_COLOR_COUNT], uint16_t Matrix[3][3], uint16_t PreLuts[3][LUT_TABLE_SIZE],
              uint16_t PostLuts[3][LUT_TABLE_SIZE], double WhiteLum, int16_t ContrastRatio) {
  double C[3][3];
  if (CalibrationMatrix(Primaries, BasicColors, WhiteLum, C) != 0) return FAILURE;
  const int status = CalculatePreLuts(PreLuts, Gamma);
  if (status != 0) return status;
  CalculateNewPostLuts(PostLuts, PostBasics);
  // Zero or a negative ratio leaves the matrix unscaled and measures nothing more here.
  if (ContrastRatio > 0) {
    const double one[3] = {1, 1, 1};
    double T[3];
    MatrixMul3x3And3x1(C, one, T);
    int index[3];
    uint8_t white[3];
    for (int c = 0; c < 3; ++c) {
      index[c] = WhiteIndex(T[c]);
      // Brings the 14-bit table value down to an 8-bit patch level, truncating: 8192 becomes 127.
      // The post-LUTs must therefore be complete before the contrast step.
      white[c] = static_cast<uint8_t>(PostLuts[c][index[c]] / 16383.0 * 255.0);
    }
    MIVAR_ALWAYS("###########################    T matrix are %.6f, \t%.6f, \t%.6f \n", T[0], T[1], T[2]);
    MIVAR_ALWAYS("###########################    indexRGB are %d, \t%d, \t%d \n", index[0], index[1], index[2]);
    MIVAR_ALWAYS("###########################    PostLuts are %d, \t%d, \t%d \n", PostLuts[0][index[0]],
                 PostLuts[1][index[1]], PostLuts[2][index[2]]);
    // Only the local C is scaled; Ramp.CalibMatrix keeps the unscaled values.
    ApplyContrastRatio(ContrastRatio, white, C);
  }
  MatrixTranspose(C);
  return MatrixConvert(C, Matrix);
}

}  // namespace

int CalibrationMeasurements(XYZ BasicColors[BASIC_COLOR_COUNT], int AveragingRange) {
  struct Patch {
    uint8_t r, g, b;
    int slot;
  };
  static const Patch patches[] = {
      {0, 0, 0, BLACK}, {255, 0, 0, RED}, {0, 255, 0, GREEN}, {0, 0, 255, BLUE}, {255, 255, 255, WHITE}};
  for (const Patch& p : patches) {
    if (gDisplayAndMeasure(p.r, p.g, p.b, &BasicColors[p.slot], kBasicAverage) != 0) return FAILURE;
    platform::SleepMs(kPauseMs);
  }
  // The ramp has to be measured before the file is written, since the writer takes its grey rows
  // from Ramp. A failed write does not fail the measurements.
  const int status = MeasureChannels(AveragingRange);
  if (status == 0) WriteGreyScaleMeasurementToFileForThirdParty(BasicColors);
  return status;
}

// Measures from 255 down to 16 but stores in ascending order, as AddNewEntry's search expects.
// Level 0 is not measured and counts as zero light.
int MeasureChannels(int AveragingRange) {
  Ramp.Levels[0] = 0;
  Ramp.xyz[0] = XYZ{0, 0, 0};
  for (int i = 0; i < RAMP_BASE_ENTRIES - 1; ++i) {
    // The first step is special because 256 would wrap to 0 in eight bits. After it come 240, 224
    // and so on down to 16, landing in slots 15 to 1.
    const uint8_t level = static_cast<uint8_t>(i == 0 ? 255 : 256 - 16 * i);
    XYZ work[BASIC_COLOR_COUNT] = {};
    const int status = gAverageDisplayPattern(level, AveragingRange, work);
    if (status != 0) return status;
    Ramp.Levels[16 - i] = level;
    Ramp.xyz[16 - i] = work[WHITE];
  }
  // Resetting the count also drops any levels AddNewEntry inserted during an earlier calculation.
  // It is not reached when a reading fails.
  Ramp.GsTotal = RAMP_BASE_ENTRIES;
  return 0;
}

int WriteGreyScaleMeasurementToFileForThirdParty(const XYZ BasicColors[BASIC_COLOR_COUNT]) {
  std::string text;
  char line[1024];  // three doubles of any size in %.3f
  // snprintf returns the length it wanted, or a negative number on error, so the clamp keeps the
  // append inside the buffer.
  auto add = [&](int n) {
    text.append(line, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof line) - 1)));
  };
  static const char* heads[] = {"#RED", "#GREEN", "#BLUE", "#WHITE"};
  for (int s = 0; s < 4; ++s)
    add(std::snprintf(line, sizeof line, "%s\nX,\tY,\tZ\n%.3f,%.3f,%.3f\n", heads[s], BasicColors[s].X,
                      BasicColors[s].Y, BasicColors[s].Z));
  add(std::snprintf(line, sizeof line, "#BLACK\nX,\tY,\tZ\n%.3f,%.3f,%.3f\n\n", BasicColors[BLACK].X,
                    BasicColors[BLACK].Y, BasicColors[BLACK].Z));
  text += "#Level,\tX,\tY,\tZ\n";
  for (int i = 1; i < RAMP_BASE_ENTRIES; ++i)
    add(std::snprintf(line, sizeof line, "%d,%.3f,%.3f,%.3f\n", Ramp.Levels[i], Ramp.xyz[i].X, Ramp.xyz[i].Y,
                      Ramp.xyz[i].Z));
  // The web application can write the folder: the file is never written
  // through a link or into a special file put there in its place.
  UniqueFd folder(OpenFolderBelow(platform::RootedPath(kWebTmpfs), kGreyScaleFolder, false));
  if (!folder.ok() || WriteFileAt(folder.get(), kGreyScaleName, text.data(), text.size()) != 0) {
    MIVAR_ERR("pFile NULL WriteGreyScaleMeasurementToFileForThirdParty");
    return FAILURE;
  }
  ::syncfs(folder.get());
  return 0;
}

// Inserts one measured grey level at its sorted place. A level already present succeeds without a
// new reading, and a full ramp fails.
int AddNewEntry(uint8_t Val) {
  const int n = std::clamp(Ramp.GsTotal, 0, RAMP_MAX_ENTRIES);
  if (n >= RAMP_MAX_ENTRIES) return FAILURE;
  int pos = 0;
  while (pos < n && Ramp.Levels[pos] < Val) ++pos;
  if (pos < n && Ramp.Levels[pos] == Val) return 0;
  XYZ m = {0, 0, 0};
  // Measuring before anything is shifted leaves the ramp intact if the reading fails.
  const int status = gDisplayAndMeasure(Val, Val, Val, &m, 1);
  if (status != 0) return status;
  std::memmove(&Ramp.Levels[pos + 1], &Ramp.Levels[pos], (n - pos) * sizeof(Ramp.Levels[0]));
  std::memmove(&Ramp.xyz[pos + 1], &Ramp.xyz[pos], (n - pos) * sizeof(Ramp.xyz[0]));
  Ramp.Levels[pos] = Val;
  Ramp.xyz[pos] = m;
  Ramp.GsTotal = n + 1;
  return 0;
}

// Finds the drive, 0 to 1, at which a channel emits the light Val. It solves the light curve for t
// and then evaluates the drive curve at the same t. Values beyond the ends return the end drives,
// and -1 means no solution.
double InverseInterpolate(double Val, int Color) {
  const int n = std::clamp(Ramp.GsTotal, 0, RAMP_MAX_ENTRIES);
  if (n < 2 || Color < 0 || Color > 2 || !std::isfinite(Val)) return -1.0;
  const double* Lc = Ramp.L[Color];
  if (Val <= Lc[0]) return Ramp.V[0];
  if (Val >= Lc[n - 1]) return Ramp.V[n - 1];
  int i = 0;
  while (i < n - 1 && !(Lc[i] <= Val && Val <= Lc[i + 1])) ++i;
  if (i >= n - 1) {
    MIVAR_ALWAYS("InverseInterpolate(): Failed to converge");
    return -1.0;
  }
  // At either end of the ramp the missing outer neighbour is replaced by the end point itself.
  const int p0 = i == 0 ? 0 : i - 1, p1 = i, p2 = i + 1, p3 = i + 2 >= n ? n - 1 : i + 2;
  double t = 0.5, step = 0.25;
  double value = CatmullRom(Lc[p0], Lc[p1], Lc[p2], Lc[p3], t);
  // Bisection that assumes light rises with t. From 0.5 it moves by 0.25, then 0.125 and so on;
  // the steps add up to less than 0.5, so t stays within the segment.
  for (int count = kMaxSteps; std::fabs(value - Val) >= kConverge && count > 0; --count) {
    t += value < Val ? step : -step;
    step /= 2;
    value = CatmullRom(Lc[p0], Lc[p1], Lc[p2], Lc[p3], t);
  }
  if (std::fabs(value - Val) > kConverge) {
    MIVAR_ALWAYS("InverseInterpolate(): Failed to converge");
    return -1.0;
  }
  return CatmullRom(Ramp.V[p0], Ramp.V[p1], Ramp.V[p2], Ramp.V[p3], t);
}

// Builds the table that linearises each channel: the index is wanted light, the entry is the drive
// that yields it.
int CalculateNewPostLuts(uint16_t Lut[3][LUT_TABLE_SIZE], const XYZ BasicColors[BASIC_COLOR_COUNT]) {
  if (Ramp.GsTotal < 2) Ramp.GsTotal = 2;
  Ramp.GsTotal = std::min(Ramp.GsTotal, RAMP_MAX_ENTRIES);
  Ramp.xyz[Ramp.GsTotal - 1] = BasicColors[WHITE];
  const XYZ Black = BasicColors[BLACK];
  const double one[3] = {1, 1, 1};
  double T[3];
  MatrixMul3x3And3x1(Ramp.CalibMatrix, one, T);
  const bool external =
      sBrevikCalXmlData.sBrevikCalXmlStatus.ExternalPrimariesFound && sBrevikCalXmlData.TargetPrimaries.External == 1;
  // Adds a ramp point at each channel's white drive level, so the curve is most exact where the
  // calibrated white lies. A share of 0.5 gives level 128. A failed reading is ignored and the
  // curve simply lacks that point.
  if (!external)
    for (int c = 0; c < 3; ++c) {
      const double level = std::isfinite(T[c]) ? std::clamp(0.5 + T[c] * 255.0, 0.0, 255.0) : 0.0;
      AddNewEntry(static_cast<uint8_t>(level));
    }
  const int n = Ramp.GsTotal;
  // The ends are pinned to exactly 0 and 1, so the readings in the first and last slots do not
  // shape the curve.
  Ramp.V[0] = 0;
  Ramp.V[n - 1] = 1;
  for (int c = 0; c < 3; ++c) {
    Ramp.L[c][0] = 0;
    Ramp.L[c][n - 1] = 1;
  }
  for (int i = 1; i <= n - 2; ++i) {
    Ramp.V[i] = Ramp.Levels[i] / 255.0;
    // Removing the black reading leaves only the light added by the drive, which the panel matrix
    // then splits into red, green and blue shares.
    const double d[3] = {Ramp.xyz[i].X - Black.X, Ramp.xyz[i].Y - Black.Y, Ramp.xyz[i].Z - Black.Z};
    double l[3];
    MatrixMul3x3And3x1(Ramp.PanelMatrix, d, l);
    for (int c = 0; c < 3; ++c) Ramp.L[c][i] = l[c];
  }
  for (int k = 0; k < LUT_TABLE_SIZE; ++k)
    for (int c = 0; c < 3; ++c) {
      // The clamp also turns the -1 of a failed interpolation into 0. Entry 1023 looks up full
      // light and so stores 16383.
      const double v = std::clamp(InverseInterpolate(k / 1023.0, c), 0.0, 1.0);
      Lut[c][k] = static_cast<uint16_t>(v * 16383.0 + 0.5);
    }
  return 0;
}

int CalibrationCalculation(const xyChromaticity Primaries[4], double Gamma, const XYZ BasicColors[BASIC_COLOR_COUNT],
                           uint16_t Matrix[3][3], uint16_t PreLuts[3][LUT_TABLE_SIZE],
                           uint16_t PostLuts[3][LUT_TABLE_SIZE], double WhiteLum, int16_t ContrastRatio) {
  return Calculate(Primaries, Gamma, BasicColors, BasicColors, Matrix, PreLuts, PostLuts, WhiteLum, ContrastRatio);
}

int CalibrationCalculationThirdParty(const xyChromaticity Primaries[4], double Gamma,
                                     const XYZ BasicColors[BASIC_COLOR_COUNT], uint16_t Matrix[3][3],
                                     uint16_t PreLuts[3][LUT_TABLE_SIZE], uint16_t PostLuts[3][LUT_TABLE_SIZE],
                                     double WhiteLum, int16_t ContrastRatio) {
  // A zero black means the ramp readings are used as they stand, with nothing subtracted.
  static const XYZ zeros[BASIC_COLOR_COUNT] = {};
  return Calculate(Primaries, Gamma, BasicColors, zeros, Matrix, PreLuts, PostLuts, WhiteLum, ContrastRatio);
}

// Predicts the white patch without producing a matrix or pre-LUTs. It does fill PostLuts and can
// add levels to Ramp, so it is not free of side effects.
RGB PreCalibrationCalculation(const xyChromaticity Primaries[4], double /*Gamma*/,
                              const XYZ BasicColors[BASIC_COLOR_COUNT], uint16_t /*Matrix*/[3][3],
                              uint16_t /*PreLuts*/[3][LUT_TABLE_SIZE], uint16_t PostLuts[3][LUT_TABLE_SIZE],
                              double WhiteLum, int16_t /*ContrastRatio*/) {
  RGB white = {0, 0, 0};
  double C[3][3];
  if (CalibrationMatrix(Primaries, BasicColors, WhiteLum, C) != 0) return white;
  CalculateNewPostLuts(PostLuts, BasicColors);
  const double one[3] = {1, 1, 1};
  double T[3];
  MatrixMul3x3And3x1(C, one, T);
  uint8_t w[3];
  for (int c = 0; c < 3; ++c) w[c] = static_cast<uint8_t>(PostLuts[c][WhiteIndex(T[c])] / 16383.0 * 255.0);
  MIVAR_ALWAYS("The new white values are : %d, %d, %d \n", w[0], w[1], w[2]);
  white.R = w[0];
  white.G = w[1];
  white.B = w[2];
  return white;
}

// Dims the matrix so that white over black comes down to the requested ratio. If either reading
// fails, the matrix is left as it was.
void ApplyContrastRatio(int16_t ContrastRatio, const uint8_t WhiteRGB[3], double CalibMatrix[3][3]) {
  XYZ black = {0, 0, 0}, white = {0, 0, 0};
  if (gDisplayAndMeasure(0, 0, 0, &black, kBasicAverage) != 0) return;
  if (gDisplayAndMeasure(WhiteRGB[0], WhiteRGB[1], WhiteRGB[2], &white, kBasicAverage) != 0) return;
  MIVAR_ALWAYS("###########################    WhiteRGB are %d, \t%d, \t%d \n", WhiteRGB[0], WhiteRGB[1], WhiteRGB[2]);
  MIVAR_ALWAYS("###########################    Black Y value is : %.6f; \tWhite Y value is : %.6f \n", black.Y,
               white.Y);
  // With a ratio of 1000, black at 0.2 and white at 400, the factor is 0.5, which brings white to
  // 200.
  double f = ContrastRatio * black.Y / white.Y;
  MIVAR_ALWAYS("###########################    CR value is : %d; \tScaling Factor is : %.6f \n", ContrastRatio, f);
  // A white reading of zero or a negative black gives no usable factor.
  if (!std::isfinite(f) || f <= 0) return;
  // A factor above 1 would ask for more than full drive, so a ratio the panel cannot reach leaves
  // the matrix unchanged.
  if (f > 1) f = 1;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) CalibMatrix[r][c] *= f;
}
