// Tavix_Vireon_ColorSpace: the seven colour-space presets, with the active
// preset's luminance and the returns to the last or the factory calibration.
#include <cstdio>
#include <cstring>

#include "Tavix_Vireon_SettingClass.h"

namespace {

// Publishes each colour-space preset as an instance and runs three operations on them: setting the
// luminance and the two resets. An invoked method first resolves its reference to a preset index,
// then passes its own checks, and only then sends a register. The active-preset register links the
// two sides: it fills the Active property, and it decides whether a luminance change or a return
// to the last calibration is allowed. Failures travel in the CMPI status, and the method's return
// value becomes 0 only after a successful send.
const char* const kNoInfo = "Failed to get ColorSpace information from database.";

CMPIInstance* _makeInst_Tavix_Vireon_ColorSpace(const CMPIObjectPath* ref, int index, CMPIStatus* st);

// The 7 matches the seven presets, whose indexes run from 0 to 6, the same range the table allows
// for ACTIVE_COLORSPACE.
const TvSettingUnit kUnit = {
    "Tavix_Vireon_ColorSpace",         "Tavix:Vireon_ColorSpace", 7, -1, "Could not get InstanceID of instance.",
    _makeInst_Tavix_Vireon_ColorSpace,
};

// A text field of the preset record, which the reader keeps terminated
// within its width; the width bounds the read all the same.
template <size_t N>
void SetField(CMPIInstance* ci, const char* name, const char (&field)[N]) {
  // The extra byte leaves room for the terminator when the field fills its whole width, and the
  // precision stops the read at N characters even without one in the field.
  char text[N + 1];
  snprintf(text, sizeof text, "%.*s", int(N), field);
  TvSetChars(ci, name, text);
}

CMPIInstance* _makeInst_Tavix_Vireon_ColorSpace(const CMPIObjectPath* ref, int index, CMPIStatus* st) {
  CMPIInstance* ci = TvSettingInstance(kUnit, ref, index, st);
  if (!ci) return nullptr;
  ColorSpaceInfo cs;
  memset(&cs, 0, sizeof cs);
  int active = -1;
  // Both the preset record and the active-preset register are needed; if either cannot be read, no
  // instance is returned rather than one with zeroed values.
  if (GetColorSpaceInfoById(&cs, index) != 0 || TvReadRegisterNumber(ACTIVE_COLORSPACE, COLOR_SPACE_ID, &active) != 0)
    return nullptr;
  char name[sizeof cs.ColorSpaceName + 1];
  snprintf(name, sizeof name, "%.*s", int(sizeof cs.ColorSpaceName), cs.ColorSpaceName);

  TvSetBool(ci, "Active", active == index);
  // The published number starts at 1 while the index starts at 0, so index 0 appears as 1 and
  // index 6 as 7. Active compares the register with the index, not with this number.
  TvSetUint16(ci, "ColorSpaceNumber", index + 1);
  TvSetChars(ci, "ColorSpaceName", name);
  TvSetUint16(ci, "DisplayLuminance", cs.DisplayLuminance);
  SetField(ci, "BluePrimaryU", cs.BluePrimaryU);
  SetField(ci, "BluePrimaryV", cs.BluePrimaryV);
  SetField(ci, "BluePrimaryX", cs.BluePrimaryX);
  SetField(ci, "BluePrimaryY", cs.BluePrimaryY);
  // An sRGB preset follows the sRGB curve rather than a power law.
  if (strstr(name, "sRGB")) TvSetChars(ci, "Gamma", "sRGB");
  else SetField(ci, "Gamma", cs.Gamma);
  SetField(ci, "GreenPrimaryU", cs.GreenPrimaryU);
  SetField(ci, "GreenPrimaryV", cs.GreenPrimaryV);
  SetField(ci, "GreenPrimaryX", cs.GreenPrimaryX);
  SetField(ci, "GreenPrimaryY", cs.GreenPrimaryY);
  SetField(ci, "RedPrimaryU", cs.RedPrimaryU);
  SetField(ci, "RedPrimaryV", cs.RedPrimaryV);
  SetField(ci, "RedPrimaryX", cs.RedPrimaryX);
  SetField(ci, "RedPrimaryY", cs.RedPrimaryY);
  SetField(ci, "WhitePointU", cs.WhitePointU);
  SetField(ci, "WhitePointV", cs.WhitePointV);
  SetField(ci, "WhitePointX", cs.WhitePointX);
  SetField(ci, "WhitePointY", cs.WhitePointY);
  TvSetIdentity(ci, kUnit, index, kTvSettingDescription);
  // The class name takes 23 characters and the dash one, which leaves 39 for the preset name
  // before snprintf cuts it.
  char fullName[64];
  snprintf(fullName, sizeof fullName, "%s-%s", kUnit.className, name);
  TvSetChars(ci, "Name", fullName);
  return ci;
}

// ---- setters

int SetDisplayLuminance(int newval, char* errMsg) {
  return TvSetRegister(COLOR_SPACE_ID, LUMINANCE, newval, "Failed to set the value to DisplayLuminance.", errMsg);
}
int ResetToLastCalibration(char* errMsg) {
  // Sends 0 to the register whose stored state CalibrationStored requires to be 1. The state is
  // read through COLOR_SPACE_ID, but the write goes through RESET_GROUP_ID.
  return TvSetRegister(RESET_GROUP_ID, RESET_LAST_CALIBRATION, 0, "Failed to set the value to ResetToLastCalibration.",
                       errMsg);
}
int ResetToFactoryCalibration(char* errMsg) {
  return TvSetRegister(RESET_GROUP_ID, RESET_FACTORY_CALIBRATION, 0,
                       "Failed to set the value to ResetToFactoryCalibration.", errMsg);
}

// ---- methods

// Register 1 of group 0 names the active preset.
int ActivePreset(int* preset, CMPIStatus* st) {
  // On failure the status is already set, so callers just return.
  if (TvReadRegisterNumber(ACTIVE_COLORSPACE, COLOR_SPACE_ID, preset) == 0) return 0;
  TvSetStatus(st, CMPI_RC_ERR_FAILED, kNoInfo);
  return -1;
}

// Each refusal sets st and leaves valrc at the caller's initial value. The active preset is
// compared with the one the reference named, because the luminance register carries no preset
// number of its own.
void SetDisplayLuminanceMethod(int preset, const CMPIArgs* in, CMPIUint32* valrc, CMPIStatus* st) {
  // Missing and wrong-typed arguments come first, then the active-preset
  // test, then the value itself.
  CMPIStatus rc = {CMPI_RC_OK, nullptr};
  // Without an argument list CMGetArg must not be called, so a null value stands in and the next
  // test reports the argument as missing.
  CMPIData d = CMIsNullObject(in) ? CMPIData{CMPI_null, CMPI_nullValue, {}} : CMGetArg(in, "Luminance", &rc);
  if (CMIsNullObject(in) || rc.rc != CMPI_RC_OK) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, "Required argument Luminance missing.");
    return;
  }
  // Luminance is expected as text, so a caller that passes a numeric CMPI type is refused here.
  if (d.type != CMPI_string) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid type of parameter.");
    return;
  }
  int active = -1;
  if (ActivePreset(&active, st) != 0) return;
  if (active != preset) {
    TvSetStatus(st, CMPI_RC_ERR_NOT_SUPPORTED, "Luminance value changing allowed to active colorspace only.");
    return;
  }
  // A null string value gets this far because only its type was tested above; it is turned into a
  // null pointer and reported like an empty text.
  const char* text =
      (CMIsNullValue(d) || CMIsNullObject(d.value.string)) ? nullptr : CMGetCharsPtr(d.value.string, nullptr);
  if (!text || text[0] == '\0') {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid parameter. Value is missing.");
    return;
  }
  int value = 0;
  if (TvParseNumber(text, &value) != 0) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid parameter.");
    return;
  }
  // Checked before anything is sent: "250" passes and "251" ends here with the range text in st.
  if (TvCheckRange(value, 48, 250, "Invalid input value range. Valid values are between 48 and 250.", st) != 0) return;
  // Starts as a one-space string so that the status gets terminated text even if the setter fails
  // without writing a reason.
  char errMsg[TV_ERRMSG_SIZE] = " ";
  if (SetDisplayLuminance(value, errMsg) != 0) TvSetStatus(st, CMPI_RC_ERR_FAILED, errMsg);
  else *valrc = 0;
}

