// The register mirror: the monitorsettings and StatusTable tables of the
// settings database, the group writers that turn the scaler's group reports
// into rows, and the reply to a requester waiting for a group report.
//
// Every register row has a fixed position (its row id) in the layout below,
// which is the order the readers map rows to record fields by. Inserting at the
// fixed position keeps that order whatever order the reports arrive in, and a
// second insert of the same row is refused by the row id itself.
#include "MIVArColorSpaceDB.h"
#include "MIVArDBHandler.h"
#include "MIVArRegisterModel.h"

#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <utility>

#include "MIVArDBSession.h"
#include "MIVArDebug.h"
#include "MIVArEngineState.h"
#include "MIVArMacAddress.h"
#include "MIVArMenuLanguage.h"
#include "MIVArSafeFiles.h"
#include "MIVArWebDatabase.h"
#include "TesmarConfig.h"
#include "daemon/base/MIVArMsgQueueHandler.h"
#include "platform/paths.h"

std::atomic<int> CreateDB{0};
OstrelConfiguration sOstrelConfiguration = {};

using mivardb::BindBoundedText;
using mivardb::Connection;
using mivardb::StepWrite;

namespace {

// Engine states in which a requester waits for a group report.
constexpr uint32_t MIVAR_STATE_SET_REQUEST = PROCESS_SET_REQUEST;
constexpr uint32_t MIVAR_STATE_GET_REQUEST = PROCESS_GET_REQUEST;

// How a row's value is taken from its group's report record.
enum class Field : uint8_t {
  U8,           // unsigned byte, in decimal
  I16,          // signed 16-bit little-endian, in decimal
  Thousandths,  // signed 16-bit, thousandths, as "%.3f" (CIE x and y)
  Tenths,       // unsigned byte, tenths, as "%.3f" (gamma)
  Zero,         // not in the record: "0.000" (the u'v' rows)
  Text,         // characters up to the first zero, at most Width of them
  Language,     // the scaler's language code, mapped (GetMenuLanguageEnum)
  Derived,      // not in the record: the writer gives it (IP texts, MAC)
};

struct RowSpec {
  int RegisterId;
  int GroupId;
  const char* Label;  // stored in GroupName
  // The row's place in its report record: offset, bytes taken, and how.
  uint8_t Offset;
  uint8_t Width;
  Field Kind;
  // The group whose report carries the row, when not GroupId (rows 133 and
  // 136 of group 9 come with group 10).
  int Report = -1;
};

// A record field's offset and width.
#define MIVAR_FIELD(Record, field) \
  static_cast<uint8_t>(offsetof(Record, field)), static_cast<uint8_t>(sizeof(std::declval<Record&>().field))
#define NO_FIELD 0, 0

// The rows of a complete first fill, in order; row id = index + 1. The labels
// are the system's texts as the readers know them (their spelling included).
// A group's writer stores its rows in this order.
constexpr RowSpec kLayout[] = {
    {LUMINANCE, COLOR_SPACE_ID, "Luminance", MIVAR_FIELD(ColorSpacePresetDetails, CurrentLuminance), Field::U8},
    {ACTIVE_COLORSPACE, COLOR_SPACE_ID, "Active Colospace", MIVAR_FIELD(ColorSpacePresetDetails, CurrentColorSpace),
     Field::U8},
    {RED_PRIMARY_X, COLOR_SPACE_ID, "Red Primary X",
     MIVAR_FIELD(ColorSpacePresetDetails, sColorSpaceData.sRedPrimary.x), Field::Thousandths},
    {RED_PRIMARY_Y, COLOR_SPACE_ID, "Red Primary Y",
     MIVAR_FIELD(ColorSpacePresetDetails, sColorSpaceData.sRedPrimary.y), Field::Thousandths},
    {RED_PRIMARY_U, COLOR_SPACE_ID, "Red Primary U", NO_FIELD, Field::Zero},
    {RED_PRIMARY_V, COLOR_SPACE_ID, "Red Primary V", NO_FIELD, Field::Zero},
    {GREEN_PRIMARY_X, COLOR_SPACE_ID, "Green Primary X",
     MIVAR_FIELD(ColorSpacePresetDetails, sColorSpaceData.sGreenPrimary.x), Field::Thousandths},
    {GREEN_PRIMARY_Y, COLOR_SPACE_ID, "Green Primary Y",
     MIVAR_FIELD(ColorSpacePresetDetails, sColorSpaceData.sGreenPrimary.y), Field::Thousandths},
    {GREEN_PRIMARY_U, COLOR_SPACE_ID, "Green Primary U", NO_FIELD, Field::Zero},
    {GREEN_PRIMARY_V, COLOR_SPACE_ID, "Green Primary V", NO_FIELD, Field::Zero},
    {BLUE_PRIMARY_X, COLOR_SPACE_ID, "Blue Primary X",
     MIVAR_FIELD(ColorSpacePresetDetails, sColorSpaceData.sBluePrimary.x), Field::Thousandths},
    {BLUE_PRIMARY_Y, COLOR_SPACE_ID, "Blue Primary Y",
     MIVAR_FIELD(ColorSpacePresetDetails, sColorSpaceData.sBluePrimary.y), Field::Thousandths},
    {BLUE_PRIMARY_U, COLOR_SPACE_ID, "Blue Primary U", NO_FIELD, Field::Zero},
    {BLUE_PRIMARY_V, COLOR_SPACE_ID, "Blue Primary V", NO_FIELD, Field::Zero},
    {WHITE_PRIMARY_X, COLOR_SPACE_ID, "White Primary X",
     MIVAR_FIELD(ColorSpacePresetDetails, sColorSpaceData.sWhitePoint.x), Field::Thousandths},
    {WHITE_PRIMARY_Y, COLOR_SPACE_ID, "White Primary Y",
     MIVAR_FIELD(ColorSpacePresetDetails, sColorSpaceData.sWhitePoint.y), Field::Thousandths},
    {WHITE_PRIMARY_U, COLOR_SPACE_ID, "White Primary U", NO_FIELD, Field::Zero},
    {WHITE_PRIMARY_V, COLOR_SPACE_ID, "White Primary V", NO_FIELD, Field::Zero},
    {GAMMA, COLOR_SPACE_ID, "Gamma", MIVAR_FIELD(ColorSpacePresetDetails, sColorSpaceData.Gamma), Field::Tenths},
    {RESET_FACTORY_CALIBRATION, COLOR_SPACE_ID, "Last factory calibration status",
     MIVAR_FIELD(ColorSpacePresetDetails, FactoryCalibStatus), Field::U8},
    {RESET_LAST_CALIBRATION, COLOR_SPACE_ID, "Last calibration status",
     MIVAR_FIELD(ColorSpacePresetDetails, LastCalibStatus), Field::U8},

    {VIDEO_INPUT, VIDEO_INPUT_ID, "Video Source", MIVAR_FIELD(TesmarVideoSourceInfo, VideoSource), Field::U8},
    {AUTO_SWITCH_STATUS, VIDEO_INPUT_ID, "Auto Switch Status", MIVAR_FIELD(TesmarVideoSourceInfo, AutoSwitchStatus),
     Field::U8},

    {DISPLAY_FILL_STATUS, IMAGE_ADJ_SETTINGS_ID, "Current Aspect Ratio",
     MIVAR_FIELD(TesmarImageAdjustment, sARSettings.CurrentAspectRatio), Field::U8},
    {DCI_IMAGE_REGION, IMAGE_ADJ_SETTINGS_ID, "Current DCI options",
     MIVAR_FIELD(TesmarImageAdjustment, sARSettings.sDCIOptions.CurrentDCIOptions), Field::U8},
    {SOURCE_SCALING_4K, IMAGE_ADJ_SETTINGS_ID, "Current DCI options 4K",
     MIVAR_FIELD(TesmarImageAdjustment, sARSettings.sDCIOptions.CurrentDCIOptions4K), Field::U8},
    {SHOW_CROPPED_REGION, IMAGE_ADJ_SETTINGS_ID, "Cropped Region",
     MIVAR_FIELD(TesmarImageAdjustment, sARSettings.sDCIOptions.ShowCroppedRegion), Field::U8},
    {OPACITY_CROPPED_REGION, IMAGE_ADJ_SETTINGS_ID, "Cropped Region Opacity",
     MIVAR_FIELD(TesmarImageAdjustment, sARSettings.sDCIOptions.CroppedRegionOpacity), Field::U8},
    {VIDEO_LEVEL_STATUS, IMAGE_ADJ_SETTINGS_ID, "Use Video Level", MIVAR_FIELD(TesmarImageAdjustment, UseVideoLevels),
     Field::U8},
    {OVERSCAN_STATUS, IMAGE_ADJ_SETTINGS_ID, "Overscan", MIVAR_FIELD(TesmarImageAdjustment, Overscan), Field::U8},
    {BLUE_CHANNELS_STATUS, IMAGE_ADJ_SETTINGS_ID, "Show Blue channel",
     MIVAR_FIELD(TesmarImageAdjustment, ShowBlueChannel), Field::U8},
    {OVER_DRIVE, IMAGE_ADJ_SETTINGS_ID, "Over Drive", MIVAR_FIELD(TesmarImageAdjustment, Overdrive), Field::U8},
    {DEINTERLACING_STATUS, IMAGE_ADJ_SETTINGS_ID, "Deinterlacer", MIVAR_FIELD(TesmarImageAdjustment, Deinterlacer),
     Field::U8},
    {CADENCE_DETECTION_STATUS, IMAGE_ADJ_SETTINGS_ID, "Cadence", MIVAR_FIELD(TesmarImageAdjustment, Cadence),
     Field::U8},
    {IMG_VERTICAL_ACTIVE, IMAGE_ADJ_SETTINGS_ID, "Image adjustment Main Vertical",
     MIVAR_FIELD(TesmarImageAdjustment, Vactive), Field::I16},
    {IMG_HORIZONTAL_ACTIVE, IMAGE_ADJ_SETTINGS_ID, "Image adjustment Main Horizontal",
     MIVAR_FIELD(TesmarImageAdjustment, Hactive), Field::I16},
    {SCROLL_4K_STATE, IMAGE_ADJ_SETTINGS_ID, "Scroll 4K Status", MIVAR_FIELD(TesmarImageAdjustment, Scroll4KStatus),
     Field::U8},
    {SCROLL_4K_POSITION_X, IMAGE_ADJ_SETTINGS_ID, "Scroll 4K X Position", MIVAR_FIELD(TesmarImageAdjustment, Scroll4KX),
     Field::I16},
    {SCROLL_4K_POSITION_Y, IMAGE_ADJ_SETTINGS_ID, "Scroll 4K Y Position", MIVAR_FIELD(TesmarImageAdjustment, Scroll4KY),
     Field::I16},

    {PIP_STATE, PIP_INFO_ID, "PIP Mode", MIVAR_FIELD(TesmarPIPSettings, PipMode), Field::U8},
    {PIP_POSITION, PIP_INFO_ID, "PIP position", MIVAR_FIELD(TesmarPIPSettings, PipPosition), Field::U8},
    {PIP_POSITION_X, PIP_INFO_ID, "PIP position X", MIVAR_FIELD(TesmarPIPSettings, PipPositionX), Field::I16},
    {PIP_POSITION_Y, PIP_INFO_ID, "PIP position Y", MIVAR_FIELD(TesmarPIPSettings, PipPositionY), Field::I16},
    {PIP_SIZE, PIP_INFO_ID, "PIP size", MIVAR_FIELD(TesmarPIPSettings, PipSize), Field::U8},
    {PIP_HEIGHT, PIP_INFO_ID, "PIP height", MIVAR_FIELD(TesmarPIPSettings, PipPositionHeight), Field::I16},
    {PIP_WIDTH, PIP_INFO_ID, "PIP width", MIVAR_FIELD(TesmarPIPSettings, PipPositionWidth), Field::I16},
    {PIP_SOURCE, PIP_INFO_ID, "PIP source", MIVAR_FIELD(TesmarPIPSettings, PipSource), Field::U8},
    {SWAP_PIP_PRIMARY_INPUTS, PIP_INFO_ID, "swap PIP primary inputs", MIVAR_FIELD(TesmarPIPSettings, PipSwapInput),
     Field::U8},
    {PIP_VIDEO_LEVEL_STATUS, PIP_INFO_ID, "PIP video level", MIVAR_FIELD(TesmarPIPSettings, VideoLevel), Field::U8},
    {PIP_OVER_SCAN_STATUS, PIP_INFO_ID, "PIP over scan", MIVAR_FIELD(TesmarPIPSettings, OverScan), Field::U8},
    {PIP_DCI_IMAGE_REGION, PIP_INFO_ID, "PIP image region", MIVAR_FIELD(TesmarPIPSettings, sDigitalCinema.ImageRegion),
     Field::U8},
    {PIP_SHOW_CROPPED_REGION, PIP_INFO_ID, "show PIP cropped region",
     MIVAR_FIELD(TesmarPIPSettings, sDigitalCinema.ShowCroppedRegion), Field::U8},
    {PIP_MAIN_INPUT, PIP_INFO_ID, "Current Main Input", MIVAR_FIELD(TesmarPIPSettings, CurrentMainInput), Field::U8},
    {PIP_VERTICAL_ACTIVE, PIP_INFO_ID, "Pip Main Vertical", MIVAR_FIELD(TesmarPIPSettings, Vactive), Field::I16},
    {PIP_HORIZONTAL_ACTIVE, PIP_INFO_ID, "Pip Main Horizontal", MIVAR_FIELD(TesmarPIPSettings, Hactive), Field::I16},
    {DP1_STATE, PIP_INFO_ID, "DP1 State", MIVAR_FIELD(TesmarPIPSettings, DP1State), Field::U8},
    {DP2_STATE, PIP_INFO_ID, "DP2 State", MIVAR_FIELD(TesmarPIPSettings, DP2State), Field::U8},
    {HDMI_STATE, PIP_INFO_ID, "HDMI State", MIVAR_FIELD(TesmarPIPSettings, HDMIState), Field::U8},

    // Group 4's record is the daemon's mirror sOstrelConfiguration; the IP
    // texts are those the receiver derived and applied, the MAC address eth0's.
    {WEBSERVER_STATUS, REMOTE_MGMENT_ID, "Web Server Status",
     MIVAR_FIELD(OstrelConfiguration, sRemoteManagement.WebServerStatus), Field::U8},
    {IP_CONFIGURATION_MODE, REMOTE_MGMENT_ID, "IP Mode",
     MIVAR_FIELD(OstrelConfiguration, sRemoteManagement.sIPConfig.IPMode), Field::U8},
    {IP_ADDRESS, REMOTE_MGMENT_ID, "IP Address", NO_FIELD, Field::Derived},
    {SUBNET_MASK, REMOTE_MGMENT_ID, "Subnt Mask", NO_FIELD, Field::Derived},
    {GATEWAY, REMOTE_MGMENT_ID, "Gateway", NO_FIELD, Field::Derived},
    {MAC_ADDRESS, REMOTE_MGMENT_ID, "Mac Address", NO_FIELD, Field::Derived},
    {WS_MANAGEMENT_STATUS, REMOTE_MGMENT_ID, "WS Management Status",
     MIVAR_FIELD(OstrelConfiguration, sWSManagement.WSStatus), Field::U8},
    {WS_IDENTIFY_STATUS, REMOTE_MGMENT_ID, "WS Identify Status",
     MIVAR_FIELD(OstrelConfiguration, sWSManagement.IdentifyStatus), Field::U8},

    {AUTO_SLEEP_MODE, MANAGEMENT_ID, "Auto sleep Mode", MIVAR_FIELD(Management, PowerSaver), Field::U8},
    {POWER_ON_RECALL_STATUS, MANAGEMENT_ID, "Power on Recall Status", MIVAR_FIELD(Management, PowerOnRecall),
     Field::U8},
    {DDC_CI_COMM_STATUS, MANAGEMENT_ID, "DDC CI Communication Status", MIVAR_FIELD(Management, DDCCICommunication),
     Field::U8},
    {AUTO_EDID_STATUS, MANAGEMENT_ID, "Auto EDID Status", MIVAR_FIELD(Management, EDIDUpdate), Field::U8},
    {HOT_PLUG_INITIATE, MANAGEMENT_ID, "Hot Plug Initiate", MIVAR_FIELD(Management, HotPlugInitiate), Field::U8},
    {MANAGEMENT_INTERNAL_PROCESSOR, MANAGEMENT_ID, "Management Internal Processor",
     MIVAR_FIELD(Management, ManageInternalProcessor), Field::U8},
    {FW_STATUS, MANAGEMENT_ID, "Firmware Status", MIVAR_FIELD(Management, FWURights), Field::U8},
    {CALIBRATION_STATUS, MANAGEMENT_ID, "Calibration Status", MIVAR_FIELD(Management, CalibrationSupport), Field::U8},
    {DP_HPD_STATUS, MANAGEMENT_ID, "DP Hot Plug Detection Status", MIVAR_FIELD(Management, DPHPDStatus), Field::U8},
    {DP_COMPACTABILITY_MODE, MANAGEMENT_ID, "DisplayPort Compactability Status",
     MIVAR_FIELD(Management, DisplayPortCompactability), Field::U8},

    {SHOW_POWER_ON_INFO_STATUS, MENU_SETTINGS_ID, "Menu Power status", MIVAR_FIELD(OSDConfig, ShowInfoOnPowerOn),
     Field::U8},
    {SHOW_SOURCE_INFO_STATUS, MENU_SETTINGS_ID, "Menu Source status",
     MIVAR_FIELD(OSDConfig, ShowInfoOnInputSourceChange), Field::U8},
    {SHOW_COLORSPACE_INFO_STATUS, MENU_SETTINGS_ID, "Menu Colorspace status",
     MIVAR_FIELD(OSDConfig, ShowInfoOnColorSpaceChange), Field::U8},
    {WARMUP_TIME_REMINDER, MENU_SETTINGS_ID, "Menu warmup time", MIVAR_FIELD(OSDConfig, RemindWarmUpTime), Field::U8},
    {CALIBRATION_NOTIFICATION_STATUS, MENU_SETTINGS_ID, "Menu calibration notification",
     MIVAR_FIELD(OSDConfig, NotifyCalibrationDue), Field::U8},
    {OSD_POSITION_X, MENU_SETTINGS_ID, "Menu OSD position x", MIVAR_FIELD(OSDConfig, Pos.x), Field::I16},
    {OSD_POSITION_Y, MENU_SETTINGS_ID, "Menu OSD position y", MIVAR_FIELD(OSDConfig, Pos.y), Field::I16},
    {MENU_TIMEOUT, MENU_SETTINGS_ID, "Menu timeout", MIVAR_FIELD(OSDConfig, TimeOut), Field::U8},
    {OPACITY_VALUE, MENU_SETTINGS_ID, "Menu Opacity", MIVAR_FIELD(OSDConfig, Opacity), Field::I16},
    {DISPLAY_ROTATION_STATUS, MENU_SETTINGS_ID, "Display Rotation", MIVAR_FIELD(OSDConfig, DisplayRotation), Field::U8},
    {MENU_LANGUAGE, MENU_SETTINGS_ID, "Language", MIVAR_FIELD(OSDConfig, Lang), Field::Language},

    {FUNCTION_BUTTON_F1, FUNCTION_BTN_ID, "Function button1", MIVAR_FIELD(FunctionButtonConfig, FunctionBtn1),
     Field::U8},
    {FUNCTION_BUTTON_F2, FUNCTION_BTN_ID, "Function button2", MIVAR_FIELD(FunctionButtonConfig, FunctionBtn2),
     Field::U8},
    {FUNCTION_BUTTON_F3, FUNCTION_BTN_ID, "Function button3", MIVAR_FIELD(FunctionButtonConfig, FunctionBtn3),
     Field::U8},
    {FUNCTION_BUTTON_F4, FUNCTION_BTN_ID, "Function button4", MIVAR_FIELD(FunctionButtonConfig, FunctionBtn4),
     Field::U8},
    {FUNCTION_BUTTON_MODE, FUNCTION_BTN_ID, "Function Mode", MIVAR_FIELD(FunctionButtonConfig, FuncBtnMode), Field::U8},

    {BEZEL_BUTTON_COLOR, BEZEL_BTN_ID, "Bezel Color", MIVAR_FIELD(BezelButtonConfig, Color), Field::U8},
    {BEZEL_BUTTON_BRIGHTNESS, BEZEL_BTN_ID, "Bezel brightness", MIVAR_FIELD(BezelButtonConfig, Brightness), Field::U8},
    {BEZEL_BUTTON_AUTOFADE_STATUS, BEZEL_BTN_ID, "Bezel autofade", MIVAR_FIELD(BezelButtonConfig, AutoFade), Field::U8},

    {INFO_DISPLAY_MODE, OSTREL_INFO_ID, "Display Mode", static_cast<uint8_t>(offsetof(TesmarMonitorInfo, DisplayMode)),
     MIVAR_DISPLAY_MODE_STORED_LEN, Field::Text},
    {INFO_COLOR_SPACE, OSTREL_INFO_ID, "Color Space", MIVAR_FIELD(TesmarMonitorInfo, ColorSpace), Field::U8},
    {INFO_PIPELINE_DELAY, OSTREL_INFO_ID, "Pipeline Delay", MIVAR_FIELD(TesmarMonitorInfo, PipelineDelay), Field::I16},
    {INFO_CALIBRATION_HOURS, OSTREL_INFO_ID, "Calibration Hours", MIVAR_FIELD(TesmarMonitorInfo, CalibrationHours),
     Field::I16},
    {INFO_BACKLIGHT_HOURS, OSTREL_INFO_ID, "Backlight Hours", MIVAR_FIELD(TesmarMonitorInfo, BacklightHours),
     Field::I16},
    {INFO_SERIAL_NUMBER, OSTREL_INFO_ID, "Serial Number", MIVAR_FIELD(OstrelInfo, SerialNum), Field::Text,
     VERSION_INFO_ID},
    {INFO_FIRMWARE_REVISION, OSTREL_INFO_ID, "Firmware Revision", MIVAR_FIELD(OstrelInfo, FirmwareRevision),
     Field::Text, VERSION_INFO_ID},

    {TEST_PATTERN_WEB, TEST_PATTERN_ID, " 9 TestPatterns ", MIVAR_FIELD(TesmarTestPatternInfo, TestPattern), Field::U8},
    {TEST_PATTERN_DISABLE, TEST_PATTERN_ID, "Enable Test pattern",
     MIVAR_FIELD(TesmarTestPatternInfo, TestPatternStatus), Field::U8},
    {TEST_PATTERN_RED, TEST_PATTERN_ID, "R Value", MIVAR_FIELD(TesmarTestPatternInfo, TestPatternRedValue), Field::U8},
    {TEST_PATTERN_GREEN, TEST_PATTERN_ID, "G Value", MIVAR_FIELD(TesmarTestPatternInfo, TestPatternGreenValue),
     Field::U8},
    {TEST_PATTERN_BLUE, TEST_PATTERN_ID, "B Value", MIVAR_FIELD(TesmarTestPatternInfo, TestPatternBlueValue),
     Field::U8},
    {TEST_PATTERN_STATUS, TEST_PATTERN_ID, "Test Pattern Status",
     MIVAR_FIELD(TesmarTestPatternInfo, TestPatternCurrentStatus), Field::U8},
};
#undef MIVAR_FIELD
#undef NO_FIELD
static_assert(sizeof(kLayout) / sizeof(kLayout[0]) == MIVAR_MONITOR_SETTINGS_ROWS);

// The group whose report carries a row.
constexpr int ReportOf(const RowSpec& r) { return r.Report >= 0 ? r.Report : r.GroupId; }

// The groups whose reports carry rows, with the size of their records.
struct ReportSpec {
  int GroupId;
  size_t Size;
};
constexpr ReportSpec kReports[] = {
    {COLOR_SPACE_ID, sizeof(ColorSpacePresetDetails)},
    {VIDEO_INPUT_ID, sizeof(TesmarVideoSourceInfo)},
    {IMAGE_ADJ_SETTINGS_ID, sizeof(TesmarImageAdjustment)},
    {PIP_INFO_ID, sizeof(TesmarPIPSettings)},
    {REMOTE_MGMENT_ID, sizeof(OstrelConfiguration)},
    {MANAGEMENT_ID, sizeof(Management)},
    {MENU_SETTINGS_ID, sizeof(OSDConfig)},
    {FUNCTION_BTN_ID, sizeof(FunctionButtonConfig)},
    {BEZEL_BTN_ID, sizeof(BezelButtonConfig)},
    {OSTREL_INFO_ID, sizeof(TesmarMonitorInfo)},
    {VERSION_INFO_ID, sizeof(OstrelInfo)},
    {TEST_PATTERN_ID, sizeof(TesmarTestPatternInfo)},
};

// 0 for a group whose report carries no rows.
constexpr size_t ReportSize(int groupId) {
  for (const ReportSpec& g : kReports)
    if (g.GroupId == groupId) return g.Size;
  return 0;
}

// Every row lies within its report's record, and its width fits its kind.
constexpr bool LayoutFitsRecords() {
  for (const RowSpec& r : kLayout) {
    size_t size = ReportSize(ReportOf(r));
    if (size == 0 || static_cast<size_t>(r.Offset) + r.Width > size) return false;
    switch (r.Kind) {
      case Field::U8:
      case Field::Tenths:
      case Field::Language:
        if (r.Width != 1) return false;
        break;
      case Field::I16:
      case Field::Thousandths:
        if (r.Width != 2) return false;
        break;
      case Field::Zero:
      case Field::Derived:
        if (r.Width != 0) return false;
        break;
      case Field::Text:
        if (r.Width == 0) return false;
        break;
    }
  }
  return true;
}
static_assert(LayoutFitsRecords());

// Row id of a register of the layout; 0 when it has none.
int LayoutPosition(int registerId, int groupId) {
  for (size_t i = 0; i < sizeof(kLayout) / sizeof(kLayout[0]); ++i) {
    if (kLayout[i].RegisterId == registerId && kLayout[i].GroupId == groupId) return static_cast<int>(i) + 1;
  }
  return 0;
}

constexpr const char* kSelectSql = "SELECT RegisterValue FROM monitorsettings WHERE RegisterId = ?1 AND GroupId = ?2";

// The step code of the insert (SQLITE_BUSY when kept pending), or -1 when the
// database cannot be opened.
int InsertRow(const char* op, int registerId, const std::string& value, int groupId, const char* label) {
  int pos = LayoutPosition(registerId, groupId);
  mivardb::MirrorWrite w{mivardb::MirrorWrite::Register,   registerId,        groupId, value, 0,
                         pos > 0 ? pos : mivardb::kAppend, label ? label : ""};
  w.insertOnly = true;
  int rc = mivardb::WriteMirror(op, w);
  // A refused duplicate is the caller's business.
  if (rc != SQLITE_DONE && rc != SQLITE_CONSTRAINT && rc != SQLITE_BUSY)
    MIVAR_ERR("Database insert query failed...%s\n", op);
  return rc;
}

// position > 0: a missing row is inserted there with its label.
int WriteRegister(const char* op, int registerId, const std::string& value, int groupId, int position) {
  mivardb::MirrorWrite w{mivardb::MirrorWrite::Register,
                         registerId,
                         groupId,
                         value,
                         0,
                         position,
                         position > 0 ? kLayout[position - 1].Label : ""};
  int rc = mivardb::WriteMirror(op, w);
  if (rc != SQLITE_DONE && rc != SQLITE_BUSY) MIVAR_ERR("Database update query failed...%s\n", op);
  return rc;
}

int UpdateRow(const char* op, int registerId, const std::string& value, int groupId) {
  return WriteRegister(op, registerId, value, groupId, 0);
}

std::string Decimal(int value) { return std::to_string(value); }

std::string BoundedText(const char* text, size_t maxLen) { return std::string(text, strnlen(text, maxLen)); }

using DerivedText = std::function<std::string(int registerId)>;

// A row's value text from its report record.
std::string RowValue(const RowSpec& r, std::span<const uint8_t> record, const DerivedText& derived) {
  const uint8_t* f = record.data() + r.Offset;
  int16_t i16 = 0;
  if (r.Width == sizeof(i16)) std::memcpy(&i16, f, sizeof(i16));  // the records' byte order is the processor's
  switch (r.Kind) {
    case Field::U8: return Decimal(f[0]);
    case Field::I16: return Decimal(i16);
    case Field::Thousandths: return mivardb::Thousandths(i16);
    case Field::Tenths: return mivardb::TenthsThreeDecimals(f[0]);
    case Field::Zero: return mivardb::Thousandths(0);
    case Field::Text: return BoundedText(reinterpret_cast<const char*>(f), r.Width);
    case Field::Language: {
      uint8_t language = f[0];
      GetMenuLanguageEnum(&language);
      return Decimal(language);
    }
    case Field::Derived: return derived ? derived(r.RegisterId) : std::string();
  }
  return std::string();
}

// Stores the rows a group's report carries, in layout order, each at its
// fixed position (inserted when missing: the first fill, or a group whose
// report did not come then). Every row is tried, and each is either written
// or kept pending; the result is the first row's that was not written:
// SQLITE_DONE when all were, SQLITE_BUSY when one was kept pending, else its
// failure (-1: no connection).
// The record holds at least ReportSize(groupId) bytes.
int StoreGroupRows(int groupId, std::span<const uint8_t> record, const DerivedText& derived = {}) {
  int first = SQLITE_DONE;
  for (size_t i = 0; i < sizeof(kLayout) / sizeof(kLayout[0]); ++i) {
    const RowSpec& r = kLayout[i];
    if (ReportOf(r) != groupId) continue;
    int rc = WriteRegister("StoreRow", r.RegisterId, RowValue(r, record, derived), r.GroupId, static_cast<int>(i) + 1);
    if (first == SQLITE_DONE) first = rc;
  }
  return first;
}

template <class Record>
std::span<const uint8_t> RecordBytes(const Record& r) {
  return {reinterpret_cast<const uint8_t*>(&r), sizeof(r)};
}

std::atomic<int> gExpectedGroupReport{MIVAR_NO_GROUP_REPORT};

// After a group's rows are stored: the requester waiting for this group's
// report gets the all-zero reply (status 0, done) and the engine goes idle.
// Done only when the group's rows are there: a report whose rows could not be
// stored answers "not read", as a report that never came.
void CompletePendingRequest(int groupId) {
  if (CreateDB == 0) return;
  uint32_t state = sMivarState.State;
  if (state != MIVAR_STATE_SET_REQUEST && state != MIVAR_STATE_GET_REQUEST) return;
  int expected = groupId;
  if (!gExpectedGroupReport.compare_exchange_strong(expected, MIVAR_NO_GROUP_REPORT)) return;
  MivarMessage reply = MivarZeroReply();
  if (!MivarGroupRowsStored(groupId)) {
    MIVAR_ERR("group %d has no rows %s\n", groupId, "CompletePendingRequest");
    reply.Data.Arg.sWebCmd.sRegdetails[0].Status = TESMAR_STATUS_NO_ANSWER;
  }
  SendStatusMessagetoSource(reply);
  ClearState();
}

}  // namespace

