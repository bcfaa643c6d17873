// The calibration messages whose whole work is one exchange with the scaler:
// a patch, a preset switch, the luminance set point, the native gamut and a
// preset's tables; and a patch shown and measured. Each arms its answer before sending, so an answer that
// comes before the wait starts is not lost.
#include "MIVArCalibMessages.h"
#include "MIVArLUTCodec.h"

#include <atomic>
#include <cstring>

#include "MIVArCalibPeers.h"
#include "MIVArCalibration.h"
#include "MIVArColorimeterHandler.h"
#include "MIVArDebug.h"
#include "MIVArLUTHandler.h"
#include "TesmarAppMsg.h"
#include "platform/clock.h"

TesmarCalibrationInfo sTesmarCalibrationInfo = {0, 0};

int DisplayPatch(UINT8 R, UINT8 G, UINT8 B) {
  // Only the three colour bytes of the record travel.
  ColorSet patch;
  std::memset(&patch, 0, sizeof patch);
  patch.Red = R;
  patch.Green = G;
  patch.Blue = B;
  ArmCalibrationAnswer(CALIB_SUB_PATCH);
  if (SendCmdArgtoTesmar(TESMAR_MSG_CALIBRATION, CALIB_SUB_PATCH, &patch) != 0) return -1;
  const int r = GetResponsefromTesmar(CALIB_SUB_PATCH, CALIB_PATCH_WAIT_S);
  return r == -1 || r == TESMAR_WAIT_FAILED ? -1 : 0;
}

int DisplayAndMeasure(UINT8 R, UINT8 G, UINT8 B, XYZ* pXYZ, int Average) {
  // The patch goes out even when no instrument is left to measure it.
  const int shown = DisplayPatch(R, G, B);
  if (sCalibrationInfo.ColorimeterFound.load() == 0) return -1;
  if (shown != 0) return shown;
  return MeasureColorPatchs(pXYZ, Average);
}

int SendCalDataToTesmar(ColorSpacePresets* Preset, LutAndMatrix* Luts) {
  SendCmdArgtoTesmar(TESMAR_MSG_CALIBRATION, CALIB_SUB_PRESET_TABLES, Preset);
  platform::SleepMs(CALIB_LUT_PAUSE_MS);
  return SendLuts(Luts);
}

int SetLuminance(UINT16 Luminance) {
  INT16 value = static_cast<INT16>(Luminance);
  if (SendCmdArgtoTesmar(TESMAR_MSG_CALIBRATION, CALIB_SUB_LUMINANCE, &value) != 0) return -1;
  platform::SleepMs(CALIB_LUMINANCE_PAUSE_MS);
  return 0;
}

int SwitchColorSpace(UINT8 Preset) {
  ArmCalibrationAnswer(CALIB_SUB_SWITCH_PRESET);
  const int sent = SendCmdArgtoTesmar(TESMAR_MSG_CALIBRATION, CALIB_SUB_SWITCH_PRESET, &Preset);
  if (sent != 0) return sent;
  return GetResponsefromTesmar(CALIB_SUB_SWITCH_PRESET, CALIB_SWITCH_WAIT_S) == 0 ? 0 : -1;
}

int SwitchToNativeCS(void) {
  UINT8 native = DISPLAY_NATIVE_GAMUT_PRESET;
  return SendCmdArgtoTesmar(TESMAR_MSG_CALIBRATION, CALIB_SUB_NATIVE_GAMUT, &native);
}
