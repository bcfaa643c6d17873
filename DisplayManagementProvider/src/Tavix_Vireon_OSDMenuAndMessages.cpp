// Tavix_Vireon_OSDMenuAndMessages: the scaler's on-screen menu settings
// (register group 6). Two settings change form between CIM and the register:
// the opacity (hundredths in the register) and the menu language (index here,
// the scaler's code in a request). Its methods return an 8-bit value.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "MIVArMenuLanguage.h"
#include "Tavix_Vireon_SettingClass.h"

namespace {

// Declared ahead because kUnit holds a pointer to this builder while the builder itself reads
// kUnit.
CMPIInstance* _makeInst_Tavix_Vireon_OSDMenuAndMessages(const CMPIObjectPath* ref, int index, CMPIStatus* st);

const TvSettingUnit kUnit = {
    "Tavix_Vireon_OSDMenuAndMessages",       "Tavix:Vireon_OSDMenuAndMessages",         1, -1,
    "Could not get InstanceID of instance.", _makeInst_Tavix_Vireon_OSDMenuAndMessages,
};

// Starts from the generic setting instance and fills it from the stored menu record. The monitor
// record is read as well, though only the singleton name at the end uses it; failure of either
// read returns null with st filled. The values shown are those of the records, as no request is
// sent from here.
CMPIInstance* _makeInst_Tavix_Vireon_OSDMenuAndMessages(const CMPIObjectPath* ref, int index, CMPIStatus* st) {
  CMPIInstance* ci = TvSettingInstance(kUnit, ref, index, st);
  if (!ci) return nullptr;
  OSDMenuAndMessageInfo o;
  MonitorInfo info;
  memset(&o, 0, sizeof o);
  memset(&info, 0, sizeof info);
  if (GetOSDMenuAndMessagesInfo(&o) != 0) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, "Failed to get OSDmenu and messages information from database.");
    return nullptr;
  }
  if (GetMoinitorInfo(&info) != 0) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, "Could not get monitor information from database.");
    return nullptr;
  }
  TvSetUint16(ci, "MenuAndMessageTimeOut", o.MenuMessageTimeOut);
  TvSetBool(ci, "NotifyWhenReCalibrationIsDue", o.MenuCalibration);
  TvSetUint16(ci, "OSDPositionX", o.OSDPositionX);
  TvSetUint16(ci, "OSDPositionY", o.OSDPositionY);
  // Undoes the register's scaling: a stored 3125 is shown as 31.25. The conversion comes before
  // the division so that the fraction is kept.
  CMPIReal32 opacity = static_cast<CMPIReal32>(o.Opacity) / 100.0f;
  CMSetProperty(ci, "Opacity", &opacity, CMPI_real32);
  TvSetBool(ci, "ShowInfoWhenColorSpaceChanges", o.MenuColorspaces);
  TvSetBool(ci, "ShowInfoWhenInputSourceChanges", o.InputSourceStatus);
  TvSetBool(ci, "ShowInfoWhenPoweredOn", o.PowerStatus);
  // Both properties are arrays holding one value. If either cannot be created the instance is
  // given up, with the helper having been handed st for the reason.
  if (!TvSetUint16Array1(ci, "Language", o.Language, st) ||
      !TvSetUint16Array1(ci, "DisplayRotation", o.DisplayRotation, st))
    return nullptr;
  TvSetIdentity(ci, kUnit, index, kTvSettingDescription);
  TvSetSingletonName(ci, kUnit, &info);
  return ci;
}

// The scaler's code of each menu language index.
int GetLanguageValue(int langIndx) {
  const int code = MenuLanguageCode(langIndx);
  if (code < 0) printf("Invalid one\n");
  return code;
}

// ---- setters (group 6)