std::string MivarSettingsDBPath(void) { return platform::RootedPath(MIVAR_SETTINGS_DB); }

void MivarExpectGroupReport(int GroupId) { gExpectedGroupReport.store(GroupId); }

int MivarExpectedGroupReport(void) { return gExpectedGroupReport.load(); }

bool MivarGroupRowsStored(int GroupId) {
  if (GroupId == COLORSPACE_PARAMETER_ID) return MivarPresetsWithoutRows().empty();
  std::vector<int> positions;  // not pending to be inserted
  for (size_t i = 0; i < sizeof(kLayout) / sizeof(kLayout[0]); ++i) {
    const RowSpec& r = kLayout[i];
    if (ReportOf(r) == GroupId && !mivardb::PendingRegisterInsert(r.RegisterId, r.GroupId))
      positions.push_back(static_cast<int>(i) + 1);
  }
  bool any = false;
  for (const RowSpec& r : kLayout) any = any || ReportOf(r) == GroupId;
  if (!any) return false;
  if (positions.empty()) return true;
  Connection db("MivarGroupRowsStored");
  if (!db.ok()) return false;
  // One read for the group: a busy database costs one wait.
  mivardb::Statement stmt;
  if (stmt.Prepare(db.get(), "SELECT rowid, RegisterId, GroupId FROM monitorsettings WHERE rowid BETWEEN ?1 AND ?2") !=
      SQLITE_OK)
    return false;
  sqlite3_bind_int(stmt.get(), 1, positions.front());
  sqlite3_bind_int(stmt.get(), 2, positions.back());
  size_t found = 0;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    int pos = sqlite3_column_int(stmt.get(), 0);
    if (pos < 1 || pos > MIVAR_MONITOR_SETTINGS_ROWS) continue;
    const RowSpec& r = kLayout[pos - 1];
    if (sqlite3_column_int(stmt.get(), 1) != r.RegisterId || sqlite3_column_int(stmt.get(), 2) != r.GroupId) continue;
    for (int p : positions) found += p == pos ? 1 : 0;
  }
  return rc == SQLITE_DONE && found == positions.size();
}