// The stored calibration state (register 19 or 20 of group 0) must read 1,
// else the reset has nothing to return to.
int CalibrationStored(int reg, const char* notStored, CMPIStatus* st) {
  int state = 0;
  if (TvReadRegisterNumber(reg, COLOR_SPACE_ID, &state) != 0) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, kNoInfo);
    return -1;
  }
  // Any state other than 1 counts as nothing stored and is reported as not supported, which
  // callers can tell from a failed read.
  if (state != 1) {
    TvSetStatus(st, CMPI_RC_ERR_NOT_SUPPORTED, notStored);
    return -1;
  }
  return 0;
}

// The checks run from the caller's rights to the stored state and, for the last calibration, on to
// the active preset; the reset is sent only when all have passed.
void ResetMethod(bool factory, int preset, const CMPIContext* ctx, CMPIUint32* valrc, CMPIStatus* st) {
  // Returning to the factory calibration throws the user's calibration
  // away: an administrator's operation, as the monitor's factory reset is.
  if (factory && TvAdminCheck(ctx, st) != 0) return;
  char errMsg[TV_ERRMSG_SIZE] = " ";
  // The get request for the colour-space group comes before the state registers are read, and if
  // it fails the reset is abandoned with the request's own text.
  if (InvokeGetMethod_Mivar(COLOR_SPACE_ID, errMsg) != 0) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, errMsg);
    return;
  }
  if (factory) {
    if (CalibrationStored(RESET_FACTORY_CALIBRATION, "Operation not allowed.Current store is same as factory store",
                          st) != 0)
      return;
  } else {
    if (CalibrationStored(RESET_LAST_CALIBRATION, "Operation not allowed.Current store have user-adjusted luminance",
                          st) != 0)
      return;
    // Only the last calibration is bound to the active preset. The factory reset skips this test,
    // so it goes ahead whichever valid preset the reference names.
    int active = -1;
    if (ActivePreset(&active, st) != 0) return;
    if (active != preset) {
      TvSetStatus(st, CMPI_RC_ERR_NOT_SUPPORTED, "ResetToLastCalibration allowed for active colorspace only.");
      return;
    }
  }
  if ((factory ? ResetToFactoryCalibration(errMsg) : ResetToLastCalibration(errMsg)) != 0)
    TvSetStatus(st, CMPI_RC_ERR_FAILED, errMsg);
  else *valrc = 0;
}

}  // namespace

