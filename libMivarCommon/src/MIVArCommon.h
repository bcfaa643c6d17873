/*
 * libMivarCommon: the providers' access to what the daemon MIVArApp keeps.
 *
 * This header holds the records the readers fill (owned by the caller), the
 * row-index names that tie a row's position within its register group to a
 * record field, the register model shared with the daemon, the queue message,
 * and the checks and network helpers. The database operations are declared in
 * MIVArDBManagement.h and the queue client in MIVArMsgQueueHandler.h; both are
 * included at the end, so including this header gives the whole interface.
 *
 * Every export is a plain C function returning a status int; none keeps state
 * between calls except the queue client's one-exchange-at-a-time gate.
 */
#ifndef MIVAR_COMMON_MIVARCOMMON_H
#define MIVAR_COMMON_MIVARCOMMON_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#define MIVAR_COMMON_API __attribute__((visibility("default")))
#define MIVAR_COMMON_PACKED __attribute__((packed))

#ifdef __cplusplus
#define MIVAR_COMMON_BEGIN_DECLS extern "C" {
#define MIVAR_COMMON_END_DECLS }
#else
#define MIVAR_COMMON_BEGIN_DECLS
#define MIVAR_COMMON_END_DECLS
#endif

/* ---- Requesters (values of Source) ---- */

#include "MIVArRegisterModel.h" /* REQUEST_SOURCE, REGISTER_ID, REGISTER_GROUP_ID */

/* Register ids and groups: MIVArRegisterModel.h. */

/* ---- Value codes ---- */

/* Firmware-update rights, register 76 of group 5. */
typedef enum { ENABLE_FWU = 0, ENABLE_FWU_USB_ONLY = 1, ENABLE_FWU_WEB_ONLY = 2, DISABLE_FWU = 3 } FWU_RIGHTS;

/* Rows of StatusTable (GetMonitorStatus), and the job state that means busy. */
enum { MIVAR_STATE = 0, FWU_STATUS = 1 };
enum { BUSY = 1 };

/* ---- Text widths (bytes, the terminating zero included) ---- */

/* GetRegisterValue and the value buffer of GetFunctionButtonNameByRegisterId:
 * the longest text the daemon stores has 22 characters. */
#define MIVAR_REGISTER_VALUE_SIZE 23
/* Function-button names: at most 45 characters. */
#define MIVAR_FUNCTION_NAME_SIZE 46
/* WSIdentifySupportDetails' vendor and version buffers. */
#define MIVAR_WSIDENTIFY_TEXT_SIZE 64
/* Error-text buffers of the account operations. The longest text,
 * "username should be of length between 4 and 18", has 46 characters. */
#define MIVAR_ERR_MSG_SIZE 64
/* GetIPAddress' buffer: a dotted IPv4 address and its terminator. */
#define MIVAR_IPV4_TEXT_SIZE 16

/* ---- Records filled by the readers (owned by the caller) ---- */

typedef struct __MonitorInfo {
  char DisplayMode[25];
  int ActiveColorSpace;
  int ActiveVideoInput;
  int VideoPipelineDelay;
  int LastCalibration; /* calibration hours */
  int BacklightHours;
  time_t Deployment_Date;
  char SerialNumber[15];
  char DisplayName[25];
  char DeploymentLocation[25];
  int AutoSwitchSource;
  int SoftPowerState;             /* filled by no reader */
  int RecalibrationAlarmDuration; /* filled by no reader */
  char OstrelVersion[15];         /* firmware revision */
} MIVAR_COMMON_PACKED MonitorInfo;

typedef struct __ColorSpaceInfo {
  int ActiveColorSpace; /* preset number */
  int DisplayLuminance;
  char ColorSpaceName[15];
  char RedPrimaryU[10];
  char GreenPrimaryU[10];
  char BluePrimaryU[10];
  char WhitePointU[10];
  char RedPrimaryV[10];
  char GreenPrimaryV[10];
  char BluePrimaryV[10];
  char WhitePointV[10];
  char RedPrimaryX[10];
  char GreenPrimaryX[10];
  char BluePrimaryX[10];
  char WhitePointX[10];
  char RedPrimaryY[10];
  char GreenPrimaryY[10];
  char BluePrimaryY[10];
  char WhitePointY[10];
  char Gamma[10];
} MIVAR_COMMON_PACKED ColorSpaceInfo;