std::vector<int> MivarGroupsWithoutRows(void) {
  std::vector<int> missing;
  for (int g : {COLOR_SPACE_ID, VIDEO_INPUT_ID, IMAGE_ADJ_SETTINGS_ID, PIP_INFO_ID, REMOTE_MGMENT_ID, MANAGEMENT_ID,
                MENU_SETTINGS_ID, FUNCTION_BTN_ID, BEZEL_BTN_ID, OSTREL_INFO_ID, VERSION_INFO_ID,
                COLORSPACE_PARAMETER_ID, TEST_PATTERN_ID}) {
    if (!MivarGroupRowsStored(g)) missing.push_back(g);
  }
  return missing;
}

// ---- Creation ----

namespace {
int CreateTable(const char* op, const char* sql) {
  Connection db(op);
  if (!db.ok()) return db.openCode();
  int rc = StepWrite(db, sql, [](sqlite3_stmt*) {});
  if (rc != SQLITE_DONE) {
    MIVAR_ERR("Database Create Table Query failed...%s\n", op);
    return rc;
  }
  MIVAR_PROG("Database Created Successfully...%s\n", op);
  return SQLITE_OK;
}

int InsertStatusRow(int registerId, const char* value) {
  Connection db("CreateStatusDB");
  if (!db.ok()) return db.openCode();
  int rc = StepWrite(db, "INSERT INTO StatusTable (RegisterId, RegisterValue, Status) VALUES (?1, ?2, 0)",
                     [&](sqlite3_stmt* s) {
                       sqlite3_bind_int(s, 1, registerId);
                       sqlite3_bind_text(s, 2, value, -1, SQLITE_STATIC);
                     });
  if (rc != SQLITE_DONE) {
    MIVAR_ERR("Database insert query failed...%s\n", "CreateStatusDB");
    return rc;
  }
  MIVAR_PROG("Database Inserted ...%s\n", "CreateStatusDB");
  return SQLITE_OK;
}
}  // namespace

