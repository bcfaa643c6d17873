// Tavix_Vireon_FunctionButton: the function buttons F1 to F4 (registers 115
// to 118 of group 7), each performing one of 17 functions.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "Tavix_Vireon_SettingClass.h"

namespace {

// kUnit needs the address of this builder before its body, which in turn uses kUnit.
CMPIInstance* _makeInst_Tavix_Vireon_FunctionButton(const CMPIObjectPath* ref, int index, CMPIStatus* st);

const TvSettingUnit kUnit = {
    "Tavix_Vireon_FunctionButton",           "Tavix:Vireon_FunctionButton",         4, -1,
    "Could not get InstanceID of instance.", _makeInst_Tavix_Vireon_FunctionButton,
};

// The index counts from 0, so F1 is 0 and F4 is 3. The same number selects the record here and the
// register in SetSetting.
CMPIInstance* _makeInst_Tavix_Vireon_FunctionButton(const CMPIObjectPath* ref, int index, CMPIStatus* st) {
  CMPIInstance* ci = TvSettingInstance(kUnit, ref, index, st);
  if (!ci) return nullptr;
  FunctionButtonInfo b;
  memset(&b, 0, sizeof b);
  if (GetFunctionButtonInfoById(&b, index) != 0) return nullptr;
  // The stored name need not end in a terminator when it fills its field. The precision stops the
  // copy at the field size, and the extra byte holds the terminator.
  char name[sizeof b.Name + 1];
  snprintf(name, sizeof name, "%.*s", int(sizeof b.Name), b.Name);
  TvSetChars(ci, "Name", name);
  // Published as an array of one number, although SetSetting takes a plain number. If the array
  // cannot be set, the instance is dropped.
  if (!TvSetUint16Array1(ci, "Setting", b.Setting, st)) return nullptr;
  TvSetIdentity(ci, kUnit, index, kTvButtonDescription);
  return ci;
}

int SetButtonSetting(int newval, int functionBtnRegId, char* errMsg) {
  return TvSetRegister(FUNCTION_BTN_ID, functionBtnRegId, newval, "Failed to set the value to button setting.", errMsg);
}

}  // namespace

TV_SETTING_CLASS(Tavix_Vireon_FunctionButton)

TV_ENTRY CMPIStatus Tavix_Vireon_FunctionButtonInvokeMethod(CMPIMethodMI*, const CMPIContext*, const CMPIResult* rslt,
                                                            const CMPIObjectPath* ref, const char* methodName,
                                                            const CMPIArgs* in, CMPIArgs*) {
  CMPIStatus st = {CMPI_RC_OK, nullptr};
  const char* method = methodName ? methodName : "";
  const char* cls = TvClassName(ref);
  // The class name is compared without regard to case, whereas the method name below must match
  // exactly.
  if (!cls || strcasecmp(cls, kUnit.className) != 0) {
    TvSetStatus(&st, CMPI_RC_ERR_NOT_FOUND, "Invalid class name");
    return TvMethodEnd(rslt, 2, st);
  }
  // The InstanceID is looked at only once the method is known.
  const char* id = nullptr;
  // Only the presence of the key is tested here. Its text is validated after the method name, so
  // an unknown method with a malformed InstanceID is reported as an unknown method.
  if (!TvGetKeyText(ref, "InstanceID", &id)) {
    TvSetStatus(&st, CMPI_RC_ERR_NOT_FOUND, "Invalid selector(Could not get InstanceID of instance.)");
    return TvMethodEnd(rslt, 1, st);
  }
  if (strcmp(method, "SetSetting") != 0) {
    TvSetStatus(&st, CMPI_RC_ERR_NOT_FOUND, method);
    return TvMethodEnd(rslt, 1, st);
  }
  char errMsg[TV_ERRMSG_SIZE] = " ";
  // A valid InstanceID yields the button index; a negative result means it was refused, with the
  // reason in errMsg.
  int button = TvValidateInstanceId(kUnit, id, errMsg);
  if (button < 0) {
    TvSetStatus(&st, CMPI_RC_ERR_FAILED, errMsg);
    return TvMethodEnd(rslt, 2, st);
  }
  // A missing argument reads as an invalid one here.
  int value = 0;
  CMPIStatus argRc = {CMPI_RC_OK, nullptr};
  // This call only finds out whether the argument exists; TvReadArg fetches the value later. With
  // null arguments argRc stays OK, which is why the next test checks for null again.
  if (!CMIsNullObject(in)) CMGetArg(in, "Setting", &argRc);
  if (CMIsNullObject(in) || argRc.rc != CMPI_RC_OK) {
    TvSetStatus(&st, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid parameter.");
    return TvMethodEnd(rslt, 2, st);
  }
  // The range check runs only if the read succeeded, so the initial 0 in value is not mistaken for
  // input.
  if (TvReadArg(in, "Setting", TV_ARG_NUMBER, &value, &st) != 0 ||
      TvCheckRange(value, 1, 17, "Invalid input value range. Valid values are between 1 and 17.", &st) != 0)
    return TvMethodEnd(rslt, 2, st);
  // The function button registers are consecutive: F1 is 115, so button 3 gives 118, which is F4.
  if (SetButtonSetting(value, FUNCTION_BUTTON_F1 + button, errMsg) != 0) {
    TvSetStatus(&st, CMPI_RC_ERR_FAILED, errMsg);
    return TvMethodEnd(rslt, 2, st);
  }
  return TvMethodEnd(rslt, 0, st);
}
