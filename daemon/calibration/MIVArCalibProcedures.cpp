// The colorimeter calibration procedures. Each measures the panel in its
// native gamut, computes the matrix and the pre- and post-LUTs of its target,
// sends them with the preset record, trims the preset's luminance, measures the
// calibrated primaries into the colour-space table and, where asked for,
// validates the result into the calibration report. Runs on the calibration
// job thread only; the instrument is opened here and closed by the caller.
#include "MIVArCalibMessages.h"
#include "MIVArCalibProcedures.h"
#include "MIVArCalibrationState.h"
#include "MIVArColorSpaceDB.h"
#include "MIVArLUTCodec.h"
#include "MIVArLUTFiles.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "MIVArBrevikCal.h"
#include "MIVArCalibCalc.h"
#include "MIVArCalibPeers.h"
#include "MIVArCalibReport.h"
#include "MIVArCalibSequences.h"
#include "MIVArDBHandler.h"
#include "MIVArDebug.h"
#include "MIVArLUTHandler.h"
#include "MIVArUSBState.h"
#include "TesmarAppMsg.h"
#include "TesmarConfig.h"
#include "platform/clock.h"

// clang-format off
const ColorSpaceCalcInfo sTargetCsData[FACTORY_PRESET_COUNT] = {
    {0, 0, {{0.640, 0.330}, {0.300, 0.600}, {0.150, 0.060}, {0.3129, 0.329}}, D65, 0.0, 250, 1, "sRGB D65",
     {{0.451, 0.523}, {0.125, 0.563}, {0.175, 0.158}, {0, 0}}},
    {1, 0, {{0.640, 0.330}, {0.300, 0.600}, {0.150, 0.060}, {0.346, 0.358}}, D50, 0.0, 250, 0, "sRGB D50",
     {{0.451, 0.523}, {0.125, 0.563}, {0.175, 0.158}, {0, 0}}},
    {2, 0, {{0.640, 0.330}, {0.211, 0.711}, {0.150, 0.060}, {0.313, 0.329}}, D65, 2.2, 250, 1, "AdobeRGB",
     {{0.451, 0.523}, {0.076, 0.576}, {0.175, 0.158}, {0, 0}}},
    {3, 0, {{0.640, 0.330}, {0.301, 0.602}, {0.150, 0.060}, {0.313, 0.329}}, D65, 2.4, 100, 0, "BT.709",
     {{0.451, 0.523}, {0.125, 0.563}, {0.175, 0.158}, {0, 0}}},
    {4, 0, {{0.707, 0.291}, {0.171, 0.798}, {0.131, 0.046}, {0.313, 0.329}}, D65, 2.4, 100, 0, "BT.2020",
     {{0.557, 0.516}, {0.056, 0.587}, {0.159, 0.126}, {0, 0}}},
    {5, 0, {{0.680, 0.321}, {0.266, 0.691}, {0.150, 0.060}, {0.314, 0.351}}, DCIP3_WP, 2.6, 48, 0, "DCI P3",
     {{0.496, 0.526}, {0.099, 0.578}, {0.175, 0.158}, {0, 0}}},
    {6, 0, {{0.680, 0.311}, {0.210, 0.696}, {0.147, 0.054}, {0.313, 0.328}}, D65, 2.2, 250, 0, "Native",
     {{0.507, 0.521}, {0.077, 0.573}, {0.175, 0.145}, {0, 0}}},
};

// Indexed by GamutType - 1 in AcquireColorPresetFromTesmar, so the rows must stay in the order of
// the gamut enumeration. That method takes only the name and the red, green and blue coordinates
// from a row; the white point comes from sWhitePointTable.
const ColorSpaceCalcInfo sGamutTable[GAMUT_TABLE_ROWS] = {
    {0, 0, {{0.640, 0.330}, {0.301, 0.602}, {0.150, 0.060}, {0.313, 0.329}}, D65, 2.4, 100, 0, "BT.709",
     {{0.451, 0.523}, {0.125, 0.563}, {0.175, 0.158}, {0, 0}}},
    {0, 0, {{0.640, 0.330}, {0.211, 0.711}, {0.150, 0.060}, {0.313, 0.329}}, D65, 2.2, 250, 1, "AdobeRGB",
     {{0.451, 0.523}, {0.076, 0.576}, {0.175, 0.158}, {0, 0}}},
    {0, 0, {{0.628, 0.339}, {0.309, 0.593}, {0.154, 0.070}, {0.313, 0.329}}, D65, 2.4, 100, 0, "BT.601",
     {{0.432, 0.525}, {0.130, 0.562}, {0.175, 0.178}, {0, 0}}},
    {0, 0, {{0.707, 0.291}, {0.171, 0.798}, {0.131, 0.046}, {0.313, 0.329}}, D65, 2.4, 100, 0, "BT.2020",
     {{0.557, 0.516}, {0.056, 0.587}, {0.159, 0.126}, {0, 0}}},
    {0, 0, {{0.680, 0.321}, {0.266, 0.691}, {0.150, 0.060}, {0.314, 0.351}}, DCIP3_WP, 2.6, 48, 0, "DCI P3",
     {{0.496, 0.526}, {0.099, 0.578}, {0.175, 0.158}, {0, 0}}},
    {0, 0, {{0.680, 0.311}, {0.210, 0.696}, {0.147, 0.054}, {0.313, 0.328}}, D65, 2.2, 250, 0, "Native",
     {{0.507, 0.521}, {0.077, 0.573}, {0.175, 0.145}, {0, 0}}},
};