int CreateWebDB(void) {
  // The file lives on a memory file system and is empty after a boot; a start
  // without a boot must begin as clean, or the first fill would add a second
  // set of rows to the previous run's.
  std::string path = MivarSettingsDBPath();
  std::error_code ec;
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(path + suffix, ec);
  // Peers read it and nobody else may (its journal takes the same mode and group).
  if (!MivarCreateSharedFile(path, MIVAR_PEER_READ_FILE_MODE))
    MIVAR_ERR("Database connection failed...%s\n", "CreateWebDB");
  return CreateTable("CreateWebDB", MIVAR_SQL_CREATE_MONITORSETTINGS);
}

namespace {
// The engine went idle: its status row reads 0 and no group report is awaited.
void EngineIdle(void) {
  MivarExpectGroupReport(MIVAR_NO_GROUP_REPORT);
  UpdateStatusDB(MIVAR_STATE, 0);
}
}  // namespace

int CreateStatusDB(void) {
  // Installed before the table is made, so that it holds when the table is
  // there already.
  MivarSetEngineIdleHook(EngineIdle);
  int rc = CreateTable("CreateStatusDB", MIVAR_SQL_CREATE_STATUSTABLE);
  if (rc != SQLITE_OK) return rc;
  rc = InsertStatusRow(MIVAR_STATE, "MivarState");
  if (rc != SQLITE_OK) return rc;
  return InsertStatusRow(FWU_STATUS, "FWU Status");
}

