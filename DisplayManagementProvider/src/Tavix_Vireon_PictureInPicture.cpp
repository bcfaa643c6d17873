// Tavix_Vireon_PictureInPicture: the second picture (register group 3). Most
// changes are allowed only in the mode just read back from the scaler, and
// the window's position range follows its size.
#include <cstdio>
#include <cstring>

#include "Tavix_Vireon_SettingClass.h"

namespace {

// Reads and changes the second picture's registers. Instances are built from the stored records,
// while a method call runs as a chain: target check, arguments, for most methods a refresh of the
// group with a test of the mode, further tests, then one setter. Within that chain only ModeAllows
// refreshes the group, so it has to come before PositionFits, which judges by the stored size. A
// failing step fills the shared status and ends the chain with the return value still 2, and Done
// turns it to 0 only after the setter succeeded.
enum { PIP_MODE_OFF = 0, PIP_PICTURE_IN_PICTURE = 1, PIP_PICTURE_BESIDE_PICTURE = 2 };
// These values also index kPositionRules, so the numbers and the order of that table's rows must
// change together.
enum { PIP_SIZE_MAXIMUM = 0, PIP_SIZE_MINIMUM = 1, PIP_SIZE_DEFAULT = 2 };

// Declared ahead because kUnit stores its address and its body in turn reads kUnit.
CMPIInstance* _makeInst_Tavix_Vireon_PictureInPicture(const CMPIObjectPath* ref, int index, CMPIStatus* st);

// The count of 1 makes this a singleton, so its InstanceID carries no ":<n>" ending. PIP_INFO_ID
// is the group that enumeration and GetInstance refresh before they call the builder.
const TvSettingUnit kUnit = {
    "Tavix_Vireon_PictureInPicture",         "Tavix:Vireon_PictureInPicture",         1, PIP_INFO_ID,
    "Could not get InstanceID of instance.", _makeInst_Tavix_Vireon_PictureInPicture,
};

const char* const kNoInfo = "Could not get info from DB";

// Builds the instance from the stored records without refreshing them itself; the shared
// operations do that first. On null they answer with their own "Couldn't build instance", so the
// more exact text put in st here does not reach the client through them.
CMPIInstance* _makeInst_Tavix_Vireon_PictureInPicture(const CMPIObjectPath* ref, int index, CMPIStatus* st) {
  CMPIInstance* ci = TvSettingInstance(kUnit, ref, index, st);
  if (!ci) return nullptr;
  OstrelPIPSettings p;
  MonitorInfo info;
  // Both records start as zeros, so a field that a reader leaves untouched does not carry stack
  // contents into a property.
  memset(&p, 0, sizeof p);
  memset(&info, 0, sizeof info);
  if (GetPIPSettingsInfo(&p) != 0) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, "Failed to get PIPSettings information from database.");
    return nullptr;
  }
  // The monitor record serves only the Name property set near the end, yet without it the whole
  // instance fails rather than going out unnamed.
  if (GetMoinitorInfo(&info) != 0) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, "Could not get monitor information from database.");
    return nullptr;
  }
  TvSetBool(ci, "PIPOverscanEnabled", p.OverScan);
  TvSetUint16(ci, "PIPSize", p.PipSize);
  TvSetUint16(ci, "PIPPositionX", p.PipPositionX);
  TvSetUint16(ci, "PIPPositionY", p.PipPositionY);
  if (!TvSetUint16Array1(ci, "PIPMode", p.PipMode, st)) return nullptr;
  TvSetBool(ci, "UseVideoLevels", p.VideoLevel);
  TvSetBool(ci, "ShowDCICroppedRegion", p.ShowCroppedRegion);
  if (!TvSetUint16Array1(ci, "DigitalCinemaOption", p.ImageRegion, st) ||
      !TvSetUint16Array1(ci, "PIPInputSource", p.PipInputSource, st))
    return nullptr;
  TvSetIdentity(ci, kUnit, index, kTvSettingDescription);
  TvSetSingletonName(ci, kUnit, &info);
  return ci;
}

// The stored mode and size; -1 when the register cannot be read as a number,
// so that no method goes on with a mode or size it does not know.
int GetPIPMode() {
  int v = -1;
  return TvReadRegisterNumber(PIP_STATE, PIP_INFO_ID, &v) == 0 ? v : -1;
}
int GetPIPSize() {
  int v = -1;
  return TvReadRegisterNumber(PIP_SIZE, PIP_INFO_ID, &v) == 0 ? v : -1;
}

// ---- setters (group 3)