// Already in thousandths, the unit of the preset record, so an entry is copied there without
// conversion: {313, 329} is x 0.313, y 0.329. Indexed by WhitePointType - 1, so the order must
// follow the enumeration from D65 to DCIP3_WP.
const XY sWhitePointTable[WHITE_POINT_TABLE_ROWS] = {{313, 329}, {346, 358}, {332, 347}, {314, 351}};
// clang-format on

namespace {

constexpr int kFullDrivePauseMs = 1000;
constexpr int kFullDriveOffPauseMs = 100;
constexpr int kColorSpaceReportWaitS = 3;
constexpr UINT8 kColorSpaceReportGroup = 0;
constexpr double kSetPointHeadroom = 0.9;  // the native trim aims at target / 0.9
constexpr int16_t kNoContrastRatio = -1;
// A product of two decimal numbers may land a hair below the whole number it
// stands for; truncation must not take that hair for a missing unit.
constexpr double kTruncationSlack = 1e-6;

// Everything one procedure works on.
struct Work {
  XYZ basics[BASIC_COLOR_COUNT] = {};
  uint16_t matrix[3][3] = {};
  uint16_t pre[LUT_COLORS][LUT_TABLE_SIZE] = {};
  uint16_t post[LUT_COLORS][LUT_TABLE_SIZE] = {};
  LutAndMatrix luts = {};
  // target is the preset as asked for; calibrated is the same preset with the primaries measured
  // after the tables were sent. The report takes both, and the instrument procedures store
  // calibrated in the table.
  ColorSpacePresets target = {};
  ColorSpacePresets calibrated = {};
  MeasureSet rgbw[PRIMARY_PATCHES] = {};
  MeasureSet secondaries[SECONDARY_PATCHES] = {};
  MeasureSet cc[COLOR_CHECKER_PATCHES] = {};
  GreyscaleValidation grey = {};
  char path[CALIB_REPORT_PATH_LEN] = {};
};

MeasureSet Patch(UINT8 r, UINT8 g, UINT8 b) {
  MeasureSet m;
  std::memset(&m, 0, sizeof m);
  m.Color = RGB{r, g, b};
  return m;
}

// The order red, green, blue, white is relied on elsewhere: rgbw[3].Measurement.Y is read as the
// luminance of white.
void PrimariesSet(MeasureSet out[PRIMARY_PATCHES]) {
  out[0] = Patch(255, 0, 0);
  out[1] = Patch(0, 255, 0);
  out[2] = Patch(0, 0, 255);
  out[3] = Patch(255, 255, 255);
}

void SecondariesSet(MeasureSet out[SECONDARY_PATCHES]) {
  out[0] = Patch(0, 255, 255);
  out[1] = Patch(255, 0, 255);
  out[2] = Patch(255, 255, 0);
}

// Work starts zeroed, which would make each patch black, so the primaries and secondaries get
// their colours here. The ColorChecker patches stay empty until Create24ColorChecker fills them.
std::unique_ptr<Work> NewWork() {
  auto w = std::make_unique<Work>();
  PrimariesSet(w->rgbw);
  SecondariesSet(w->secondaries);
  return w;
}

// A coordinate as the preset record holds it: times 1000, rounded, within a short.
int16_t Thousandths(double v) {
  // Casting a NaN or an infinity to an integer is undefined, so such a value is stored as 0.
  if (!std::isfinite(v)) return 0;
  // Clamped before the cast for the same reason. Example: 0.3129 gives 312.9, plus 0.5 is 313.4,
  // and floor makes it 313.
  return static_cast<int16_t>(std::clamp(std::floor(v * 1000.0 + 0.5), double(INT16_MIN), double(INT16_MAX)));
}

// Run after a conversion to u'v' to catch a division by zero in any of the four points. Luminance
// needs no test because it is an integer.
bool Finite(const ColorSpaceCalcInfo& info) {
  if (!std::isfinite(info.Gamma)) return false;
  for (int i = 0; i < 4; ++i)
    if (!std::isfinite(info.xyPrimaries[i].x) || !std::isfinite(info.xyPrimaries[i].y) ||
        !std::isfinite(info.uvPrimaries[i].u) || !std::isfinite(info.uvPrimaries[i].v))
      return false;
  return true;
}

// Saturates instead of wrapping: 300 is stored as 255, where a bare cast would give 44.
UINT8 StoredLuminance(UINT16 lum) { return static_cast<UINT8>(std::min<int>(lum, UINT8_MAX)); }

int SendCalibration(UINT8 sub, void* arg) { return SendCmdArgtoTesmar(TESMAR_MSG_CALIBRATION, sub, arg); }

// The pause is taken even when the send failed, and the send's status is returned after it. The
// pause gives the panel time to settle before the caller goes on.
int FullDrive(UINT8 on, int pauseMs) {
  const int status = SendCalibration(CALIB_SUB_FULL_DRIVE, &on);
  platform::SleepMs(pauseMs);
  return status;
}

int PatchesDone() {
  if (SendCalibration(CALIB_SUB_PATCHES_DONE, nullptr) != 0) {
    MIVAR_ERR("CALIB_COLOR_PATCH_COMPLETE Error ");
    return FAILURE;
  }
  return 0;
}

int StorePreset(ColorSpacePresets* preset) { return SendCalibration(CALIB_SUB_STORE_PRESET, preset); }

// Compresses the pre- then the post-LUT into the set sent to the scaler and
// adds the matrix. The codec's status on failure.
int PackTables(Work& w, const char* preError, const char* postError) {
  int status = CompressOstrelLut(w.pre, w.luts.MainLuts[PRE_TYPE], w.luts.SteepLuts[PRE_TYPE], &w.luts.Params[PRE_TYPE],
                                 &w.luts.HasSteep[PRE_TYPE]);
  if (status != 0) {
    MIVAR_ERR("%s", preError);
    return status;
  }
  // When this second compression fails, w.luts already holds the new pre-LUT beside the old
  // post-LUT and matrix. Callers must return on a non-zero status and not send the set.
  status = CompressOstrelLut(w.post, w.luts.MainLuts[POST_TYPE], w.luts.SteepLuts[POST_TYPE], &w.luts.Params[POST_TYPE],
                             &w.luts.HasSteep[POST_TYPE]);
  if (status != 0) {
    MIVAR_ERR("%s", postError);
    return status;
  }
  std::memcpy(w.luts.Matrix, w.matrix, sizeof w.matrix);
  return 0;
}

// Replaces w.matrix, w.pre and w.post with tables for info, using the readings last put in
// w.basics. PackTables must follow before the tables can be sent. Any error becomes FAILURE.
int Calculate(Work& w, const ColorSpaceCalcInfo& info, int16_t contrast) {
  const int status =
      CalibrationCalculation(info.xyPrimaries, info.Gamma, w.basics, w.matrix, w.pre, w.post, info.Luminance, contrast);
  if (status != 0) {
    MIVAR_ERR("CalibrationCalculation Error ");
    return FAILURE;
  }
  return 0;
}

// The calibrated record keeps the target's u'v' otherwise; the stored row
// must describe the measured primaries in both forms.
void MeasuredUV(ColorSpacePresets* p) {
  // Both arrays list red, green, blue, white in the same order, so index i names one point in both
  // forms. The record's 640 goes into the conversion as 0.640, and a result of 0.4507 is stored as
  // 451.
  const XY* xy[4] = {&p->RedXY, &p->GreenXY, &p->BlueXY, &p->WhitePointXY};
  UV* uv[4] = {&p->RedUV, &p->GreenUV, &p->BlueUV, &p->WhitePointUV};
  for (int i = 0; i < 4; ++i) {
    uvChromaticity c;
    ConvertXYtoUV(xy[i]->x / 1000.0, xy[i]->y / 1000.0, &c);
    *uv[i] = UV{Thousandths(c.u), Thousandths(c.v)};
  }
}

// Switches to the preset, trims its luminance offsets and set point and
// measures its primaries into the calibrated record.
int MeasureCalibratedPreset(Work& w, UINT8 preset, UINT16 luminance) {
  // The order matters. The preset must be selected before its offsets are trimmed, and the final
  // luminance must be set before the primaries are measured, or the record would describe another
  // state of the panel.
  int status = SwitchColorSpace(preset);
  if (status != 0) return status;
  if (CalibrateLuminanceOffsets(preset) != 0) return FAILURE;
  status = SetLuminance(luminance);
  if (status != 0) return status;
  // Measures the patches of w.rgbw and builds w.calibrated from them and w.target. MeasuredUV has
  // to come after it, since it derives u'v' from the measured xy.
  if (CreateTargetPrimaries(w.rgbw, w.target, &w.calibrated) != 0) return FAILURE;
  MeasuredUV(&w.calibrated);
  return 0;
}

// The scaler's colour-space report, asked for so the table follows the
// scaler's records. The wait's result (0 also when it timed out).
int RequestColorSpaceReport() {
  // The answer's status stays in this local variable. Callers see only the result of the wait, so
  // 0 does not prove that a report arrived.
  UINT8 status = TESMAR_STATUS_NO_ANSWER;
  return RequestGroupReport(kColorSpaceReportGroup, kColorSpaceReportWaitS, &status);
}

// Until a stick is present and the report reached it, shows the OSD asking
// for one; a non-zero answer, or an OSD that could not be shown, stops asking.
// So does an OSD nobody answered: the answer is preset to a non-zero value
// first, which only the user's answer replaces.
void CopyReportToStick(const char* path, UINT8 osd) {
  for (;;) {
    UINT8 bus = 0;
    // Finding the stick is not enough: when the copy fails, the user is asked again just as if no
    // stick were there. The bus number is read anew on each round because the user may plug in
    // another port.
    if (IsUsbStorageConnected(&bus) == USB_FOR_VALIDATION_FOUND && CopyCalibrationReportFileToUSB(path, bus) == 0)
      return;
    sCalibrationParams.UserResponse = USER_RESPONSE_CALIBRATING;
    const int shown = SendOSDForConfirmation(OSD_MODULE_CALIBRATION, osd, nullptr, CALIB_OSD_ANSWER_WAIT_S);
    if (shown == FAILURE || shown == TESMAR_WAIT_FAILED) return;
    // An answer of 0 means try again. The number of rounds has no limit; the loop ends on a
    // successful copy, a non-zero answer or an OSD failure.
    if (sCalibrationParams.UserResponse != 0) return;
  }
}

// Flattens the matrix row by row, so m[1][2] lands in out[5]. The 16 bits are kept and only read
// as signed: 40000 becomes -25536.
void LutMatrixAsShorts(const uint16_t m[3][3], int16_t out[9]) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[3 * r + c] = static_cast<int16_t>(m[r][c]);
}

