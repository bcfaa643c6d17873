// Tavix_Vireon_ImageAdjustment: the image-adjustment settings of register
// group 2, with the 4K source handling tied to pixel-for-pixel display of a
// 4K resolution.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "Tavix_Vireon_SettingClass.h"

namespace {

CMPIInstance* _makeInst_Tavix_Vireon_ImageAdjustment(const CMPIObjectPath* ref, int index, CMPIStatus* st);

const TvSettingUnit kUnit = {
    "Tavix_Vireon_ImageAdjustment", "Tavix:Vireon_ImageAdjustment",          1,
    IMAGE_ADJ_SETTINGS_ID,          "Could not get InstanceID of instance.", _makeInst_Tavix_Vireon_ImageAdjustment,
};

CMPIInstance* _makeInst_Tavix_Vireon_ImageAdjustment(const CMPIObjectPath* ref, int index, CMPIStatus* st) {
  CMPIInstance* ci = TvSettingInstance(kUnit, ref, index, st);
  if (!ci) return nullptr;
  ImageAdjustment a;
  MonitorInfo info;
  memset(&a, 0, sizeof a);
  memset(&info, 0, sizeof info);
  if (GetImageAdjustmentInfo(&a) != 0) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, "Failed to get Image Adjustment information from database.");
    return nullptr;
  }
  if (GetMoinitorInfo(&info) != 0) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, "Could not get monitor information from database.");
    return nullptr;
  }
  TvSetUint16(ci, "Region4KPositionX", a.Region4KPositionX);
  TvSetUint16(ci, "Region4KPositionY", a.Region4KPositionY);
  TvSetUint16(ci, "CroppedRegionOpacity", a.CroppedRegionOpacity);
  TvSetBool(ci, "OverscanFrame", a.Overscan);
  TvSetBool(ci, "ShowBlueChannel", a.ShowBlueChannel);
  TvSetBool(ci, "ShowCroppedRegion", a.ShowCroppedRegion);
  TvSetBool(ci, "UseVideoLevels", a.UseVideoLevels);
  TvSetBool(ci, "OverdriveEnabled", a.Overdrive);
  TvSetBool(ci, "DeinterlacerEnabled", a.Deinterlacer);
  TvSetBool(ci, "CadenceDetectionEnabled", a.Cadence);
  if (!TvSetUint16Array1(ci, "DisplayAspectRatio", a.DisplayAspectRatio, st) ||
      !TvSetUint16Array1(ci, "DCIImageRegion", a.CurrentDCIOptions, st) ||
      !TvSetUint16Array1(ci, "SourceScaling4K", a.CurrentDCIOptions4K, st))
    return nullptr;
  TvSetIdentity(ci, kUnit, index, kTvSettingDescription);
  TvSetSingletonName(ci, kUnit, &info);
  return ci;
}

// ---- setters (group 2 unless named)

int SetImage(int reg, int value, const char* failText, char* errMsg, const char* busy = nullptr) {
  return TvSetRegister(IMAGE_ADJ_SETTINGS_ID, reg, value, failText, errMsg, busy);
}
int setCroppedRegionOpacity(int newval, char* errMsg) {
  return SetImage(OPACITY_CROPPED_REGION, newval, "Failed to set the value to CroppedRegionOpacity.", errMsg,
                  "Device is Busy. Please try after some time");
}
int setDCIImageRegion(int newval, char* errMsg) {
  return SetImage(DCI_IMAGE_REGION, newval, "Failed to set the value to DCIImageRegion.", errMsg);
}
int setDisplayAspectRatio(int newval, char* errMsg) {
  return SetImage(DISPLAY_FILL_STATUS, newval, "Failed to set the value to DisplayAspectRatio.", errMsg);
}
// A quick action: the scaler moves on to the next corner itself.
int setDisplayed4KCorner(char* errMsg) {
  return TvSetRegister(QUICK_ACTION_ID, NEXT_4K_CORNER, 0, "Failed to set the value to Displayed4KCorner.", errMsg);
}
int setOverscanFrame(int newval, char* errMsg) {
  return SetImage(OVERSCAN_STATUS, newval, "Failed to set the value to OverscanFrame.", errMsg);
}
int Set4KRegionPosition(int xval, int yval, char* errMsg) {
  printf("In %s\n", __func__);
  const int regs[] = {SCROLL_4K_POSITION_X, SCROLL_4K_POSITION_Y};
  const int values[] = {xval, yval};
  return TvSetRegisters(IMAGE_ADJ_SETTINGS_ID, regs, values, 2, "Failed to set the 4k Region Position.", errMsg);
}
int setShowBlueChannel(int newval, char* errMsg) {
  return SetImage(BLUE_CHANNELS_STATUS, newval, "Failed to set the value to ShowBlueChannel.", errMsg);
}
int setShowCroppedRegionForImageAdjustment(int newval, char* errMsg) {
  return SetImage(SHOW_CROPPED_REGION, newval, "Failed to set the value to ShowCroppedRegion.", errMsg);
}
int setUseVideoLevels(int newval, char* errMsg) {
  return SetImage(VIDEO_LEVEL_STATUS, newval, "Failed to set the value to video level.", errMsg);
}
int setOverdrive(int newval, char* errMsg) {
  return SetImage(OVER_DRIVE, newval, "Failed to set the value of OverdriveEnabled property.", errMsg);
}
int setDeinterlacer(int newval, char* errMsg) {
  return SetImage(DEINTERLACING_STATUS, newval, "Failed to set the value of DeinterlacerEnabled property.", errMsg);
}
int setCadence(int newval, char* errMsg) {
  return SetImage(CADENCE_DETECTION_STATUS, newval, "Failed to set the value of CadenceDetectionEnabled property.",
                  errMsg);
}
int set4KSourceScaling(int newval, char* errMsg) {
  return SetImage(SOURCE_SCALING_4K, newval, "Failed to set the value to Source Scaling.", errMsg);
}