int SetMenu(int reg, int value, const char* failText, char* errMsg, const char* busy = nullptr) {
  // Fixes the register group for the setters below. A null busy text leaves the choice of that
  // message to TvSetRegister; the power-on setter is the one that passes its own.
  return TvSetRegister(MENU_SETTINGS_ID, reg, value, failText, errMsg, busy);
}
int SetMenuAndMessageTimeOut(int newval, char* errMsg) {
  return SetMenu(MENU_TIMEOUT, newval, "Failed to set the value to MenuAndMessageTimeOut.", errMsg);
}
// The argument is the language index, 0 to 9 as checked by the method table, and is translated to
// the scaler's code just before the write. Both numbers are printed, which helps to tell a wrong
// index from a wrong code.
int SetLanguage(int newval, char* errMsg) {
  printf("---------langval:%d\n", newval);
  int code = GetLanguageValue(newval);
  printf("--------- after langval:%d\n", code);
  return SetMenu(MENU_LANGUAGE, code, "Failed to set the value to Language.", errMsg);
}
int SetNotifyWhenRecalibrationIsDueState(int newval, char* errMsg) {
  return SetMenu(CALIBRATION_NOTIFICATION_STATUS, newval, "Failed to set the value to RecalibrationIsDueState.",
                 errMsg);
}
// Both coordinates go out in a single call. The two arrays are matched by position, so registers
// and values must stay in the same order.
int SetOSDPosition(int Xpos, int Ypos, char* errMsg) {
  const int regs[] = {OSD_POSITION_X, OSD_POSITION_Y};
  const int values[] = {Xpos, Ypos};
  return TvSetRegisters(MENU_SETTINGS_ID, regs, values, 2, "Failed to set the value to OSDPositions.", errMsg);
}
// The register holds the CIM value times 100, in steps of 625.
int SetOpacity(float newval, char* errMsg) {
  // The busy state is tested before the value, so a busy monitor answers with the busy text even
  // for an opacity that would be refused.
  if (GetMonitorStatus(MIVAR_STATE) == BUSY) {
    TvCopyErr(errMsg, kTvSetterTexts.busy);
    return -1;
  }
  float hundredths = newval * 100.0f;
  // The fraction beyond hundredths is cut off, not rounded. The narrowing to 16 bits relies on the
  // range check in SetOpacityMethod: below 101 the product stays under 10100, well inside the
  // limit of 32767.
  int value = static_cast<int16_t>(static_cast<int>(hundredths));
  // 31.25 gives 3125, five steps of 625, and is accepted; 30 gives 3000, which leaves 500, and is
  // refused.
  if (value % 625 != 0) {
    TvCopyErr(errMsg,
              "Invalid Opacity Value. valid opacity values are 25, 31.25, 37.50, 43.75, 50, 56.25, 62.50, 68.75, "
              "81.25, 87.50, 93.75, 100");
    return -1;
  }
  return SetMenu(OPACITY_VALUE, value, "Failed to set the value to Opacity.", errMsg);
}
int SetShowInfoWhenColorSpaceChangeState(int newval, char* errMsg) {
  return SetMenu(SHOW_COLORSPACE_INFO_STATUS, newval,
                 "Failed to to set the value to ShowInfoWhenColorSpaceChangeState.", errMsg);
}
int SetShowInfoWhenInputSourceChangeState(int newval, char* errMsg) {
  return SetMenu(SHOW_SOURCE_INFO_STATUS, newval, "Failed to set the value to ShowInfoWhenInputSourceChangeState.",
                 errMsg);
}
int SetShowInfoWhenPoweredOnState(int newval, char* errMsg) {
  return SetMenu(SHOW_POWER_ON_INFO_STATUS, newval, "Failed to set the value to ShowInfoWhenPoweredOnState.", errMsg,
                 "Device is Busy. Please try aftrer some time.");
}
int setDisplayRotation(int newval, char* errMsg) {
  return SetMenu(DISPLAY_ROTATION_STATUS, newval, "Failed to set value to display rotation.", errMsg);
}