// Hands over the uncompressed tables as they stand now, so changes such as SetLinearSection must
// already be made.
int ArchiveTables(Work& w) {
  int16_t matrix[9];
  LutMatrixAsShorts(w.matrix, matrix);
  return ArchiveLutDetails(w.pre, w.post, matrix);
}

// The target of the calibration with the instrument: from the user's answer
// completed by the built-in tables, or from the BrevikCal file.
int AcquireTarget(bool brevik, ColorSpaceCalcInfo* info, ColorSpacePresets* target) {
  // The standard calibration uses this fixed slot; the BrevikCal calibration replaces it with the
  // slot held in the preset record after the file was read.
  UINT8 slot = STANDARD_STORE_INDEX;
  if (brevik) {
    // Must come before the conversion below, which works from the shared preset record and not
    // from the file itself.
    if (ReadXmlValues(USER_CALIBRATION, 0) != 0) return FAILURE;
    slot = sCalibrationParams.sColorSpacePresets.StoreIndex;
  } else {
    AcquireColorPresetFromTesmar();
  }
  if (ConvertParamsforCalculation(info) != 0) return FAILURE;
  // The file's target gets its u'v' computed from xy. The standard target already has them from
  // AcquireColorPresetFromTesmar or from the user's own record.
  if (brevik && UpdateUVValues(info) != 0) return FAILURE;
  // Clears what FormatCsData does not set, so no leftover bytes travel to the scaler with the
  // record.
  std::memset(target, 0, sizeof *target);
  FormatCsData(*info, sCalibrationParams.sColorSpacePresets.PresetNum, slot, target);
  if (!brevik) {
    const xyChromaticity* p = info->xyPrimaries;
    MIVAR_PROG(
        " Primaries for standard calibration is: R = %.3f, %.3f; G = %.3f, %.3f; B = %.3f, %.3f; W = %.3f, "
        "%.3f \n",
        p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y, p[3].x, p[3].y);
    MIVAR_PROG(" Luminance for standard calibration is: %.3f & %.3f \n", static_cast<double>(info->Luminance),
               info->Luminance / kSetPointHeadroom);
  }
  return 0;
}