typedef struct __ImageAdjustment {
  int DisplayAspectRatio;
  int CurrentDCIOptions;
  int CurrentDCIOptions4K;
  int ShowCroppedRegion;
  int CroppedRegionOpacity;
  int UseVideoLevels;
  int Overscan;
  int ShowBlueChannel;
  int Overdrive;
  int Deinterlacer;
  int Cadence;
  int DisplayMode4K;
  int Displayed4KCorner;
  int Region4KPositionX;
  int Region4KPositionY;
  int Show4KPositionOverlay;
  int SourceScaling4K;
  int HorizontalResolution;
  int VerticalResolution;
} ImageAdjustment;

typedef struct __OstrelPIPSettings {
  int PipMode;
  int PipPosition;
  int PipPositionX;
  int PipPositionY;
  int PipSize;
  int PipInputSource;
  int VideoLevel;
  int OverScan;
  int ImageRegion;
  int ShowCroppedRegion;
  int DP1State;
  int DP2State;
  int HDMIState;
} OstrelPIPSettings;

typedef struct __VideoSourceInfo {
  char Name[25];
  int AutoSwitchStatus;
  int Active;
  int Selected;
} MIVAR_COMMON_PACKED VideoSourceInfo;

typedef struct __TestPatternInfo {
  int TestPatternGenerator;
  int Enabled;
  char RValue[10];
  char GValue[10];
  char BValue[10];
  int Status;
} MIVAR_COMMON_PACKED TestPatternInfo;

typedef struct __FunctionButtonInfo {
  int ButtonMode;
  int Setting; /* function id */
  char Name[50];
} MIVAR_COMMON_PACKED FunctionButtonInfo;

typedef struct __BezelButtonInfo {
  int ButtonColor;
  int ButtonBrightness;
  int ButtonAutoFade;
} BezelButtonInfo;

typedef struct __DisplayManagementInfo {
  int PowerSaverEnabled;
  int PowerOnRecallEnabled;
  int DDCCICommunicationEnabled;
  int EDIDUpdateEnabled;
  int HotPlugInitiateEnabled;
  int ManageInternalProcessor;
  int FWUpdateEnabled; /* FWU_RIGHTS */
  int CalibrationSupportEnabled;
  int DisplayPortHotPlugDetection;
  int DisplayPortComapatibility;
} ManagementInfo;

typedef struct __OSDMenuAndMessageInfo {
  int PowerStatus;
  int InputSourceStatus;
  int MenuColorspaces;
  int MenuWarmupTime;
  int MenuCalibration;
  int OSDPositionX;
  int OSDPositionY;
  int MenuMessageTimeOut;
  int Opacity;
  int DisplayRotation;
  int Language;
} OSDMenuAndMessageInfo;

typedef struct __RemoteManagementServer {
  int RemoteManagementEnabled;
  int IPConfigurationMode;
  char IPv4Address[16];
  char IPv4Subnet[16];
  char IPv4Gateway[16];
  /* The stored text "aa:bb:cc:dd:ee:ff" has 17 characters; it is kept here
   * without its colons ("aabbccddeeff") so that no digit is lost. */
  char MACAddress[16];
  int WSManagementStatus;
  int WSIdentifySupport;
} RemoteManagementServer;

/* A password of 10 characters fills Password without a terminating zero;
 * read the field with at most 10 characters. */
typedef struct __OstrelUser {
  int UserId;
  int GroupId; /* privilegeid: 1 administrator, 2 ordinary user */
  char User[25];
  char Password[10];
} MIVAR_COMMON_PACKED OstrelUser;

typedef struct __OstrelUserGroup {
  int GroupId;
  char GroupName[25];
  char Description[250];
} MIVAR_COMMON_PACKED OstrelUserGroup;

#ifdef __cplusplus
static_assert(sizeof(OstrelUser) == 43, "OstrelUser is packed");
static_assert(sizeof(OstrelUserGroup) == 279, "OstrelUserGroup is packed");
static_assert(sizeof(VideoSourceInfo) == 37, "VideoSourceInfo is packed");
static_assert(sizeof(TestPatternInfo) == 42, "TestPatternInfo is packed");
static_assert(sizeof(FunctionButtonInfo) == 58, "FunctionButtonInfo is packed");
static_assert(sizeof(ColorSpaceInfo) == 8 + 15 + 17 * 10, "ColorSpaceInfo is packed");
#endif

/* ---- Row indexes: a row's position within its group's rows ---- */