// The methods that take one number or flag, run by TvRunPlainMethod from these rows: method name,
// argument name, argument kind, limits and range message, and the setter to call. The limits apply
// to the CIM value, so for the language they bound the index and not the scaler's code. A simple
// setting is added by a row here; one that needs two arguments or a real number needs a method of
// its own as below.
const TvPlainMethod kPlainMethods[] = {
    {"SetMenuAndMessageTimeOut", "MenuAndMessageTimeOut", TV_ARG_NUMBER, 5, 30,
     "Invalid input value range. Valid values are between 5 and 30.", false, SetMenuAndMessageTimeOut, nullptr},
    {"SetLanguage", "Language", TV_ARG_NUMBER, 0, 9, "Invalid input value range.Valid values are between 0 and 9.",
     false, SetLanguage, nullptr},
    {"SetNotifyWhenRecalibrationIsDue", "NotifyWhenReCalibrationIsDue", TV_ARG_FLAG, 0, 1, nullptr, false,
     SetNotifyWhenRecalibrationIsDueState, nullptr},
    {"SetShowInfoWhenColorSpaceChanges", "ShowInfoWhenColorSpaceChanges", TV_ARG_FLAG, 0, 1, nullptr, false,
     SetShowInfoWhenColorSpaceChangeState, nullptr},
    {"SetShowInfoWhenInputSourceChanges", "ShowInfoWhenInputSourceChanges", TV_ARG_FLAG, 0, 1, nullptr, false,
     SetShowInfoWhenInputSourceChangeState, nullptr},
    {"SetShowInfoWhenPoweredOn", "ShowInfoWhenPoweredOn", TV_ARG_FLAG, 0, 1, nullptr, false,
     SetShowInfoWhenPoweredOnState, nullptr},
    {"SetDisplayRotation", "DisplayRotation", TV_ARG_NUMBER, 0, 1,
     "Invalid input value range. Valid values are 0 or 1.", false, setDisplayRotation, nullptr},
};

// ---- the two methods of their own

void SetOSDPositionMethod(const CMPIArgs* in, CMPIUint32* valrc, CMPIStatus* st) {
  int x = 0, y = 0;
  // Both arguments must be read before anything is checked or written. The first failure ends the
  // method with the reader's status and valrc unchanged.
  if (TvReadArg(in, "OSDPositionX", TV_ARG_NUMBER, &x, st) != 0 ||
      TvReadArg(in, "OSDPositionY", TV_ARG_NUMBER, &y, st) != 0)
    return;
  // Both results are kept, not just the first failure, so that the message can name each wrong
  // coordinate: 3000 and 1500 together get the combined text, 3000 and 100 the one for X.
  bool xOut = ValidateInputArgs(x, 0, 2560) != 0;
  bool yOut = ValidateInputArgs(y, 0, 1440) != 0;
  if (xOut || yOut) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER,
                xOut && yOut ? "Invalid input value range. Valid Values of OSDpositionX are between 0 and 2560 , "
                               "Valid values of OSDpositionY are between 0 and 1440."
                : xOut       ? "Invalid input value range, Valid values of OSDpositionX between 0 and 2560."
                             : "Invalid input value range. Valid values of OSDpositionY between  0 and 1440.");
    return;
  }
  char errMsg[TV_ERRMSG_SIZE] = " ";
  if (SetOSDPosition(x, y, errMsg) != 0) TvSetStatus(st, CMPI_RC_ERR_FAILED, errMsg);
  else *valrc = 0;
}

// A decimal number, the whole text (leading blanks allowed). Infinities,
// NaNs, hexadecimal forms and values a float cannot hold are refused here,
// before anything is converted to an integer.
int ParseDecimalReal(const char* text, float* value) {
  // The first pass only checks the form of the text, and strtof converts it afterwards. " 31.25",
  // ".5" and "5." pass, while "1e", "0x10" and a text with trailing blanks do not. The caller's
  // value is written only on success.
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '+' || *p == '-') ++p;
  // Counts digits on both sides of the point together, so either side may be empty but not both; a
  // lone "." or sign is refused.
  int digits = 0;
  while (*p >= '0' && *p <= '9') ++p, ++digits;
  if (*p == '.') {
    ++p;
    while (*p >= '0' && *p <= '9') ++p, ++digits;
  }
  if (digits == 0) return -1;
  if (*p == 'e' || *p == 'E') {
    ++p;
    if (*p == '+' || *p == '-') ++p;
    if (!(*p >= '0' && *p <= '9')) return -1;
    while (*p >= '0' && *p <= '9') ++p;
  }
  if (*p != '\0') return -1;
  char* end = nullptr;
  // strtof sets errno on a range error but does not clear it on success, so an old value would
  // look like a failure.
  errno = 0;
  float v = strtof(text, &end);
  // "1e99" has a valid form but overflows a float and is caught here. The end test also refuses
  // text that strtof did not read to its end, as can happen where the locale uses another decimal
  // sign.
  if (errno == ERANGE || !std::isfinite(v) || *end != '\0') return -1;
  *value = v;
  return 0;
}