// The standard and the BrevikCal calibration: one preset with the instrument.
int CalibrateOnePreset(bool brevik) {
  if (gInitCalibrationDevice() != 0) return FAILURE;
  std::unique_ptr<Work> work = NewWork();
  Work& w = *work;
  ColorSpaceCalcInfo info{};
  if (AcquireTarget(brevik, &info, &w.target) != 0) return FAILURE;
  const BrevikCalXmlData& file = sBrevikCalXmlData;
  // Taken after AcquireTarget, because the file is read there; an earlier copy could hold the
  // value of the previous file. The standard calibration passes -1, meaning no contrast ratio is
  // given.
  const int16_t contrast = brevik ? file.CrSetLumlowCr_cr : kNoContrastRatio;

  int status = SwitchToNativeCS();
  if (status != 0) {
    // Without the native gamut every measurement below would describe another preset.
    MIVAR_ERR("native colour space not selected %s\n", "CalibrateOnePreset");
    return status;
  }
  // Aims above the target to leave room for the correction of white. A target of 250 gives 250 /
  // 0.9 = 277.8, cut to 277.
  const UINT16 setPoint = static_cast<UINT16>(info.Luminance / kSetPointHeadroom);
  if ((status = SetLuminance(setPoint)) != 0) return status;
  // The white drive for the target is not known yet, so the first trim uses full white.
  if ((status = SimpleLuminanceCalibration(setPoint, 255, 255, 255)) != 0) return status;
  if ((status = CalibrationMeasurements(w.basics, 1)) != 0) return status;
  // Returns the drive values that give the target's white. The tables it writes are provisional
  // and are replaced by Calculate below. Black as the result is its sign of failure.
  const RGB white = PreCalibrationCalculation(info.xyPrimaries, info.Gamma, w.basics, w.matrix, w.pre, w.post,
                                              info.Luminance, contrast);
  if (white.R == 0 && white.G == 0 && white.B == 0) {
    MIVAR_ERR("CalibrationCalculation Error ");
    return FAILURE;
  }
  // Trims again, now to the real target luminance and with the computed white instead of full
  // white.
  if ((status = SimpleLuminanceCalibration(info.Luminance, white.R, white.G, white.B)) != 0) return status;
  // The trim changed the panel's state, so the first readings no longer hold; this overwrites
  // w.basics before the final calculation.
  if ((status = CalibrationMeasurements(w.basics, 1)) != 0) return status;
  if (Calculate(w, info, contrast) != 0) return FAILURE;
  if (PatchesDone() != 0) return FAILURE;
  // Has to run before PackTables and ArchiveTables so that the sent and the archived pre-LUT are
  // the same. It gets the whole table as one flat run of values starting at the first colour.
  if (brevik) SetLinearSection(&w.pre[0][0]);
  if ((status = PackTables(w, "CompressOstrelLut Pre Error ",
                           brevik ? "CompressOstrelLut Post Error " : "CompressOstrelLut POST Error ")) != 0)
    return status;

  // The tables go out before StorePreset, which asks the scaler to store the preset record;
  // reversing the two would store it ahead of its tables.
  if ((status = SendCalDataToTesmar(&w.target, &w.luts)) != 0) return status;
  if ((status = FullDrive(0, kFullDriveOffPauseMs)) != 0) return status;
  if ((status = StorePreset(&w.target)) != 0) return status;
  if ((status = MeasureCalibratedPreset(w, w.target.PresetNum, info.Luminance)) != 0) return status;
  MIVAR_PROG(" Luminance calculated is: %.3f \n", w.rgbw[3].Measurement.Y);
  // The result is dropped on purpose of order: a report that fails does not stop the run, and the
  // table is updated from the measured record next.
  RequestColorSpaceReport();
  // A failed table update is only logged, because the scaler already holds the new calibration.
  if (UpdateTargetDatetoDB(w.calibrated) != 0) MIVAR_ERR("colour-space table not updated %s\n", "CalibrateOnePreset");
  if (brevik && file.ArchiveLutFlag == 1 && (status = ArchiveTables(w)) != 0) return status;

  // Validation: the standard calibration validates when a stick takes the
  // report, the BrevikCal calibration when its file asks for it.
  UINT8 bus = 0;
  const bool validate = brevik ? file.ValidateFlag == 1 : IsUsbStorageConnected(&bus) == USB_FOR_VALIDATION_FOUND;
  // With its own patch list, the file decides what is measured. The list replaces the
  // ColorChecker, and the grey scale is left out by passing a null pointer on.
  const bool ownPatches = brevik && file.sBrevikCalXmlStatus.ValidationPatternTag != 0;
  MeasureSet* patches = w.cc;
  int patchCount = COLOR_CHECKER_PATCHES;
  GreyscaleValidation* grey = &w.grey;
  if (ownPatches) {
    // Points into the shared vector, so ValidRGB must not grow or be reloaded until the report has
    // been written.
    patches = ValidRGB.data();
    // Keeps the count inside the vector: with 30 patches a limit of 50 gives 30, and a negative
    // limit gives 0.
    patchCount = std::clamp<int>(file.ValidationLimit, 0, static_cast<int>(ValidRGB.size()));
    grey = nullptr;
  }
  if (validate) {
    // The ColorChecker colours depend on the target's primaries and gamma, so they are computed
    // for this target before they are shown.
    if (!ownPatches && Create24ColorChecker(info.xyPrimaries, w.cc, info.Gamma) != 0) return FAILURE;
    if (ValidateColorSpace(patches, patchCount, grey, w.secondaries) != 0) return FAILURE;
  }

  status = CreateCalibReportFileName(w.path);
  // Without validation the report is all that is left to do, so a failed file name is the result.
  // With validation the run goes on and returns 0 without a report.
  if (status != 0 && !validate) return status;
  const bool created = status == 0;
  if (created) {
    WriteCalMeasurementsToFile(w.path, w.basics);
    WritePresetNametoFile(w.path, w.target.PresetName);
    if (validate) WriteValidationMeasurements(w.path, patches, patchCount, grey);
    const MeasureSet* secondaries = validate || brevik ? w.secondaries : nullptr;
    const int written = WritePrimaries(w.path, w.target, w.calibrated, w.rgbw, secondaries);
    // Without validation no stick is asked for, and the status of the last writer becomes the
    // result. The results of the earlier writers do not count.
    if (!validate) {
      if (brevik) ::sync();
      return written;
    }
  }
  // A report that was not written is not asked a stick for.
  if (created) CopyReportToStick(w.path, brevik ? CALIB_OSD_BREVIK_STICK : CALIB_OSD_STANDARD_STICK);
  if (brevik) ::sync();
  return 0;
}

