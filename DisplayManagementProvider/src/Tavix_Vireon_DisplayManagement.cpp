// Tavix_Vireon_DisplayManagement: the monitor's management switches of
// register group 5. Switching calibration needs an administrator.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "Tavix_Vireon_SettingClass.h"

namespace {

// Declared early because kUnit stores the address of this builder while the builder itself reads
// kUnit.
CMPIInstance* _makeInst_Tavix_Vireon_DisplayManagement(const CMPIObjectPath* ref, int index, CMPIStatus* st);

const TvSettingUnit kUnit = {
    "Tavix_Vireon_DisplayManagement",        "Tavix:Vireon_DisplayManagement",         1, -1,
    "Could not get InstanceID of instance.", _makeInst_Tavix_Vireon_DisplayManagement,
};

// Creates the instance first and then reads two records: the management switches for the
// properties, and the monitor information, which serves only the singleton name at the end.
CMPIInstance* _makeInst_Tavix_Vireon_DisplayManagement(const CMPIObjectPath* ref, int index, CMPIStatus* st) {
  CMPIInstance* ci = TvSettingInstance(kUnit, ref, index, st);
  if (!ci) return nullptr;
  ManagementInfo m;
  MonitorInfo info;
  // Both records are cleared first, so a field that a read leaves unfilled is zero rather than
  // stack content.
  memset(&m, 0, sizeof m);
  memset(&info, 0, sizeof info);
  // One failed read discards the whole instance, so switches are not published with made-up zeros.
  // The monitor information is not read when the first call fails, and st is not set on this path.
  if (GetDisplayManagementInfo(&m) != 0 || GetMoinitorInfo(&info) != 0) return nullptr;
  TvSetBool(ci, "AutoEDIDUpdateEnabled", m.EDIDUpdateEnabled);
  TvSetBool(ci, "CalibrationEnabled", m.CalibrationSupportEnabled);
  TvSetBool(ci, "DDCCICommunicationsEnabled", m.DDCCICommunicationEnabled);
  TvSetBool(ci, "HotPlugInitiateEnabled", m.HotPlugInitiateEnabled);
  TvSetBool(ci, "PowerOnRecallEnabled", m.PowerOnRecallEnabled);
  TvSetBool(ci, "PowerSaverEnabled", m.PowerSaverEnabled);
  // Published as a number, unlike the switches above; its setter row in kMethods likewise takes
  // TV_ARG_NUMBER instead of TV_ARG_FLAG.
  TvSetUint16(ci, "DisplayPortHotPlugDetection", m.DisplayPortHotPlugDetection);
  TvSetIdentity(ci, kUnit, index, kTvSettingDescription);
  TvSetSingletonName(ci, kUnit, &info);
  return ci;
}

// ---- setters (group 5)

int SetManagement(int reg, int value, const char* failText, char* errMsg, const char* busy = nullptr) {
  // The setters below all come through here, which fixes the register group and leaves them to
  // supply the register, the value and the failure text. A null busy text is handed on as it is.
  return TvSetRegister(MANAGEMENT_ID, reg, value, failText, errMsg, busy);
}
int setAutoEDIDUpdateState(int newval, char* errMsg) {
  return SetManagement(AUTO_EDID_STATUS, newval, "Failed to set AutoEDIDUpdateState.", errMsg);
}
int setCalibrationState(int newval, char* errMsg) {
  return SetManagement(CALIBRATION_STATUS, newval, "Failed to set the value to CalibrationState.", errMsg);
}
// The one setter that supplies its own busy text; the others leave that argument null.
int setDDCCICommunicationsState(int newval, char* errMsg) {
  return SetManagement(DDC_CI_COMM_STATUS, newval, "Failed to set the value to DDCCICommunicationsState.", errMsg,
                       "Device is Busy. Please try after some time");
}
int setHotPlugInitiateState(int newval, char* errMsg) {
  return SetManagement(HOT_PLUG_INITIATE, newval, "Failed to set the values to HotPlugInitiateState.", errMsg);
}
int setPowerOnRecallState(int newval, char* errMsg) {
  return SetManagement(POWER_ON_RECALL_STATUS, newval, "Failed to set the value to PowerOnRecallState.", errMsg);
}
// The property is called PowerSaver, but the register behind it is AUTO_SLEEP_MODE.
int setPowerSaverState(int newval, char* errMsg) {
  return SetManagement(AUTO_SLEEP_MODE, newval, "Failed to set the value to PowerSaverState.", errMsg);
}
int setDisplayPortHotPlugDetection(int newval, char* errMsg) {
  return SetManagement(DP_HPD_STATUS, newval, "Failed to set the value to DisplayPortHotPlugDetection.", errMsg);
}
// The builder above sets no property for this register, so the value can be set through the method
// but is not shown in the instance. The spelling is part of the method and argument names that
// clients send.
int setDisplayPortComapatibility(int newval, char* errMsg) {
  return SetManagement(DP_COMPACTABILITY_MODE, newval, "Failed to set the value to DisplayPortComapatibility.", errMsg);
}

// Three wordings of the same range, 0 to 1. Clients see these texts, and each row of kMethods
// picks its own, so merging them would change replies.
const char* const kBetween = "Invalid input value range. Valid values are between 0 and 1.";
const char* const kAndComma = "Invalid input value range, Valid values are 0 and 1.";
const char* const kAndDot = "Invalid input value range. Valid values are 0 and 1.";

// Each row gives the method name, its argument, the argument kind, the lowest and highest value,
// the range text, the administrator flag and the setter. The flag is true for
// SetCalibrationEnabled alone. For example, SetPowerSaverEnabled reads the flag PowerSaverEnabled,
// accepts 0 to 1 and ends in setPowerSaverState, which writes AUTO_SLEEP_MODE.
const TvPlainMethod kMethods[] = {
    {"SetAutoEDIDUpdateEnabled", "AutoEDIDUpdateEnabled", TV_ARG_FLAG, 0, 1, kBetween, false, setAutoEDIDUpdateState,
     nullptr},
    {"SetCalibrationEnabled", "CalibrationEnabled", TV_ARG_FLAG, 0, 1, kAndComma, true, setCalibrationState, nullptr},
    {"SetDDCCICommunicationsEnabled", "DDCCICommunicationsEnabled", TV_ARG_FLAG, 0, 1, kAndDot, false,
     setDDCCICommunicationsState, nullptr},
    {"SetHotPlugInitiateEnabled", "HotPlugInitiateEnabled", TV_ARG_FLAG, 0, 1, kAndComma, false,
     setHotPlugInitiateState, nullptr},
    {"SetPowerOnRecallEnabled", "PowerOnRecallEnabled", TV_ARG_FLAG, 0, 1, kAndComma, false, setPowerOnRecallState,
     nullptr},
    {"SetPowerSaverEnabled", "PowerSaverEnabled", TV_ARG_FLAG, 0, 1, kBetween, false, setPowerSaverState, nullptr},
    {"SetDisplayPortHotPlugDetection", "DisplayPortHotPlugDetection", TV_ARG_NUMBER, 0, 1, kAndDot, false,
     setDisplayPortHotPlugDetection, nullptr},
    {"SetDisplayPortComapatibility", "DisplayPortComapatibility", TV_ARG_NUMBER, 0, 1, kAndDot, false,
     setDisplayPortComapatibility, nullptr},
};

}  // namespace

TV_SETTING_CLASS(Tavix_Vireon_DisplayManagement)

TV_ENTRY CMPIStatus Tavix_Vireon_DisplayManagementInvokeMethod(CMPIMethodMI*, const CMPIContext* ctx,
                                                               const CMPIResult* rslt, const CMPIObjectPath* ref,
                                                               const char* methodName, const CMPIArgs* in, CMPIArgs*) {
  // The row count comes from the table itself, so a new row in kMethods needs no change here.
  return TvPlainInvoke(kUnit, kMethods, std::size(kMethods), ctx, rslt, ref, methodName, in);
}