/* Group 2, ImageAdjustment. */
enum {
  DISPLAY_RATIO_ROWINDX = 0,
  CURRENT_DCI_OPTIONS_ROWINDX = 1,
  CURRENT_DCI_OPTIONS__4K_ROWINDX = 2,
  SHOW_CROPPED_REGION_ROWINDX = 3,
  CROPPED_REGION_OPACITY_ROWINDX = 4,
  VIDEO_LEVEL_ROWINDX = 5,
  OVERSCAN_ROWINDX = 6,
  BLUE_CHANNELS_ROWINDX = 7,
  OVER_DRIVE_ROWINDX = 8,
  DEINTERLACER_ROWINDX = 9,
  CADENCE_ROWINDX = 10,
  VERTICAL_ROWINDX = 11,
  HORIZONTAL_ROWINDX = 12,
  SCROLL_4K_STATUS_ROWINDEX = 13,
  REGION_4KPOSITIONX_ROWINDEX = 14,
  REGION_4KPOSITIONY_ROWINDEX = 15
};

/* Group 3, OstrelPIPSettings. */
enum {
  PIP_STATE_ROWINDX = 0,
  PIP_POSITION_ROWINDX = 1,
  PIP_POSITION_X_ROWINDX = 2,
  PIP_POSITION_Y_ROWINDX = 3,
  PIP_SIZE_ROWINDX = 4,
  PIP_HEIGHT_ROWINDX = 5,
  PIP_WIDTH_ROWINDX = 6,
  PIP_INPUT_SOURCE_ROWINDX = 7,
  SWAP_PIP_PRIMARY_INPUTS_ROWINDX = 8,
  PIP_VIDEO_LEVEL_ROWINDX = 9,
  PIP_OVER_SCAN_ROWINDX = 10,
  PIP_DCI_IMAGE_REGION_ROWINDX = 11,
  PIP_SHOW_CROPPED_REGION_ROWINDX = 12,
  PIP_MAIN_INPUT_ROWINDX = 13,
  PIP_VERTICAL_ACTIVE_ROWINDX = 14,
  PIP_HORIZONTAL_ACTIVE_ROWINDX = 15,
  DP1_STATE_ROWINDX = 16,
  DP2_STATE_ROWINDX = 17,
  HDMI_STATE_ROWINDX = 18
};

/* Group 4, RemoteManagementServer. */
enum {
  WEBSERVER_ROWINDX = 0,
  IP_CONFIGURATION_MODE_ROWINDX = 1,
  IP_ADDRESS_ROWINDX = 2,
  SUBNET_MASK_ROWINDX = 3,
  GATEWAY_ROWINDX = 4,
  MAC_ADDRESS_ROWINDX = 5,
  WS_MANAGEMENT_ROWINDX = 6,
  WS_IDENTIFY_ROWINDX = 7
};

/* Group 5, ManagementInfo: one row per field in record order. */
enum {
  AUTO_SLEEP_MODE_ROWINDX = 0,
  POWER_ON_RECALL_ROWINDX = 1,
  DDCCI_COMM_ROWINDX = 2,
  AUTO_EDID_ROWINDX = 3,
  HOT_PLUG_INITIATE_ROWINDX = 4,
  MANAGEMENT_INTERNAL_PROCESSOR_ROWINDX = 5,
  FW_STATUS_ROWINDX = 6,
  CALIBRATION_ROWINDX = 7,
  DPHPD_ROWINDX = 8,
  DPCOMPATIBILITY_ROWINDX = 9
};

/* Group 6, OSDMenuAndMessageInfo (the daemon stores 110 before 109). */
enum {
  SHOW_POWER_ON_INFO_ROWINDX = 0,
  SHOW_SOURCE_INFO_ROWINDX = 1,
  SHOW_COLORSPACE_INFO_ROWINDX = 2,
  WARMUP_TIME_REMINDER_ROWINDX = 3,
  CALIBRATION_NOTIFICATION_ROWINDX = 4,
  OSD_POSITION_X_ROWINDX = 5,
  OSD_POSITION_Y_ROWINDX = 6,
  MENU_TIMEOUT_ROWINDX = 7,
  OPACITY_VALUE_ROWINDX = 8,
  DISPLAY_ROTATION_ROWINDX = 9,
  LANGUAGE_ROWINDX = 10
};

/* Group 8, BezelButtonInfo. */
enum { BUTTONCOLOR_ROWINDX = 0, BUTTONBRIGHTNESS_ROWINDX = 1, BUTTONAUTOFADE_ROWINDX = 2 };