// ---- Store operations ----

namespace {
// 0 written, SQLITE_BUSY kept pending, -1 failed.
int InsertResult(int rc) { return rc == SQLITE_DONE ? 0 : rc == SQLITE_BUSY ? SQLITE_BUSY : -1; }
}  // namespace

int InsertWebDB(int RegisterId, int RegisterValue, int GroupId, const char* GroupName) {
  int rc = InsertRow("InsertWebDB", RegisterId, Decimal(RegisterValue), GroupId, GroupName);
  if (rc == SQLITE_CONSTRAINT) MIVAR_ERR("Database insert query failed...%s\n", "InsertWebDB");
  return InsertResult(rc);
}

int InsertWebDBFloat(int RegisterId, int GroupId, const char* GroupName, float RegisterValue) {
  char buf[48];
  std::snprintf(buf, sizeof(buf), "%.3f", static_cast<double>(RegisterValue));
  int rc = InsertRow("InsertWebDBFloat", RegisterId, buf, GroupId, GroupName);
  if (rc == SQLITE_CONSTRAINT) MIVAR_ERR("Database insert query failed...%s\n", "InsertWebDBFloat");
  return InsertResult(rc);
}

int InsertWebDBString(int RegisterId, const char* RegisterValue, int GroupId, const char* GroupName) {
  int rc = InsertRow("InsertWebDBString", RegisterId, RegisterValue ? RegisterValue : "", GroupId, GroupName);
  if (rc == SQLITE_CONSTRAINT) MIVAR_ERR("Database insert query failed...%s\n", "InsertWebDBString");
  return rc;
}