int SetPIP(int reg, int value, const char* failText, char* errMsg, const char* busy = nullptr) {
  // Binds the group for the setters below. A null busy keeps the frame's standard busy text; the
  // input source and mode setters pass their own.
  return TvSetRegister(PIP_INFO_ID, reg, value, failText, errMsg, busy);
}
int SetPIPInputSource(int newval, char* errMsg) {
  return SetPIP(PIP_SOURCE, newval, "Failed to set the value to InputSource.", errMsg,
                "Device is Busy. Please try after some Time.");
}
int SetSwapInputSource(char* errMsg) {
  // A swap has no value to choose, so a constant 0 is written and the register itself selects the
  // action.
  return SetPIP(SWAP_PIP_PRIMARY_INPUTS, 0, "Failed to set the value to SwapInputSource.", errMsg);
}
int SetPIPPosition(int pipPositionX, int pipPositionY, char* errMsg) {
  // PIP_POSITION 4 places the window at the coordinates that follow.
  const int regs[] = {PIP_POSITION, PIP_POSITION_X, PIP_POSITION_Y};
  // Entries pair with regs by position, so both arrays must keep the same order and length. A call
  // with x 200 and y 300 writes 4, 200 and 300 in one request.
  const int values[] = {4, pipPositionX, pipPositionY};
  return TvSetRegisters(PIP_INFO_ID, regs, values, 3, "Failed to set the value to PIPPositions.", errMsg);
}
int SetPIPSize(int pipSize, char* errMsg) {
  return SetPIP(PIP_SIZE, pipSize, "Failed to set the value to PIP Size.", errMsg);
}
int SetPIPMode(int newval, char* errMsg) {
  return SetPIP(PIP_STATE, newval, "Failed to set the value to PIPMode.", errMsg,
                "Device is Busy. Plese try after some time.");
}
int SetOverScan(int newval, char* errMsg) {
  return SetPIP(PIP_OVER_SCAN_STATUS, newval, "Failed to set the value to OverScan.", errMsg);
}
int SetUseVideoLevels(int newval, char* errMsg) {
  return SetPIP(PIP_VIDEO_LEVEL_STATUS, newval, "Failed to set the value to video level.", errMsg);
}
int SetDigitalCinemaOption(int newval, char* errMsg) {
  return SetPIP(PIP_DCI_IMAGE_REGION, newval, "Failed to set the value to DigitalCinemaOption.", errMsg);
}

// ---- methods

const char* const kZeroToTwo = "Invalid input value range. Valid values are between 0 and 2.";

// Refreshes group 3 and refuses the modes of the method: 0, or -1 with st
// (rc 1 for a failed refresh or an unknown mode, rc 7 for a refused mode).
// refused: bit m set when mode m is refused.
int ModeAllows(unsigned refused, const char* text, CMPIStatus* st) {
  char errMsg[TV_ERRMSG_SIZE] = " ";
  // The refresh must come before GetPIPMode, which reads the stored register; without it a mode
  // changed since the last refresh would be judged by its old value.
  if (InvokeGetMethod_Mivar(PIP_INFO_ID, errMsg) != 0) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, errMsg);
    return -1;
  }
  int mode = GetPIPMode();
  // This also guards the shift below: GetPIPMode gives -1 for an unreadable register, and shifting
  // by a negative count is undefined.
  if (mode < PIP_MODE_OFF || mode > PIP_PICTURE_BESIDE_PICTURE) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, kNoInfo);
    return -1;
  }
  // With kOffOrBeside, which is binary 101, mode 1 tests bit 010 and passes, while mode 2 tests
  // bit 100 and is refused.
  if (refused & (1u << mode)) {
    TvSetStatus(st, CMPI_RC_ERR_NOT_SUPPORTED, text);
    return -1;
  }
  return 0;
}
constexpr unsigned kOff = 1u << PIP_MODE_OFF;
// The shift binds tighter than the bitwise or, so this is 1 | (1 << 2) = 5, leaving only mode 1
// allowed.
constexpr unsigned kOffOrBeside = kOff | 1u << PIP_PICTURE_BESIDE_PICTURE;