/* Group 9, MonitorInfo (the two firmware rows come last). */
enum {
  DISPLAY_MODE_ROWINDX = 0,
  ACTIVE_COLORSPACE_ROWINDX = 1,
  VIDEO_PIPELINE_ROWINDX = 2,
  LAST_CALIBRATION_ROWINDX = 3,
  BACKLIGHT_HOURS_ROWINDX = 4,
  SERIAL_NUMBER_ROWINDX = 5,
  OSTREL_VERSION_ROWINDX = 6
};

/* Group 15, TestPatternInfo. */
enum {
  TESTPATTERGENERATOR_ROWINDX = 0,
  ENABLED_ROWINDX = 1,
  RVALUE_ROWINDX = 2,
  GVALUE_ROWINDX = 3,
  BVALUE_ROWINDX = 4,
  STATUS_ROWINDX = 5
};

/* Columns of a colour-space preset as the readers select them. */
enum {
  LUMINANCE_ROWINDX = 0,
  GAMMA_ROWINDX = 1,
  WHITEPRIMARY_Y_ROWINDX = 2,
  WHITEPRIMARY_X_ROWINDX = 3,
  BLUEPRIMARY_Y_ROWINDX = 4,
  BLUEPRIMARY_X_ROWINDX = 5,
  GREENPRIMARY_Y_ROWINDX = 6,
  GREENPRIMARY_X_ROWINDX = 7,
  REDPRIMARY_Y_ROWINDX = 8,
  REDPRIMARY_X_ROWINDX = 9,
  WHITEPRIMARY_V_ROWINDX = 10,
  WHITEPRIMARY_U_ROWINDX = 11,
  BLUEPRIMARY_V_ROWINDX = 12,
  BLUEPRIMARY_U_ROWINDX = 13,
  GREENPRIMARY_V_ROWINDX = 14,
  GREENPRIMARY_U_ROWINDX = 15,
  REDPRIMARY_V_ROWINDX = 16,
  REDPRIMARY_U_ROWINDX = 17,
  COLORSPACE_NAME_ROWINDX = 18,
  ACTIVE_COLOR_SPACE_ROWINDX = 19
};

/* Columns of the display details row. */
enum {
  DISPLAY_NAME_ROWINDX = 0,
  DEPLOYMENT_DATE_ROWINDX = 1,
  DEPLOYMENT_MONTH_ROWINDX = 2,
  DEPLOYMENT_YEAR_ROWINDX = 3,
  DEPLOYMENT_LOCATION_ROWINDX = 4
};

/* Function buttons (registers 115 to 118) and their mode (119). */
enum {
  FUNCTION_BUTTON_F1_ROWINDX = 0,
  FUNCTION_BUTTON_F2_ROWINDX = 1,
  FUNCTION_BUTTON_F3_ROWINDX = 2,
  FUNCTION_BUTTON_F4_ROWINDX = 3,
  FUNCTION_BUTTON_MODE_ROWINDX = 4
};

/* Video input codes of register 25. */
enum { DISPLAY_PORT1_ROWINDX = 0, DISPLAY_PORT2_ROWINDX = 1, HDMI_ROWINDX = 2 };

/* The queue message and the engine commands: MIVArMessageRecord.h. */
#include "MIVArMessageRecord.h"

/* ---- Checks and network helpers ---- */

MIVAR_COMMON_BEGIN_DECLS

/* 0 when minVal <= regval <= maxVal, else -1. */
MIVAR_COMMON_API int ValidateInputArgs(int regval, int minVal, int maxVal);

/* 0 for 1 to 13 characters of A-Z, a-z, 0-9, blank, '_' and '.'; else -1. */
MIVAR_COMMON_API int ValidateDisplayName(const char* name);

/* 0 for a valid day/month/year (year 1990 to 2040), else -1. */
MIVAR_COMMON_API int ValidateDeploymentDate(const char* date);

/* Splits the dotted text (left unchanged), prints each part on a line, stores
 * each part's value modulo 256 into the next byte, at most four; bytes of
 * missing parts keep their value. Returns -1 always: callers use the bytes. */
MIVAR_COMMON_API int ParseIPV4Address(const char* IpVariable, unsigned char* DataValue);

/* eth0's IPv4 address as dotted text into hostname (MIVAR_IPV4_TEXT_SIZE
 * bytes at least); the empty text when it has none. Returns 0. */
MIVAR_COMMON_API int GetIPAddress(char* hostname);

MIVAR_COMMON_END_DECLS

#include "MIVArDBManagement.h"
#include "MIVArMsgQueueHandler.h"

#endif /* MIVAR_COMMON_MIVARCOMMON_H */