const TvPlainMethod kPlainMethods[] = {
    {"SetCroppedRegionOpacity", "CroppedRegionOpacity", TV_ARG_NUMBER, 25, 100,
     "Invalid input value range. Valid values are between 25 and 100.", false, setCroppedRegionOpacity, nullptr},
    {"SetDCIImageRegion", "DCIImageRegion", TV_ARG_NUMBER, 0, 2,
     "Invalid input value range. Valid values are between 0 and 2.", false, setDCIImageRegion, nullptr},
    {"SetDisplayAspectRatio", "DisplayAspectRatio", TV_ARG_NUMBER, 0, 4,
     "Invalid input value range, Valid values are between 0 and 4.", false, setDisplayAspectRatio, nullptr},
    {"SetOverscanFrame", "OverscanFrame", TV_ARG_FLAG, 0, 1, nullptr, false, setOverscanFrame, nullptr},
    {"SetShowBlueChannel", "ShowBlueChannel", TV_ARG_FLAG, 0, 1, nullptr, false, setShowBlueChannel, nullptr},
    {"SetShowCroppedRegion", "ShowCroppedRegion", TV_ARG_FLAG, 0, 1, nullptr, false,
     setShowCroppedRegionForImageAdjustment, nullptr},
    {"SetUseVideoLevels", "UseVideoLevels", TV_ARG_FLAG, 0, 1, nullptr, false, setUseVideoLevels, nullptr},
    {"SetOverdriveEnabled", "OverdriveEnabled", TV_ARG_FLAG, 0, 1, nullptr, false, setOverdrive, nullptr},
    {"SetDeinterlacerEnabled", "DeinterlacerEnabled", TV_ARG_FLAG, 0, 1, nullptr, true, setDeinterlacer, nullptr},
    {"SetCadenceDetectionEnabled", "CadenceDetectionEnabled", TV_ARG_FLAG, 0, 1, nullptr, true, setCadence, nullptr},
};

// ---- the 4K methods

bool Is4KResolution(const ImageAdjustment& a) {
  return a.VerticalResolution == 2160 &&
         (a.HorizontalResolution == 4096 || a.HorizontalResolution == 4095 || a.HorizontalResolution == 3840);
}

// Refresh and record read of the 4K methods; the conditions follow. 0, or -1 with st set.
int FreshImageRecord(ImageAdjustment* a, CMPIStatus* st) {
  char errMsg[TV_ERRMSG_SIZE] = " ";
  if (InvokeGetMethod_Mivar(IMAGE_ADJ_SETTINGS_ID, errMsg) != 0) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, errMsg);
    return -1;
  }
  memset(a, 0, sizeof *a);
  if (GetImageAdjustmentInfo(a) != 0) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, "Failed to get Settings information from database.");
    return -1;
  }
  return 0;
}

// Pixel-for-pixel display of a 4K resolution. 0, or -1 with rc 7.
int Check4K(const ImageAdjustment& a, CMPIStatus* st) {
  if (a.DisplayAspectRatio != 4) {
    TvSetStatus(st, CMPI_RC_ERR_NOT_SUPPORTED, "4k not supported. (Pixel-for-Pixel should be enabled)");
    return -1;
  }
  if (!Is4KResolution(a)) {
    TvSetStatus(st, CMPI_RC_ERR_NOT_SUPPORTED, "4k not supported.(Unsupported Resolution)");
    return -1;
  }
  return 0;
}

void SetDisplayed4KCornerMethod(CMPIUint32* valrc, CMPIStatus* st) {
  ImageAdjustment a;
  if (FreshImageRecord(&a, st) != 0 || Check4K(a, st) != 0) return;
  char errMsg[TV_ERRMSG_SIZE] = " ";
  if (setDisplayed4KCorner(errMsg) != 0) TvSetStatus(st, CMPI_RC_ERR_FAILED, errMsg);
  else *valrc = 0;
}

struct Region {
  int xMin, xMax, yMin, yMax;
};