// The window's position ranges and texts by its size.
struct PositionRule {
  // Both ends of a range are valid positions. The three texts let a refusal name exactly the
  // coordinate that is out.
  int xMin, xMax, yMin, yMax;
  const char* both;
  const char* xOut;
  const char* yOut;
};
// Indexed by the PIP_SIZE values: row 0 maximum, row 1 minimum, row 2 default. The larger the
// window, the less room it has to move: x ends at 480 for the maximum size but at 2116 for the
// minimum. The limits are repeated in the texts, so a changed number must be changed in both.
const PositionRule kPositionRules[] = {
    {160, 480, 160, 200,
     "Invalid values, PIP Size is maximum. Valid Values of PIPPositionX are between 160 and 480 and Valid values of "
     "PIPPositionY are between 160 and 200.",
     "Invalid values, PIP Size is maximum. Valid Values of PIPPositionX are between 160 and 480.",
     "Invalid values, PIP Size is maximum. Valid values of PIPPositionY are between 160 and 200."},
    {160, 2116, 160, 1120,
     "Invalid values, PIP Size is minimum. Valid Values of PIPPositionX are between 160 and 2116 and Valid values of "
     "PIPPositionY are between 160 and 1120.",
     "Invalid values, PIP Size is minimum. Valid Values of PIPPositionX are between 160 and 2116.",
     "Invalid values, PIP Size is minimum. Valid values of PIPPositionY are between 160 and 1120."},
    {160, 1688, 160, 880,
     "Invalid values, PIP Size is default. Valid Values of PIPPositionX are between 160 and 1688 and Valid values of "
     "PIPPositionY are between 160 and 880.",
     "Invalid values, PIP Size is default. Valid Values of PIPPositionX are between 160 and 1688.",
     "Invalid values, PIP Size is default. Valid values of PIPPositionY are between 160 and 880."},
};

// Tests a position against the range of the stored size and relies on ModeAllows having just
// refreshed it. With size 2, x 1700 and y 500, x exceeds 1688 while y lies within 160 to 880, so
// the caller gets the text for x alone.
int PositionFits(int x, int y, CMPIStatus* st) {
  int size = GetPIPSize();
  if (size < PIP_SIZE_MAXIMUM || size > PIP_SIZE_DEFAULT) {
    // No range is known for a size the scaler does not have.
    TvSetStatus(st, CMPI_RC_ERR_FAILED, kNoInfo);
    return -1;
  }
  // The test above keeps size between 0 and 2, so the index stays within the three rows.
  const PositionRule& r = kPositionRules[size];
  bool xOut = ValidateInputArgs(x, r.xMin, r.xMax) != 0;
  bool yOut = ValidateInputArgs(y, r.yMin, r.yMax) != 0;
  if (!xOut && !yOut) return 0;
  TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, xOut && yOut ? r.both : xOut ? r.xOut : r.yOut);
  return -1;
}

// The window's active resolution must be one digital cinema has.
int ResolutionIsDci(CMPIStatus* st) {
  int x = 0, y = 0;
  if (GetResolution(&x, &y) != 0) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, kNoInfo);
    return -1;
  }
  printf("%s:x = %d, y = %d\n", "Tavix_Vireon_PictureInPictureInvokeMethod", x, y);
  // Width and height must match as a pair: 4096 by 2160 passes, while 3840 by 2160 is refused as
  // not supported.
  if ((x == 4096 && y == 2160) || (x == 4095 && y == 2160) || (x == 2048 && y == 1080)) return 0;
  TvSetStatus(st, CMPI_RC_ERR_NOT_SUPPORTED, "PIP active resolution does not support DCI. Unable to set the value");
  return -1;
}

// Turns a setter's result into the method's outcome. On failure valrc is left alone, so the
// caller's initial 2 is what the client receives along with the setter's message.
int Done(int result, const char* errMsg, CMPIUint32* valrc, CMPIStatus* st) {
  if (result != 0) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, errMsg);
    return -1;
  }
  *valrc = 0;
  return 0;
}

}  // namespace

// The macro's functions refer to kUnit by that name, so it must stand after the definition of
// kUnit. It also declares the InvokeMethod that follows.
TV_SETTING_CLASS(Tavix_Vireon_PictureInPicture)

