// Tavix_Vireon_BezelButton: colour, brightness and fading of the bezel buttons
// (register group 8) and the function-button mode (register 119 of group 7).
#include <cstdio>
#include <cstring>
#include <iterator>

#include "Tavix_Vireon_SettingClass.h"

namespace {

// Presents the bezel buttons as a single setting instance and offers four methods that change
// them. Reading gathers the bezel record, the monitor record and the mode register into one
// instance. Writing starts from the method table, whose rows pair a method name and argument with
// a range, a refusal text and the setter that sends the register. The shared invoke routine is
// handed that table together with the unit description.
CMPIInstance* _makeInst_Tavix_Vireon_BezelButton(const CMPIObjectPath* ref, int index, CMPIStatus* st);

// The unit holds a pointer to the instance maker and the maker reads the unit, so the maker has to
// be declared ahead of both.
const TvSettingUnit kUnit = {
    "Tavix_Vireon_BezelButton",         "Tavix:Vireon_BezelButton", 1, -1, "Could not get InstanceID of instance.",
    _makeInst_Tavix_Vireon_BezelButton,
};

CMPIInstance* _makeInst_Tavix_Vireon_BezelButton(const CMPIObjectPath* ref, int index, CMPIStatus* st) {
  CMPIInstance* ci = TvSettingInstance(kUnit, ref, index, st);
  if (!ci) return nullptr;
  BezelButtonInfo bezel;
  MonitorInfo info;
  memset(&bezel, 0, sizeof bezel);
  memset(&info, 0, sizeof info);
  int mode = 0;
  // All three reads must succeed before a property is set. The first failure stops the rest and
  // yields null, so a zeroed record is never shown as real settings.
  if (GetBezelButtonInfo(&bezel) != 0 || GetMoinitorInfo(&info) != 0 ||
      TvReadRegisterNumber(FUNCTION_BUTTON_MODE, FUNCTION_BTN_ID, &mode) != 0)
    return nullptr;
  // Brightness is a plain number, while colour, mode and fading are each set as an array of one
  // element, a step that can fail and then drops the whole instance.
  TvSetUint16(ci, "ButtonBrightness", bezel.ButtonBrightness);
  if (!TvSetUint16Array1(ci, "ButtonColor", bezel.ButtonColor, st) || !TvSetUint16Array1(ci, "ButtonMode", mode, st) ||
      !TvSetUint16Array1(ci, "ButtonAutoFadeMode", bezel.ButtonAutoFade, st))
    return nullptr;
  TvSetIdentity(ci, kUnit, index, kTvButtonDescription);
  TvSetSingletonName(ci, kUnit, &info);
  return ci;
}

// ---- setters

int setButtonAutoFadeMode(int newval, char* errMsg) {
  // Only the busy text is shared with the other setters; the three queue texts are this setter's
  // own wording.
  const TvSetterTexts texts = {
      kTvSetterTexts.busy,
      "Failed to process. Unable to create a message queue for sending message.",
      "Failed to process. Unable to send value to MIVAr.",
      "Failed to process. Unable to create a message queue for receiving message.",
  };
  // TvSetRegisters takes the register and the value by address with a count, so a single register
  // is passed as a list of one.
  const int reg = BEZEL_BUTTON_AUTOFADE_STATUS;
  return TvSetRegisters(BEZEL_BTN_ID, &reg, &newval, 1, "Failed to set the value to Button AutoFadeMode.", errMsg,
                        texts);
}
int setButtonBrightness(int newval, char* errMsg) {
  return TvSetRegister(BEZEL_BTN_ID, BEZEL_BUTTON_BRIGHTNESS, newval, "Failed to set the value to ButtonBrightness.",
                       errMsg);
}
int setButtonColor(int newval, char* errMsg) {
  // Works on a copy, so the changed receive text stays with this setter and the shared texts keep
  // theirs.
  TvSetterTexts texts = kTvSetterTexts;
  texts.recvQueue = "Unable to create a message queue for receving message.";
  const int reg = BEZEL_BUTTON_COLOR;
  return TvSetRegisters(BEZEL_BTN_ID, &reg, &newval, 1, "Failed to set the Button color.", errMsg, texts);
}
int SetButtonMode(int newval, char* errMsg) {
  // The mode belongs to the function-button group, unlike the other three settings. The group and
  // register here must stay the pair that the instance maker reads, or a written mode would not
  // show up.
  return TvSetRegister(FUNCTION_BTN_ID, FUNCTION_BUTTON_MODE, newval, "Failed to set the value to ButtonMode.", errMsg);
}

// Brightness goes in steps of two.
int EvenBrightness(int value, CMPIStatus* st) {
  // The remainder of 7 by 2 is 1, so 7 is refused, while 0 and 20 pass. The range table's row for
  // this register accepts odd values too, so this rule is kept here alone.
  if (value % 2 == 0) return 0;
  TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER,
              "Invalid Button Brightness Value. Valid values are between 0,2,4,6,8,10,12,14 upto 20.");
  return -1;
}

const char* const kZeroOrOne = "Invalid input value range. Valid values are 0 and 1.";

// Each row's limits are inclusive and repeat those the range table holds for the same register; a
// change of limits has to be made in both places.
const TvPlainMethod kMethods[] = {
    {"SetButtonAutoFadeMode", "ButtonAutoFadeMode", TV_ARG_NUMBER, 0, 1, kZeroOrOne, false, setButtonAutoFadeMode,
     nullptr},
    {"SetButtonBrightness", "ButtonBrightness", TV_ARG_NUMBER, 0, 20,
     "Invalid input value range. Valid values are between 0 and 20.", false, setButtonBrightness, EvenBrightness},
    {"SetButtonColor", "ButtonColor", TV_ARG_NUMBER, 0, 2,
     "Invalid Input Value Range. valid values are between 0 and 2.", false, setButtonColor, nullptr},
    {"SetButtonMode", "ButtonMode", TV_ARG_NUMBER, 0, 1, kZeroOrOne, false, SetButtonMode, nullptr},
};

}  // namespace

TV_SETTING_CLASS(Tavix_Vireon_BezelButton)

TV_ENTRY CMPIStatus Tavix_Vireon_BezelButtonInvokeMethod(CMPIMethodMI*, const CMPIContext* ctx, const CMPIResult* rslt,
                                                         const CMPIObjectPath* ref, const char* methodName,
                                                         const CMPIArgs* in, CMPIArgs*) {
  return TvPlainInvoke(kUnit, kMethods, std::size(kMethods), ctx, rslt, ref, methodName, in);
}
