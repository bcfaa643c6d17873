// The range table of the display-setting registers: the values a multi-register
// set request may carry, and the text that explains a refusal. Registers
// without a row are refused without a text. A library with its own
// ValidateRegisterValue defines it in its own sources and this file is then
// not linked in.
#include <cstring>
#include <string>

#include "Tavix_Vireon_SetRequest.h"

namespace {

// Decides whether a register may take a value by looking up one constant table. A lookup walks the
// rows in order, and the first row whose id span holds the register settles the answer; later rows
// are not consulted. Refusal texts live in the rows and are copied into the caller's buffer, whose
// least size is tied to the longest text at compile time. The table is read-only, so calls share
// no changing state.
struct RangeRow {
  int first;  // register ids first..last share the row
  int last;
  int min;
  int max;
  const char* message;  // null: refused without a text
};

// The name must be a string literal: the compiler joins it with its neighbours into one constant,
// which lets Longest measure the result while compiling.
#define TV_FLAG_TEXT(Name) "Invalid " Name " Value. Valid values are true or false (or) 0 and 1."

// A row with two different ids covers every number between them, so its span relies on how the
// register ids are numbered. A new id that falls inside a span silently takes that row's range and
// text. Spans should not overlap, because the earlier row would win. For example,
// FUNCTION_BUTTON_F1 to FUNCTION_BUTTON_F4 share the range 1 to 17.
constexpr RangeRow kRanges[] = {
    {LUMINANCE, LUMINANCE, 48, 250, "Invalid DisplayLuminance value. Valid values are between 48 and 250."},
    {ACTIVE_COLORSPACE, ACTIVE_COLORSPACE, 0, 6, nullptr},
    {MAC_ADDRESS, MAC_ADDRESS, 0, 6, nullptr},
    {VIDEO_INPUT, VIDEO_INPUT, 0, 2, nullptr},
    {SOURCE_SCALING_4K, SOURCE_SCALING_4K, 0, 2, nullptr},
    {PIP_DCI_IMAGE_REGION, PIP_DCI_IMAGE_REGION, 0, 2, nullptr},
    {AUTO_SWITCH_STATUS, AUTO_SWITCH_STATUS, 0, 1, nullptr},
    {BLUE_CHANNELS_STATUS, CADENCE_DETECTION_STATUS, 0, 1, nullptr},
    {SWAP_PIP_PRIMARY_INPUTS, PIP_OVER_SCAN_STATUS, 0, 1, nullptr},
    {PIP_SHOW_CROPPED_REGION, PIP_SHOW_CROPPED_REGION, 0, 1, nullptr},
    {WEBSERVER_STATUS, IP_CONFIGURATION_MODE, 0, 1, nullptr},
    {WS_MANAGEMENT_STATUS, WS_MANAGEMENT_OVER_HTTPS, 0, 1, nullptr},
    {DISPLAY_FILL_STATUS, DISPLAY_FILL_STATUS, 0, 4,
     "Invalid DisplayAspectRatio value. Valid values are between 0 and 4."},
    {DCI_IMAGE_REGION, DCI_IMAGE_REGION, 0, 2, "Invalid DCIImageRegion value. Valid values are between 0 and 2."},
    {SHOW_CROPPED_REGION, SHOW_CROPPED_REGION, 0, 1,
     "Invalid OverscanFrame Value. Valid value are true or false (or) 0 and 1."},
    {VIDEO_LEVEL_STATUS, OVERSCAN_STATUS, 0, 1,
     "Invalid OverscanFrame Value. Valid value are true or false (or) 0 and 1."},
    {PIP_STATE, PIP_STATE, 0, 2, "Invalid PIPMode. Valid values are between 0 and 2."},
    {PIP_POSITION, PIP_POSITION, 0, 4, nullptr},
    {IP_ADDRESS, GATEWAY, 0, 4, nullptr},
    {PIP_POSITION_X, PIP_POSITION_X, 160, 2400,
     "Invalid Value of PIPPositionX. Valid values are between 160 and 2400."},
    {PIP_POSITION_Y, PIP_POSITION_Y, 160, 1280,
     "Invalid Value of PIPPositionY. Valid values are between 160 and 1280."},
    {PIP_SIZE, PIP_SIZE, 0, 2, "Invalid PIPSize Value. Valid values are 0 and 2."},
    {PIP_HEIGHT, PIP_HEIGHT, 160, 1080, nullptr},
    {PIP_SOURCE, PIP_SOURCE, 0, 2, "Invalid PIPInputSource Value. Valid values are 0 and 2."},
    {AUTO_SLEEP_MODE, AUTO_SLEEP_MODE, 0, 1, TV_FLAG_TEXT("PowerSaverEnabled")},
    {POWER_ON_RECALL_STATUS, POWER_ON_RECALL_STATUS, 0, 1, TV_FLAG_TEXT("PowerOnRecallEnabled")},
    {DDC_CI_COMM_STATUS, DDC_CI_COMM_STATUS, 0, 1, TV_FLAG_TEXT("DDCCICommunicationsEnabled")},
    {AUTO_EDID_STATUS, AUTO_EDID_STATUS, 0, 1, TV_FLAG_TEXT("AutoEDIDUpdateEnabled")},
    {HOT_PLUG_INITIATE, HOT_PLUG_INITIATE, 0, 1, TV_FLAG_TEXT("HotPlugInitiateEnabled")},
    {FW_STATUS, FW_STATUS, 0, 3, nullptr},
    {CALIBRATION_STATUS, CALIBRATION_STATUS, 0, 1, TV_FLAG_TEXT("CalibrationEnabled")},
    {SHOW_POWER_ON_INFO_STATUS, SHOW_POWER_ON_INFO_STATUS, 0, 1, TV_FLAG_TEXT("ShowInfoWhenPoweredOn")},
    {SHOW_SOURCE_INFO_STATUS, SHOW_SOURCE_INFO_STATUS, 0, 1, TV_FLAG_TEXT("ShowInfoWhenInputSourceChanges")},
    {SHOW_COLORSPACE_INFO_STATUS, SHOW_COLORSPACE_INFO_STATUS, 0, 1, TV_FLAG_TEXT("ShowInfoWhenColorSpaceChanges")},
    {WARMUP_TIME_REMINDER, CALIBRATION_NOTIFICATION_STATUS, 0, 1, TV_FLAG_TEXT("NotifyWhenReCalibrationIsDue")},
    {OSD_POSITION_X, OSD_POSITION_X, 0, 2560, "Invalid Value of OSDPositionX. Valid values are between 0 and 2560."},
    {OSD_POSITION_Y, OSD_POSITION_Y, 0, 1440, "Invalid Value of OSDPositionY. Valid values are between 0 and 1440."},
    {MENU_TIMEOUT, MENU_TIMEOUT, 5, 30, "Invalid MenuAndMessageTimeOut Value. Valid values are between 5 and 30."},
    // Hundredths of a percent; the text names percent.
    {OPACITY_VALUE, OPACITY_VALUE, 2500, 10000, "Invalid Opacity Value. Valid values are between 25 and 100."},
    {MENU_LANGUAGE, MENU_LANGUAGE, 0, 9, "Invalid Language Value. Valid values are between 0 and 9."},
    {FUNCTION_BUTTON_F1, FUNCTION_BUTTON_F4, 1, 17, "Invalid Setting Value. Valid values are between 1 and 17."},
    {FUNCTION_BUTTON_MODE, FUNCTION_BUTTON_MODE, 0, 1, "Invalid ButtonMode Value. Valid values are 0 and 1."},
    {BEZEL_BUTTON_COLOR, BEZEL_BUTTON_COLOR, 0, 2, "Invalid Button Color Value. valid values are between 0 and 2."},
    {BEZEL_BUTTON_BRIGHTNESS, BEZEL_BUTTON_BRIGHTNESS, 0, 20,
     "Invalid Button Brightness Value. Valid values are between 0 and 20."},
    {BEZEL_BUTTON_AUTOFADE_STATUS, BEZEL_BUTTON_AUTOFADE_STATUS, 0, 1,
     "Invalid Button Autofade Value. Valid values are 0 and 1."},
};
#undef TV_FLAG_TEXT

// Runs at compile time, which is why it measures with char_traits, whose length can be evaluated
// there. Rows without a text are skipped. The longest text now is the one for
// ShowInfoWhenInputSourceChanges: 8 characters before the name, 30 in it and 52 after it make 90.
constexpr size_t Longest() {
  size_t n = 0;
  for (const auto& r : kRanges)
    if (r.message && std::char_traits<char>::length(r.message) > n) n = std::char_traits<char>::length(r.message);
  return n;
}
// With the terminator, 90 becomes 91. The test is for equality, so shortening the longest text
// stops the build just as lengthening it does, until kRangeMessageSize is changed to match.
static_assert(Longest() + 1 == kRangeMessageSize, "the callers' buffers hold the longest text");

}  // namespace

// A LUMINANCE of 48 returns 0, while 47 copies the row's text and returns -1. An ACTIVE_COLORSPACE
// of 7 also returns -1, but its row has no text and errMsg keeps what the caller put there, so
// callers should fill it beforehand.
int ValidateRegisterValue(int registerId, int regVal, char* errMsg) {
  for (const auto& r : kRanges) {
    if (registerId < r.first || registerId > r.last) continue;
    if (ValidateInputArgs(regVal, r.min, r.max) == 0) return 0;
    // The copy includes the terminator and is not bounded by a size argument; the buffer must hold
    // at least kRangeMessageSize bytes. A null errMsg is accepted and only loses the text.
    if (r.message && errMsg) memcpy(errMsg, r.message, strlen(r.message) + 1);
    return -1;
  }
  // Reached only when no row holds the register id.
  return -1;
}