// The ranges of the displayed region by source width and image region. False
// for an image region the table has no row for.
bool RegionRanges(int horizontal, int imageRegion, Region* r) {
  if (horizontal == 3840) {
    *r = {0, 1280, 0, 720};
    return true;
  }
  // A 4095-pixel source has one column less on the right.
  const int narrow = horizontal == 4095 ? 1 : 0;
  switch (imageRegion) {
    case 0: *r = {0, 1536 - narrow, 0, 720}; return true;
    case 1: *r = {50 - narrow, 1486 - narrow, 0, 720}; return true;
    case 2: *r = {0, 1536 - narrow, 222, 498}; return true;
    default: return false;
  }
}

void Set4KRegionPositionMethod(const CMPIArgs* in, CMPIUint32* valrc, CMPIStatus* st) {
  ImageAdjustment a;
  if (FreshImageRecord(&a, st) != 0 || Check4K(a, st) != 0) return;
  int x = 0, y = 0;
  if (TvReadArg(in, "Position4KRegionX", TV_ARG_NUMBER, &x, st) != 0) return;
  Region r{};
  if (!RegionRanges(a.HorizontalResolution, a.CurrentDCIOptions, &r)) {
    // No range is known for a stored image region outside the table.
    TvSetStatus(st, CMPI_RC_ERR_FAILED, "Could not get info from DB");
    return;
  }
  char text[TV_ERRMSG_SIZE];
  if (ValidateInputArgs(x, r.xMin, r.xMax) != 0) {
    snprintf(text, sizeof text, "Invalid Position4KRegionX value %d and %d", r.xMin, r.xMax);
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, text);
    return;
  }
  if (TvReadArg(in, "Position4KRegionY", TV_ARG_NUMBER, &y, st) != 0) return;
  if (ValidateInputArgs(y, r.yMin, r.yMax) != 0) {
    snprintf(text, sizeof text, "Invalid Position4KRegionY value. Valid values are between %d and %d", r.yMin, r.yMax);
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, text);
    return;
  }
  char errMsg[TV_ERRMSG_SIZE] = " ";
  if (Set4KRegionPosition(x, y, errMsg) != 0) TvSetStatus(st, CMPI_RC_ERR_FAILED, errMsg);
  else *valrc = 0;
}

void Set4KSourceScalingMethod(const CMPIArgs* in, CMPIUint32* valrc, CMPIStatus* st) {
  int value = 0;
  if (TvReadArg(in, "SourceScaling4K", TV_ARG_NUMBER, &value, st) != 0) return;
  ImageAdjustment a;
  if (FreshImageRecord(&a, st) != 0) return;
  if (!Is4KResolution(a)) {
    TvSetStatus(st, CMPI_RC_ERR_NOT_SUPPORTED, "SourceScaling4K cannot be modified.(Unsupported Resolution)");
    return;
  }
  if (TvCheckRange(value, 0, 3, "Invalid input value range. Valid values are between 0 and 3", st) != 0) return;
  char errMsg[TV_ERRMSG_SIZE] = " ";
  if (set4KSourceScaling(value, errMsg) != 0) TvSetStatus(st, CMPI_RC_ERR_FAILED, errMsg);
  else *valrc = 0;
}

}  // namespace

TV_SETTING_CLASS(Tavix_Vireon_ImageAdjustment)

TV_ENTRY CMPIStatus Tavix_Vireon_ImageAdjustmentInvokeMethod(CMPIMethodMI*, const CMPIContext* ctx,
                                                             const CMPIResult* rslt, const CMPIObjectPath* ref,
                                                             const char* methodName, const CMPIArgs* in, CMPIArgs*) {
  CMPIStatus st = {CMPI_RC_OK, nullptr};
  CMPIUint32 valrc = 2;
  const char* method = methodName ? methodName : "";
  if (TvMethodTarget(kUnit, ref, CMPI_RC_ERR_NOT_FOUND, &st) < 0) return TvMethodEnd(rslt, valrc, st);
  auto is = [&](const char* name) { return strcmp(method, name) == 0; };
  if (const TvPlainMethod* m = TvFindPlainMethod(kPlainMethods, std::size(kPlainMethods), method)) {
    TvRunPlainMethod(*m, ctx, in, &valrc, &st);
  } else if (is("Set4KDisplayMode") || is("SetShow4KPositionOverlay")) {
    TvSetStatus(&st, CMPI_RC_ERR_NOT_SUPPORTED, method);
  } else if (is("SetDisplayed4KCorner")) {
    SetDisplayed4KCornerMethod(&valrc, &st);
  } else if (is("Set4KRegionPosition")) {
    Set4KRegionPositionMethod(in, &valrc, &st);
  } else if (is("Set4KSourceScaling")) {
    Set4KSourceScalingMethod(in, &valrc, &st);
  } else {
    TvSetStatus(&st, CMPI_RC_ERR_NOT_FOUND, method);
    valrc = 1;
  }
  return TvMethodEnd(rslt, valrc, st);
}