// One factory preset validated: its ColorChecker patches, its secondaries and,
// for sRGB, the grey scale, judged against its row.
int ValidateFactoryPreset(Work& w, const MeasureSet* input, const ColorSpaceCalcInfo& row, double gamma, bool withGrey,
                          MeasureSet* patches, MeasureSet* secondaries, double* deltas) {
  // The measurements are written into the patches, so the shared input table is copied and stays
  // unchanged for the next run.
  std::memcpy(patches, input, sizeof(MeasureSet) * COLOR_CHECKER_PATCHES);
  SecondariesSet(secondaries);
  if (ValidateColorSpace(patches, COLOR_CHECKER_PATCHES, withGrey ? &w.grey : nullptr, secondaries) != 0)
    return FAILURE;
  XYZ xyz[DELTAE_PATCHES];
  RGB rgb[DELTAE_PATCHES];
  // Joins the ColorChecker, primary and secondary readings into two parallel arrays. w.rgbw must
  // still hold the readings of this same preset, so call this after MeasureCalibratedPreset and
  // before the next preset begins.
  CreateValidationData(xyz, rgb, patches, w.rgbw, secondaries);
  // Returns how many patches it judged, and anything short of the full count is a failure. The
  // gamma is a separate argument because the sRGB row carries 0.0, which is not a usable exponent.
  if (FindDeltaE(xyz, rgb, deltas, row.xyPrimaries, row.Luminance, gamma, 0, DELTAE_PATCHES) != DELTAE_PATCHES)
    return FAILURE;
  return 0;
}

FactoryDeltaE sLastFactoryDeltaE = {};

}  // namespace

// Gives a reference to the one shared result, which the next factory run overwrites. Copy it to
// keep it. Entries are 0 before the first run and NaN where a run did not get as far as computing
// them.
const FactoryDeltaE& LastFactoryDeltaE(void) { return sLastFactoryDeltaE; }

int AcquireColorPresetFromTesmar(void) {
  ColorSpacePresets& p = sCalibrationParams.sColorSpacePresets;
  // Types outside the range keep the name and primaries the user gave. Inside it the enumeration
  // starts at 1, so type 1 reads row 0.
  if (p.GamutType >= sRGB_Rec709 && p.GamutType <= DISPLAYNATIVEGAMUT) {
    const ColorSpaceCalcInfo& row = sGamutTable[p.GamutType - 1];
    std::memcpy(p.PresetName, row.PresetName, PRESET_NAME_LEN);
    XY* xy[3] = {&p.RedXY, &p.GreenXY, &p.BlueXY};
    UV* uv[3] = {&p.RedUV, &p.GreenUV, &p.BlueUV};
    for (int i = 0; i < 3; ++i) {
      *xy[i] = XY{Thousandths(row.xyPrimaries[i].x), Thousandths(row.xyPrimaries[i].y)};
      *uv[i] = UV{Thousandths(row.uvPrimaries[i].u), Thousandths(row.uvPrimaries[i].v)};
    }
  }
  // WhitePointType 0 (a custom white) keeps the user's white point.
  if (p.WhitePointType >= D65 && p.WhitePointType <= DCIP3_WP) p.WhitePointXY = sWhitePointTable[p.WhitePointType - 1];
  uvChromaticity w;
  // Done for built-in and custom whites alike, so the u'v' form agrees with whichever xy the
  // record now holds.
  ConvertXYtoUV(p.WhitePointXY.x / 1000.0, p.WhitePointXY.y / 1000.0, &w);
  p.WhitePointUV = UV{Thousandths(w.u), Thousandths(w.v)};
  return 0;
}