int UpdateWebDB(int RegisterId, int RegisterValue, int GroupId) {
  return UpdateRow("UpdateWebDB", RegisterId, Decimal(RegisterValue), GroupId);
}

int WebDBUpdateFloat(int RegisterId, int GroupId, float RegisterValue) {
  char buf[48];
  std::snprintf(buf, sizeof(buf), "%.3f", static_cast<double>(RegisterValue));
  return UpdateRow("WebDBUpdateFloat", RegisterId, buf, GroupId);
}

int UpdateWebDBString(int RegisterId, const char* RegisterValue, int GroupId) {
  return UpdateRow("UpdateWebDBString", RegisterId, RegisterValue ? RegisterValue : "", GroupId);
}

int RetrieveMivarSettingsDB(int RegisterId, int GroupId, char* RegisterValue, size_t size) {
  std::string pending;
  if (mivardb::PendingRegisterText(RegisterId, GroupId, &pending)) {
    // Kept in the mirror while the database was busy: the daemon reads what it wrote.
    mivardb::CopyBounded(RegisterValue, size, pending.c_str());
    return 0;
  }
  Connection db("RetrieveMivarSettingsDB");
  if (!db.ok()) return -1;
  mivardb::Statement stmt;
  if (stmt.Prepare(db.get(), kSelectSql) != SQLITE_OK) {
    MIVAR_ERR("Selecting data from DB Failed %s\n", "RetrieveMivarSettingsDB");
    return -1;
  }
  sqlite3_bind_int(stmt.get(), 1, RegisterId);
  sqlite3_bind_int(stmt.get(), 2, GroupId);
  if (sqlite3_step(stmt.get()) != SQLITE_ROW) return -1;
  const unsigned char* text = sqlite3_column_text(stmt.get(), 0);
  mivardb::CopyBounded(RegisterValue, size, text ? reinterpret_cast<const char*>(text) : "");
  return 0;
}