TV_ENTRY CMPIStatus Tavix_Vireon_PictureInPictureInvokeMethod(CMPIMethodMI*, const CMPIContext*, const CMPIResult* rslt,
                                                              const CMPIObjectPath* ref, const char* methodName,
                                                              const CMPIArgs* in, CMPIArgs*) {
  CMPIStatus st = {CMPI_RC_OK, nullptr};
  // Failure is the starting assumption: 2 stays unless Done sets 0 or the method name proves
  // unknown.
  CMPIUint32 valrc = 2;
  const char* method = methodName ? methodName : "";
  // A singleton has only index 0, so the result matters only when it is negative.
  if (TvMethodTarget(kUnit, ref, CMPI_RC_ERR_NOT_FOUND, &st) < 0) return TvMethodEnd(rslt, valrc, st);
  auto is = [&](const char* name) { return strcmp(method, name) == 0; };
  // Captures by reference, so it reports valrc and st as they stand when it is called, not as they
  // were here.
  auto end = [&] { return TvMethodEnd(rslt, valrc, st); };
  char errMsg[TV_ERRMSG_SIZE] = " ";
  int v = 0;

  // Each method: its arguments, then the refresh and mode test, then its own
  // tests and range, then the setter.
  if (is("SetPIPInputSource")) {
    // The tests are joined with ||, so the first failure stops the rest and its status is the one
    // reported. An out-of-range source in a refused mode is therefore answered with the mode's
    // refusal, not the range text.
    if (TvReadArg(in, "PIPInputSource", TV_ARG_NUMBER, &v, &st) != 0 ||
        ModeAllows(kOffOrBeside, "PIP mode is off. Unable to set the value for PIPInput source", &st) != 0 ||
        TvCheckRange(v, 0, 2, "Invalid input value range, Enter valid values 0 to 2.", &st) != 0)
      return end();
    Done(SetPIPInputSource(v, errMsg), errMsg, &valrc, &st);
  } else if (is("SwapPrimaryPIPInputs")) {
    CMPIStatus countRc = {CMPI_RC_OK, nullptr};
    // A null argument list counts as no arguments. The count has its own status, so a failed count
    // is reported through the same text as a surplus argument.
    unsigned count = CMIsNullObject(in) ? 0 : CMGetArgCount(in, &countRc);
    if (countRc.rc != CMPI_RC_OK || count != 0) {
      TvSetStatus(&st, CMPI_RC_ERR_INVALID_PARAMETER, "Argument not Required for SwapPrimaryPIPInputs method");
      return end();
    }
    if (ModeAllows(kOff, "PIP mode is off. Unable to set the value for Swap input source", &st) != 0) return end();
    Done(SetSwapInputSource(errMsg), errMsg, &valrc, &st);
  } else if (is("SetPIPPosition")) {
    int y = 0;
    // Both coordinates are converted before the refresh, so a missing or malformed one is refused
    // without it. The position test comes last because it needs the refreshed size.
    if (TvReadArg(in, "PIPPositionX", TV_ARG_NUMBER, &v, &st) != 0 ||
        TvReadArg(in, "PIPPositionY", TV_ARG_NUMBER, &y, &st) != 0 ||
        ModeAllows(kOffOrBeside, "PIP mode or picture in picture is off. Unable to set the value for pip positions",
                   &st) != 0 ||
        PositionFits(v, y, &st) != 0)
      return end();
    Done(SetPIPPosition(v, y, errMsg), errMsg, &valrc, &st);
  } else if (is("SetPIPSize")) {
    if (TvReadArg(in, "PIPSize", TV_ARG_NUMBER, &v, &st) != 0 ||
        ModeAllows(kOffOrBeside, "PIP mode or picture beside picture is off. Unable to set the value for pip size",
                   &st) != 0 ||
        TvCheckRange(v, 0, 2, kZeroToTwo, &st) != 0)
      return end();
    Done(SetPIPSize(v, errMsg), errMsg, &valrc, &st);
  } else if (is("SetPIPMode")) {
    // No mode test here, since this method must also work from mode 0 to switch the picture on.
    if (TvReadArg(in, "PIPMode", TV_ARG_NUMBER, &v, &st) != 0 ||
        TvCheckRange(v, 0, 2, "Invalid input value range, Valid values are between 0 and 2.", &st) != 0)
      return end();
    Done(SetPIPMode(v, errMsg), errMsg, &valrc, &st);
  } else if (is("SetPIPOverscanEnabled")) {
    // A flag converts to 0 or 1 or is refused, so no range test follows.
    if (TvReadArg(in, "PIPOverscanEnabled", TV_ARG_FLAG, &v, &st, "Invalid Parameter.") != 0 ||
        ModeAllows(kOff, "PIP mode is off. Unable to set the value for OverScan", &st) != 0)
      return end();
    Done(SetOverScan(v, errMsg), errMsg, &valrc, &st);
  } else if (is("SetUseVideoLevels")) {
    if (TvReadArg(in, "UseVideoLevels", TV_ARG_FLAG, &v, &st) != 0) return end();
    Done(SetUseVideoLevels(v, errMsg), errMsg, &valrc, &st);
  } else if (is("SetDigitalCinemaOption")) {
    // The resolution is read only once the mode test has passed, and the value's range is looked
    // at last.
    if (TvReadArg(in, "DigitalCinemaOption", TV_ARG_NUMBER, &v, &st) != 0 ||
        ModeAllows(kOff, "PIP mode is off. Unable to set the value", &st) != 0 || ResolutionIsDci(&st) != 0 ||
        TvCheckRange(v, 0, 2, kZeroToTwo, &st) != 0)
      return end();
    Done(SetDigitalCinemaOption(v, errMsg), errMsg, &valrc, &st);
  } else {
    // The names above are compared case for case, so another spelling ends here too, as does a
    // null name, which was made empty. Return value 1 tells an unknown method from a failed one.
    TvSetStatus(&st, CMPI_RC_ERR_NOT_FOUND, method);
    valrc = 1;
  }
  return end();
}