// Turns the integer record into the calculation's units: thousandths become fractions and tenths
// become gamma, so 313 gives 0.313 and 22 gives 2.2. FormatCsData goes the other way.
int ConvertParamsforCalculation(ColorSpaceCalcInfo* Info) {
  if (Info == nullptr) return FAILURE;
  const ColorSpacePresets& p = sCalibrationParams.sColorSpacePresets;
  Info->PresetNum = p.PresetNum;
  const XY xy[4] = {p.RedXY, p.GreenXY, p.BlueXY, p.WhitePointXY};
  const UV uv[4] = {p.RedUV, p.GreenUV, p.BlueUV, p.WhitePointUV};
  for (int i = 0; i < 4; ++i) {
    Info->xyPrimaries[i] = xyChromaticity{xy[i].x / 1000.0, xy[i].y / 1000.0};
    Info->uvPrimaries[i] = uvChromaticity{uv[i].u / 1000.0, uv[i].v / 1000.0};
  }
  Info->Gamma = p.GammaValue / 10.0;
  // A type beyond the last known white is treated as custom; the coordinates above are used as
  // they are either way.
  Info->WhitePoint = p.WhitePointType <= DCIP3_WP ? static_cast<WHITE_POINT>(p.WhitePointType) : CUSTOM_WP;
  Info->Luminance = p.Luminance;
  Info->Validate = p.Validate;
  std::memcpy(Info->PresetName, p.PresetName, PRESET_NAME_LEN);
  // A chromaticity of y 0 has no XYZ: every matrix made from it is no number.
  for (int i = 0; i < 4; ++i)
    if (xy[i].y <= 0) {
      // Info is already filled at this point, so callers must look at the result and not at its
      // contents.
      MIVAR_ERR("chromaticity %d has y %d %s\n", i, xy[i].y, "ConvertParamsforCalculation");
      return FAILURE;
    }
  return 0;
}

// Writes the listed fields only and leaves the rest of Out alone, so callers clear the record
// first. Number and slot come from the arguments; Info.PresetNum is not used.
void FormatCsData(ColorSpaceCalcInfo Info, UINT8 PresetNum, UINT8 StoreIndex, ColorSpacePresets* Out) {
  if (Out == nullptr) return;
  Out->PresetNum = PresetNum;
  Out->StoreIndex = StoreIndex;
  Out->WhitePointType = static_cast<UINT8>(Info.WhitePoint);
  XY* xy[4] = {&Out->RedXY, &Out->GreenXY, &Out->BlueXY, &Out->WhitePointXY};
  UV* uv[4] = {&Out->RedUV, &Out->GreenUV, &Out->BlueUV, &Out->WhitePointUV};
  for (int i = 0; i < 4; ++i) {
    *xy[i] = XY{Thousandths(Info.xyPrimaries[i].x), Thousandths(Info.xyPrimaries[i].y)};
    *uv[i] = UV{Thousandths(Info.uvPrimaries[i].u), Thousandths(Info.uvPrimaries[i].v)};
  }
  // Stays 0 for a gamma of 0, as in the sRGB rows, and for a negative or non-finite one. Otherwise
  // tenths are kept and the rest is cut: 2.4 gives 24, 2.26 gives 22, and 25.5 or more gives 255.
  Out->GammaValue = 0;
  if (Info.Gamma > 0 && std::isfinite(Info.Gamma))
    Out->GammaValue = static_cast<UINT8>(std::min(std::floor(Info.Gamma * 10.0 + kTruncationSlack), 255.0));
  Out->Luminance = StoredLuminance(Info.Luminance);
  Out->Validate = Info.Validate;
  std::memcpy(Out->PresetName, Info.PresetName, PRESET_NAME_LEN);
}

// Copies the preset into the table's own layout field by field. The slot and the Validate flag are
// not carried over, so a new field in the preset reaches the table only when a line is added here.
int UpdateTargetDatetoDB(ColorSpacePresets Preset) {
  ColorSpaceDB row;
  std::memset(&row, 0, sizeof row);
  row.PresetNum = Preset.PresetNum;
  row.WhitePointType = Preset.WhitePointType;
  row.GammaValue = Preset.GammaValue;
  row.Luminance = Preset.Luminance;
  // The two name arrays may differ in size, so the shorter one sets the length; the memset above
  // has zeroed whatever is left of the row's name.
  std::memcpy(row.PresetName, Preset.PresetName, std::min(sizeof row.PresetName, sizeof Preset.PresetName));
  row.RedU = Preset.RedUV.u;
  row.RedV = Preset.RedUV.v;
  row.GreenU = Preset.GreenUV.u;
  row.GreenV = Preset.GreenUV.v;
  row.BlueU = Preset.BlueUV.u;
  row.BlueV = Preset.BlueUV.v;
  row.WhitePointU = Preset.WhitePointUV.u;
  row.WhitePointV = Preset.WhitePointUV.v;
  row.RedX = Preset.RedXY.x;
  row.RedY = Preset.RedXY.y;
  row.GreenX = Preset.GreenXY.x;
  row.GreenY = Preset.GreenXY.y;
  row.BlueX = Preset.BlueXY.x;
  row.BlueY = Preset.BlueXY.y;
  row.WhitePointX = Preset.WhitePointXY.x;
  row.WhitePointY = Preset.WhitePointXY.y;
  return UpdateColorSpaceDetails(row);
}