TV_SETTING_CLASS(Tavix_Vireon_ColorSpace)

TV_ENTRY CMPIStatus Tavix_Vireon_ColorSpaceInvokeMethod(CMPIMethodMI*, const CMPIContext* ctx, const CMPIResult* rslt,
                                                        const CMPIObjectPath* ref, const char* methodName,
                                                        const CMPIArgs* in, CMPIArgs*) {
  CMPIStatus st = {CMPI_RC_OK, nullptr};
  // The return value is 2 until a method succeeds and sets 0; an unknown method name gives 1.
  CMPIUint32 valrc = 2;
  const char* method = methodName ? methodName : "";
  // The reference is resolved before the method name is looked at, so a bad reference is reported
  // even when the name is unknown too.
  int preset = TvMethodTarget(kUnit, ref, CMPI_RC_ERR_INVALID_PARAMETER, &st);
  // A negative result is an error code, not an index: TV_TARGET_NO_ID returns 1 to the caller and
  // any other returns 2, with the reason in st.
  if (preset < 0) return TvMethodEnd(rslt, preset == TV_TARGET_NO_ID ? 1 : valrc, st);
  if (strcmp(method, "SetDisplayLuminance") == 0) {
    SetDisplayLuminanceMethod(preset, in, &valrc, &st);
  } else if (strcmp(method, "ResetToLastCalibration") == 0) {
    ResetMethod(false, preset, ctx, &valrc, &st);
  } else if (strcmp(method, "ResetToFactoryCalibration") == 0) {
    ResetMethod(true, preset, ctx, &valrc, &st);
  } else {
    valrc = 1;
    // The unknown name itself is the status text; a null method name was replaced by an empty
    // string above, so strcmp never sees null.
    TvSetStatus(&st, CMPI_RC_ERR_NOT_FOUND, method);
  }
  return TvMethodEnd(rslt, valrc, st);
}