// Narrows the input in three stages: the text must be a decimal number, the number must lie in the
// range, and SetOpacity then demands a multiple of 6.25. So 100.5 passes the range test but is
// refused there, as 10050 leaves 50 when divided by 625.
void SetOpacityMethod(const CMPIArgs* in, CMPIUint32* valrc, CMPIStatus* st) {
  const char* text = nullptr;
  if (TvGetStringArg(in, "Opacity", "Required argument Opacity missing.", &text, st) != 0) return;
  float value = 0;
  if (ParseDecimalReal(text, &value) != 0) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid parameter.");
    return;
  }
  // The whole part must lie in 25 to 100; comparing the real itself keeps a
  // value far outside from wrapping into the range on its way to an integer.
  if (!(value >= 25.0f && value < 101.0f)) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid input value range. Valid values are between 25 and 100.");
    return;
  }
  char errMsg[TV_ERRMSG_SIZE] = " ";
  if (SetOpacity(value, errMsg) != 0) TvSetStatus(st, CMPI_RC_ERR_FAILED, errMsg);
  else *valrc = 0;
}

// Counterpart of TvMethodEnd for this class, needed because the return value is 8 bits wide. The
// values used here are 0, 1 and 2, so the narrowing loses nothing.
CMPIStatus OsdMethodEnd(const CMPIResult* rslt, CMPIUint32 valrc, CMPIStatus st) {
  CMPIUint8 v = static_cast<CMPIUint8>(valrc);
  CMReturnData(rslt, &v, CMPI_uint8);
  CMReturnDone(rslt);
  return st;
}

}  // namespace

TV_SETTING_CLASS(Tavix_Vireon_OSDMenuAndMessages)

TV_ENTRY CMPIStatus Tavix_Vireon_OSDMenuAndMessagesInvokeMethod(CMPIMethodMI*, const CMPIContext* ctx,
                                                                const CMPIResult* rslt, const CMPIObjectPath* ref,
                                                                const char* methodName, const CMPIArgs* in, CMPIArgs*) {
  CMPIStatus st = {CMPI_RC_OK, nullptr};
  // 2 remains the result of a bad target, a bad argument or a failed write; the helpers set 0
  // through the pointer they are given.
  CMPIUint32 valrc = 2;
  const char* method = methodName ? methodName : "";
  // The target is checked before the method name, so a wrong path is reported even when the method
  // does not exist either.
  if (TvMethodTarget(kUnit, ref, CMPI_RC_ERR_NOT_FOUND, &st) < 0) return OsdMethodEnd(rslt, valrc, st);
  // The table is searched first; the two methods with their own argument handling are tried only
  // when it has no such row.
  if (const TvPlainMethod* m = TvFindPlainMethod(kPlainMethods, std::size(kPlainMethods), method)) {
    TvRunPlainMethod(*m, ctx, in, &valrc, &st);
  } else if (strcmp(method, "SetOSDPosition") == 0) {
    SetOSDPositionMethod(in, &valrc, &st);
  } else if (strcmp(method, "SetOpacity") == 0) {
    SetOpacityMethod(in, &valrc, &st);
  } else {
    TvSetStatus(&st, CMPI_RC_ERR_NOT_FOUND, method);
    valrc = 1;
  }
  return OsdMethodEnd(rslt, valrc, st);
}