// Converts all four points and only then tests them, so on FAILURE the u'v' values have already
// been overwritten and must not be used.
int UpdateUVValues(ColorSpaceCalcInfo* Info) {
  if (Info == nullptr) return FAILURE;
  for (int i = 0; i < 4; ++i) ConvertXYtoUV(Info->xyPrimaries[i].x, Info->xyPrimaries[i].y, &Info->uvPrimaries[i]);
  return Finite(*Info) ? 0 : FAILURE;
}

// The factory rows bring u'v' for red, green and blue but {0, 0} for white, so only the fourth
// point has to be computed.
int UpdateWhitePointUV(ColorSpaceCalcInfo* Info) {
  if (Info == nullptr) return FAILURE;
  ConvertXYtoUV(Info->xyPrimaries[3].x, Info->xyPrimaries[3].y, &Info->uvPrimaries[3]);
  return Finite(*Info) ? 0 : FAILURE;
}

int IsUsbStorageConnected(UINT8* BusNumber) {
  int bus = gStickBusNumber();
  // Falls back to the bus noted in InActiveBus when no stick is in use, so a stick of either kind
  // counts as present.
  if (bus < 0) bus = InActiveBus.load();
  // Bus 0 is written when there is no stick, so callers must go by the return value and not by the
  // number.
  if (BusNumber != nullptr) *BusNumber = bus < 0 ? 0 : static_cast<UINT8>(bus);
  return bus < 0 ? 0 : USB_FOR_VALIDATION_FOUND;
}

int PerformStandardCalibrationAndValidation(void) { return CalibrateOnePreset(false); }

int PerformBrevikCalibrationAndValidation(void) { return CalibrateOnePreset(true); }

// Measures the native panel once and derives the tables of all seven presets from that single set
// of readings. A second loop then selects each preset in turn, trims and measures it. sRGB and
// Adobe RGB are also validated, and their colour differences decide the result.
int PerformFactoryCalibrationAndValidation(void) {
  if (gInitCalibrationDevice() != 0) return FAILURE;
  UINT8 bus = 0;
  // Remembered because the run is long: a stick seen now still leads to the request at the end,
  // even if it has been pulled out since.
  const bool stickAtStart = IsUsbStorageConnected(&bus) == USB_FOR_VALIDATION_FOUND;
  if (stickAtStart) MIVAR_PROG(" usb found to store ");
  std::unique_ptr<Work> work = NewWork();
  Work& w = *work;
  // Drops the previous run's values at once, so a run that ends early leaves NaN in the places it
  // never computed and not old results.
  sLastFactoryDeltaE = FactoryDeltaE{};
  for (double& d : sLastFactoryDeltaE.sRGB) d = NAN;
  for (double& d : sLastFactoryDeltaE.AdobeRGB) d = NAN;

  int status = SwitchToNativeCS();
  if (status != 0) {
    MIVAR_ERR("native colour space not selected %s\n", "PerformFactoryCalibrationAndValidation");
    return status;
  }
  // Switched on before the measurement and held until all presets have been sent, with 1 s for the
  // panel to settle.
  if ((status = FullDrive(1, kFullDrivePauseMs)) != 0) return status;
  if ((status = CalibrationMeasurements(w.basics, 1)) != 0) return status;

  ColorSpaceCalcInfo rows[FACTORY_PRESET_COUNT];
  ColorSpacePresets targets[FACTORY_PRESET_COUNT] = {};
  for (int i = 0; i < FACTORY_PRESET_COUNT; ++i) {
    // A copy, because the white's u'v' is filled in next and the table is constant.
    rows[i] = sTargetCsData[i];
    if (UpdateWhitePointUV(&rows[i]) != 0) return FAILURE;
    // The loop index serves as the preset number, which works because row i of sTargetCsData has
    // PresetNum i. Keep the two in step when rows change.
    FormatCsData(rows[i], static_cast<UINT8>(i), FACTORY_STORE_INDEX, &targets[i]);
    if (Calculate(w, rows[i], kNoContrastRatio) != 0) return FAILURE;
    if (PatchesDone() != 0) return FAILURE;
    // w holds one set of tables, overwritten by the next round, so each preset must be packed,
    // sent and stored before the loop moves on.
    if ((status = PackTables(w, "CompressOstrelLut PRE Error ", "CompressOstrelLut POST Error ")) != 0) return status;
    if ((status = SendCalDataToTesmar(&targets[i], &w.luts)) != 0) return status;
    if ((status = StorePreset(&targets[i])) != 0) return status;
  }
  if ((status = FullDrive(0, kFullDriveOffPauseMs)) != 0) return status;

  // Per preset: its luminance, its measured primaries into the table; sRGB and
  // Adobe RGB also validated against their rows.
  ColorSpacePresets calibrated[FACTORY_PRESET_COUNT] = {};
  // w.rgbw is used again for each preset, while the report is written only after the loop, so the
  // readings are kept here per preset.
  MeasureSet primaries[FACTORY_PRESET_COUNT][PRIMARY_PATCHES];
  MeasureSet ccSRGB[COLOR_CHECKER_PATCHES], ccAdobe[COLOR_CHECKER_PATCHES];
  MeasureSet secSRGB[SECONDARY_PATCHES], secAdobe[SECONDARY_PATCHES];
  for (int i = 0; i < FACTORY_PRESET_COUNT; ++i) {
    // Clears the readings of the previous preset and sets the patch colours again.
    PrimariesSet(w.rgbw);
    w.target = targets[i];
    if ((status = MeasureCalibratedPreset(w, static_cast<UINT8>(i), rows[i].Luminance)) != 0) return status;
    calibrated[i] = w.calibrated;
    std::memcpy(primaries[i], w.rgbw, sizeof w.rgbw);
    if (UpdateTargetDatetoDB(calibrated[i]) != 0)
      MIVAR_ERR("colour-space table not updated for preset %d %s\n", i, "PerformFactoryCalibrationAndValidation");
    // Index 0 is sRGB and index 2 below is Adobe RGB in sTargetCsData. Validation has to happen
    // inside this round, while the preset is still selected and w.rgbw holds its readings.
    if (i == 0 && ValidateFactoryPreset(w, CCsRGBInput, rows[0], FACTORY_DELTAE_GAMMA_SRGB, true, ccSRGB, secSRGB,
                                        sLastFactoryDeltaE.sRGB) != 0)
      return FAILURE;
    if (i == 2 && ValidateFactoryPreset(w, CCAdobeInput, rows[2], FACTORY_DELTAE_GAMMA_ADOBE, false, ccAdobe, secAdobe,
                                        sLastFactoryDeltaE.AdobeRGB) != 0)
      return FAILURE;
  }

  // The report; a writer that fails leaves the rest unwritten.
  const bool created = CreateCalibReportFileName(w.path) == 0;
  // created says that there is a file, reported that the writers have succeeded so far. A partly
  // written report still has created set, so it can still go to the stick and the upload.
  bool reported = created;
  if (reported) reported = WriteCalMeasurementsToFile(w.path, w.basics) != FAILURE;
  for (int i = 0; reported && i < FACTORY_PRESET_COUNT; ++i) {
    reported = WritePresetNametoFile(w.path, targets[i].PresetName) != FAILURE;
    if (reported && i == 0)
      reported = WriteValidationMeasurements(w.path, ccSRGB, COLOR_CHECKER_PATCHES, &w.grey) != FAILURE;
    if (reported && i == 2)
      reported = WriteValidationMeasurements(w.path, ccAdobe, COLOR_CHECKER_PATCHES, nullptr) != FAILURE;
    // Only the two validated presets have measured secondaries; the others pass a null pointer.
    const MeasureSet* secondaries = i == 0 ? secSRGB : i == 2 ? secAdobe : nullptr;
    if (reported) reported = WritePrimaries(w.path, targets[i], calibrated[i], primaries[i], secondaries) != FAILURE;
  }

  if (created && (stickAtStart || IsUsbStorageConnected(&bus) == USB_FOR_VALIDATION_FOUND))
    CopyReportToStick(w.path, CALIB_OSD_FACTORY_STICK);

  // Judged after the report is written and offered to the stick, so a panel that fails the check
  // still leaves its report. The Adobe RGB values are looked at only when sRGB passed.
  status = CheckDeltaValue(0, sLastFactoryDeltaE.sRGB);
  if (status == 0) status = CheckDeltaValue(1, sLastFactoryDeltaE.AdobeRGB);
  // Uploads only a report whose two checks passed. The outcome of the upload does not change the
  // result.
  if (status == 0 && created) CopyFileToFTP(w.path);
  return status;
}

