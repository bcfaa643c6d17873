// Tavix_Vireon_VideoInput: the monitor's three video inputs, read-only. The
// selection itself is a method of the monitor class.
#include <cstring>

#include "Tavix_Vireon_SettingClass.h"

namespace {

// Publishes three read-only instances, one per video input, each built from the PIP settings and
// the input-selection register. The row index ties everything together: it picks the name, picks
// the active state and is compared with the register to find the selected input. The row count in
// the unit table must therefore match the length of this array.
const char* const kInputNames[] = {"Display Port1", "Display Port2", "HDMI"};

CMPIInstance* _makeInst_Tavix_Vireon_VideoInput(const CMPIObjectPath* ref, int index, CMPIStatus* st);

const TvSettingUnit kUnit = {
    "Tavix_Vireon_VideoInput",
    "Tavix:Vireon_VideoInput",
    3,
    VIDEO_INPUT_ID,
    "Could not get InstanceID of instance.",
    _makeInst_Tavix_Vireon_VideoInput,
};

CMPIInstance* _makeInst_Tavix_Vireon_VideoInput(const CMPIObjectPath* ref, int index, CMPIStatus* st) {
  CMPIInstance* ci = TvSettingInstance(kUnit, ref, index, st);
  if (!ci) return nullptr;
  OstrelPIPSettings pip;
  memset(&pip, 0, sizeof pip);
  int selected = 0;
  if (GetPIPSettingsInfo(&pip) != 0 || TvReadRegisterNumber(VIDEO_INPUT, VIDEO_INPUT_ID, &selected) != 0)
    return nullptr;
  // The order must follow kInputNames, since both are read with the same index.
  const int active[] = {pip.DP1State, pip.DP2State, pip.HDMIState};
  // The register counts inputs from 0 as the rows do: a reading of 2 marks the HDMI row selected
  // and the other two not.
  TvSetBool(ci, "Selected", selected == index);
  TvSetChars(ci, "Name", kInputNames[index]);
  TvSetBool(ci, "Active", active[index]);
  TvSetIdentity(ci, kUnit, index, kTvSettingDescription);
  return ci;
}

}  // namespace

TV_SETTING_CLASS(Tavix_Vireon_VideoInput)

// The class has no methods: whatever the call, it names the method and fails.
TV_ENTRY CMPIStatus Tavix_Vireon_VideoInputInvokeMethod(CMPIMethodMI*, const CMPIContext*, const CMPIResult* rslt,
                                                        const CMPIObjectPath* ref, const char* methodName,
                                                        const CMPIArgs*, CMPIArgs*) {
  CMPIStatus st = {CMPI_RC_OK, nullptr};
  (void)TvClassName(ref);
  TvSetStatus(&st, CMPI_RC_ERR_NOT_FOUND, methodName ? methodName : "");
  return TvMethodEnd(rslt, 1, st);
}