int UpdateStatusDB(int RegisterId, int StatusValue) {
  int rc = mivardb::WriteMirror(
      "UpdateStatusDB", {mivardb::MirrorWrite::Status, RegisterId, 0, std::string(), StatusValue, 0, std::string()});
  if (rc == SQLITE_DONE) MIVAR_PROG("Database Updated ...%s\n", "UpdateStatusDB");
  return rc;
}

// ---- Value codes ----

int GetMenuLanguageEnum(uint8_t* Language) {
  if (!Language) return 0;
  *Language = static_cast<uint8_t>(MenuLanguageIndex(*Language));
  return 0;
}

void FormatMacAddress(const unsigned char mac[6], char out[18]) {
  std::snprintf(out, 18, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

// ---- Group writers ----

namespace {

// What a group's refresh does besides its rows, before the waiting requester
// is answered.
void AfterGroupStored(int groupId, std::span<const uint8_t> record) {
  if (groupId == COLOR_SPACE_ID && CreateDB != 0) {
    ColorSpacePresetDetails p;
    std::memcpy(&p, record.data(), sizeof(p));
    UpdateLuminanceColorspaceDB(p.CurrentLuminance, p.CurrentColorSpace);
    // A get request only reads the group; it changes nothing worth logging.
    if (sMivarState.State != MIVAR_STATE_GET_REQUEST) CommitRecentActivity(ACTIVE_COLORSPACE, p.CurrentColorSpace);
    UpdateWebDB(INFO_COLOR_SPACE, p.CurrentColorSpace, OSTREL_INFO_ID);
  } else if (groupId == VERSION_INFO_ID) {
    OstrelInfo p;
    std::memcpy(&p, record.data(), sizeof(p));
    UpdateRevisionforWSMAN(BoundedText(p.FirmwareRevision, MIVAR_FIRMWARE_REVISION_LEN).c_str());
  }
}

// The one writer of a group report: its rows from the layout, its refresh's
// other effects, then the reply to the requester waiting for it. The result
// is StoreGroupRows'.
int StoreGroup(int groupId, std::span<const uint8_t> record, const DerivedText& derived = {}) {
  if (record.size() < ReportSize(groupId)) return -1;
  int rc = StoreGroupRows(groupId, record, derived);
  AfterGroupStored(groupId, record);
  CompletePendingRequest(groupId);
  return rc;
}

}  // namespace

int MivarStoreGroupReport(int GroupId, const UINT8* Record, size_t Size) {
  // Group 4's rows come from the configuration the receiver applied.
  if (!Record || GroupId == REMOTE_MGMENT_ID || ReportSize(GroupId) == 0) return -1;
  return StoreGroup(GroupId, std::span<const uint8_t>(Record, Size));
}

int UpdateColorSpaceInfoInMonitorDB(const ColorSpacePresetDetails* p) {
  return p ? StoreGroup(COLOR_SPACE_ID, RecordBytes(*p)) : -1;
}

int UpdateVideoSourceInfoInMonitorDB(const TesmarVideoSourceInfo* p) {
  return p ? StoreGroup(VIDEO_INPUT_ID, RecordBytes(*p)) : -1;
}

int UpdateImageAdjustmentInfoInMonitorDB(const TesmarImageAdjustment* p) {
  return p ? StoreGroup(IMAGE_ADJ_SETTINGS_ID, RecordBytes(*p)) : -1;
}

int UpdatePIPInfoInMonitorDB(const TesmarPIPSettings* p) { return p ? StoreGroup(PIP_INFO_ID, RecordBytes(*p)) : -1; }

int UpdateRemoteManagementInfoInMonitorDB(const RemoteConfig* p) {
  if (!p) return -1;
  const OstrelConfiguration cfg = WithOstrelConfiguration([](const OstrelConfiguration& c) { return c; });
  // Read anew at every report: the interface may have been replaced meanwhile.
  unsigned char mac[6] = {0, 0, 0, 0, 0, 0};
  GetMacAddress(mac);
  char macText[18];
  FormatMacAddress(mac, macText);
  return StoreGroup(REMOTE_MGMENT_ID, RecordBytes(cfg), [&](int registerId) -> std::string {
    switch (registerId) {
      case IP_ADDRESS: return BoundedText(p->IPAddress, MIVAR_IP_TEXT_LEN);
      case SUBNET_MASK: return BoundedText(p->SubnetMask, MIVAR_IP_TEXT_LEN);
      case GATEWAY: return BoundedText(p->Gateway, MIVAR_IP_TEXT_LEN);
      default: return macText;
    }
  });
}

int UpdateManagementInfoInMonitorDB(const Management* p) { return p ? StoreGroup(MANAGEMENT_ID, RecordBytes(*p)) : -1; }

int UpdateOsdSettingsInfoInMonitorDB(const OSDConfig* p) {
  return p ? StoreGroup(MENU_SETTINGS_ID, RecordBytes(*p)) : -1;
}

int UpdateFunctionButtonInfoInMonitorDB(const FunctionButtonConfig* p) {
  return p ? StoreGroup(FUNCTION_BTN_ID, RecordBytes(*p)) : -1;
}

int UpdateBezelButtonInfoInMonitorDB(const BezelButtonConfig* p) {
  return p ? StoreGroup(BEZEL_BTN_ID, RecordBytes(*p)) : -1;
}

int UpdateInformationInMonitorDB(const TesmarMonitorInfo* p) {
  return p ? StoreGroup(OSTREL_INFO_ID, RecordBytes(*p)) : -1;
}

// Group 10 has no rows of its own: its two texts are the last rows of group 9.
int UpdateRevisionInMonitorDB(const OstrelInfo* p) { return p ? StoreGroup(VERSION_INFO_ID, RecordBytes(*p)) : -1; }

int UpdateTestPatternDB(const TesmarTestPatternInfo* p) {
  return p ? StoreGroup(TEST_PATTERN_ID, RecordBytes(*p)) : -1;
}