// Runs without opening the instrument: the basic colours come from readings supplied by file, so
// there is no trimming, no second pass and no validation. Sending, storing and archiving follow
// the same order as in CalibrateOnePreset.
int PerformThirdPartyCalibrationAndValidation(void) {
  std::unique_ptr<Work> work = NewWork();
  Work& w = *work;
  ReadXmlValues(USER_CALIBRATION, 0);
  ColorSpaceCalcInfo info{};
  int status = ConvertParamsforCalculation(&info);
  if (status != 0) return status;
  if (UpdateUVValues(&info) != 0) return FAILURE;
  const ColorSpacePresets& answered = sCalibrationParams.sColorSpacePresets;
  FormatCsData(info, answered.PresetNum, answered.StoreIndex, &w.target);
  // Together with GetBasicColors this takes the place of CalibrationMeasurements; both must
  // succeed before w.basics can be used.
  if ((status = GetLuminancefromFile(w.basics)) != 0) return status;
  if ((status = GetBasicColors(w.basics)) != 0) return status;
  const BrevikCalXmlData& file = sBrevikCalXmlData;
  if (CalibrationCalculationThirdParty(info.xyPrimaries, info.Gamma, w.basics, w.matrix, w.pre, w.post, info.Luminance,
                                       file.CrSetLumlowCr_cr) != 0) {
    MIVAR_ERR("CalibrationCalculation Error ");
    return FAILURE;
  }
  SetLinearSection(&w.pre[0][0]);
  if ((status = PackTables(w, "CompressOstrelLut Pre Error ", "CompressOstrelLut Post Error ")) != 0) return status;
  if ((status = SendCalDataToTesmar(&w.target, &w.luts)) != 0) return status;
  if ((status = StorePreset(&w.target)) != 0) return status;
  // Selects the new preset after it has been stored, so the luminance set next applies to it.
  if ((status = SwitchColorSpace(w.target.PresetNum)) != 0) return status;
  if ((status = SetLuminance(info.Luminance)) != 0) return status;
  // The result is held back until the table, the archive and the sync are done, so a failed wait
  // is reported without skipping them.
  const int reported = RequestColorSpaceReport();
  // Stores the target itself, since nothing was measured here that could describe the calibrated
  // panel.
  if (UpdateTargetDatetoDB(w.target) != 0)
    MIVAR_ERR("colour-space table not updated %s\n", "PerformThirdPartyCalibrationAndValidation");
  if (file.ArchiveLutFlag == 1 && (status = ArchiveTables(w)) != 0) return status;
  ::sync();
  return reported;
}
