// The scaler's group report records (its register model, the register ids and
// groups: MIVArRegisterModel.h). A register id is the number that travels in
// RegisterDetails.Register; a group in WebCmd.GroupId.
// The report records are the payloads of the scaler's group reports: packed,
// little-endian, copied from the link bytes as they stand.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "MIVArCalibrationRecords.h"
#include "MIVArTypes.h"

// The records are filled by copying the report bytes; that is only right on a
// little-endian processor, which the management processor is.
static_assert(std::endian::native == std::endian::little);

// The status of a request the scaler did not answer (yet): the link's send
// and wait, the engine, the jobs and the store's replies all use it.
constexpr UINT8 TESMAR_STATUS_NO_ANSWER = 2;

// ---- Value codes the system interprets ----

typedef enum {
  ENABLE_FWU = 0,
  ENABLE_FWU_USB_ONLY = 1,
  ENABLE_FWU_WEB_ONLY = 2,
  DISABLE_FWU = 3,
} FWU_RIGHTS;

// The seven colour-space presets of the scaler (register 1 holds one).
typedef enum {
  sRGB_D65 = 0,
  sRGB_D50 = 1,
  ADOBE_RGB = 2,
  BT_709 = 3,
  BT_2020 = 4,
  DCI_P3 = 5,
  DISPLAY_NATIVE_GAMUT = 6,
} COLOR_PRESET;

constexpr int MIVAR_COLOR_PRESET_COUNT = 7;

// ---- Group report records ----

// Primaries and white point are XY pairs (CIE x and y times 1000), the same
// record the calibration messages use.
static_assert(sizeof(XY) == 4);

typedef struct __ColorSpaceData {
  XY sRedPrimary;
  XY sGreenPrimary;
  XY sBluePrimary;
  XY sWhitePoint;
  uint8_t Gamma;  // gamma times 10
} MIVAR_PACKED ColorSpaceData;
static_assert(sizeof(ColorSpaceData) == 17);

// Group 0.
typedef struct __ColorSpacePresetDetails {
  uint8_t CurrentLuminance;   // cd/m2
  uint8_t CurrentColorSpace;  // the active preset
  uint8_t FactoryCalibStatus;
  uint8_t LastCalibStatus;
  ColorSpaceData sColorSpaceData;
} MIVAR_PACKED ColorSpacePresetDetails;
static_assert(sizeof(ColorSpacePresetDetails) == 21);
static_assert(offsetof(ColorSpacePresetDetails, sColorSpaceData) == 4);
static_assert(offsetof(ColorSpacePresetDetails, sColorSpaceData.sRedPrimary) == 4);
static_assert(offsetof(ColorSpacePresetDetails, sColorSpaceData.sGreenPrimary) == 8);
static_assert(offsetof(ColorSpacePresetDetails, sColorSpaceData.sBluePrimary) == 12);
static_assert(offsetof(ColorSpacePresetDetails, sColorSpaceData.sWhitePoint) == 16);
static_assert(offsetof(ColorSpacePresetDetails, sColorSpaceData.Gamma) == 20);

// Group 1.
typedef struct __TesmarVideoSourceInfo {
  uint8_t VideoSource;  // 0 DisplayPort 1, 1 DisplayPort 2, 2 HDMI
  uint8_t AutoSwitchStatus;
} MIVAR_PACKED TesmarVideoSourceInfo;
static_assert(sizeof(TesmarVideoSourceInfo) == 2);

// Group 2.
typedef struct __DigitalCinemaOption {
  uint8_t CurrentDCIOptions;
  uint8_t CurrentDCIOptions4K;
  uint8_t ShowCroppedRegion;
  uint8_t CroppedRegionOpacity;
} MIVAR_PACKED DigitalCinemaOption;

typedef struct __AspectRatio {
  uint8_t CurrentAspectRatio;
  DigitalCinemaOption sDCIOptions;
} MIVAR_PACKED AspectRatio;
static_assert(sizeof(AspectRatio) == 5);

typedef struct __TesmarImageAdjustment {
  AspectRatio sARSettings;
  uint8_t UseVideoLevels;
  uint8_t Overscan;
  uint8_t ShowBlueChannel;
  uint8_t Overdrive;
  uint8_t Deinterlacer;
  uint8_t Cadence;
  int16_t Vactive;
  int16_t Hactive;
  uint8_t Scroll4KStatus;
  int16_t Scroll4KX;
  int16_t Scroll4KY;
} MIVAR_PACKED TesmarImageAdjustment;
static_assert(sizeof(TesmarImageAdjustment) == 20);
static_assert(offsetof(TesmarImageAdjustment, sARSettings.sDCIOptions.CurrentDCIOptions) == 1);
static_assert(offsetof(TesmarImageAdjustment, sARSettings.sDCIOptions.CroppedRegionOpacity) == 4);
static_assert(offsetof(TesmarImageAdjustment, UseVideoLevels) == 5);
static_assert(offsetof(TesmarImageAdjustment, Cadence) == 10);
static_assert(offsetof(TesmarImageAdjustment, Vactive) == 11);
static_assert(offsetof(TesmarImageAdjustment, Hactive) == 13);
static_assert(offsetof(TesmarImageAdjustment, Scroll4KStatus) == 15);
static_assert(offsetof(TesmarImageAdjustment, Scroll4KX) == 16);
static_assert(offsetof(TesmarImageAdjustment, Scroll4KY) == 18);

// Group 3.
typedef struct __DigitalCinema {
  uint8_t ImageRegion;
  uint8_t ShowCroppedRegion;
} MIVAR_PACKED DigitalCinema;

typedef struct __TesmarPIPSettings {
  uint8_t PipMode;
  uint8_t PipPosition;
  int16_t PipPositionX;
  int16_t PipPositionY;
  uint8_t PipSize;
  int16_t PipPositionWidth;
  int16_t PipPositionHeight;
  uint8_t PipSource;
  uint8_t PipSwapInput;
  uint8_t VideoLevel;
  uint8_t OverScan;
  DigitalCinema sDigitalCinema;
  uint8_t CurrentMainInput;
  int16_t Vactive;
  int16_t Hactive;
  uint8_t DP1State;
  uint8_t DP2State;
  uint8_t HDMIState;
} MIVAR_PACKED TesmarPIPSettings;
static_assert(sizeof(TesmarPIPSettings) == 25);
static_assert(offsetof(TesmarPIPSettings, PipPositionX) == 2);
static_assert(offsetof(TesmarPIPSettings, PipPositionY) == 4);
static_assert(offsetof(TesmarPIPSettings, PipSize) == 6);
static_assert(offsetof(TesmarPIPSettings, PipPositionWidth) == 7);
static_assert(offsetof(TesmarPIPSettings, PipPositionHeight) == 9);
static_assert(offsetof(TesmarPIPSettings, PipSource) == 11);
static_assert(offsetof(TesmarPIPSettings, sDigitalCinema) == 15);
static_assert(offsetof(TesmarPIPSettings, CurrentMainInput) == 17);
static_assert(offsetof(TesmarPIPSettings, Vactive) == 18);
static_assert(offsetof(TesmarPIPSettings, Hactive) == 20);
static_assert(offsetof(TesmarPIPSettings, DP1State) == 22);
static_assert(offsetof(TesmarPIPSettings, HDMIState) == 24);

// Group 4. The IPv4 settings in the scaler's form: address bytes in order,
// first number first.
typedef struct __IpConfig {
  uint8_t IPMode;  // 1 static, 0 DHCP
  uint8_t IPAddress[4];
  uint8_t SubnetMask[4];
  uint8_t Gateway[4];
} MIVAR_PACKED IpConfig;
static_assert(sizeof(IpConfig) == 13);
static_assert(offsetof(IpConfig, IPAddress) == 1);
static_assert(offsetof(IpConfig, SubnetMask) == 5);
static_assert(offsetof(IpConfig, Gateway) == 9);

typedef struct __WSManagement {
  uint8_t WSStatus;
  uint8_t IdentifyStatus;
  uint8_t ManagementOverHttp;
  uint8_t ManagementOverHttps;
} MIVAR_PACKED WSManagement;

typedef struct __RemoteManagement {
  uint8_t WebServerStatus;
  IpConfig sIPConfig;
} MIVAR_PACKED RemoteManagement;
static_assert(sizeof(RemoteManagement) == 14);

typedef struct __OstrelConfiguration {
  uint8_t FWURights;  // FWU_RIGHTS
  uint8_t CalibrationSupport;
  WSManagement sWSManagement;
  RemoteManagement sRemoteManagement;
} MIVAR_PACKED OstrelConfiguration;
static_assert(sizeof(OstrelConfiguration) == 20);
static_assert(offsetof(OstrelConfiguration, sWSManagement) == 2);
static_assert(offsetof(OstrelConfiguration, sWSManagement.IdentifyStatus) == 3);
static_assert(offsetof(OstrelConfiguration, sWSManagement.ManagementOverHttps) == 5);
static_assert(offsetof(OstrelConfiguration, sRemoteManagement) == 6);
static_assert(offsetof(OstrelConfiguration, sRemoteManagement.sIPConfig.IPMode) == 7);
static_assert(offsetof(OstrelConfiguration, sRemoteManagement.sIPConfig.IPAddress) == 8);
static_assert(offsetof(OstrelConfiguration, sRemoteManagement.sIPConfig.SubnetMask) == 12);
static_assert(offsetof(OstrelConfiguration, sRemoteManagement.sIPConfig.Gateway) == 16);

// The daemon's mirror of the scaler's management settings. The receiver
// (group 4 and 5 reports, notifications), the engine (set requests, the
// rights check) and the calibration job (IsCalibrationEnabled) all write it:
// every access goes through WithOstrelConfiguration, under its lock.
extern OstrelConfiguration sOstrelConfiguration;
inline std::mutex gmOstrelConfigurationLock;
template <class F>
auto WithOstrelConfiguration(F f) {
  std::lock_guard<std::mutex> lock(gmOstrelConfigurationLock);
  return f(sOstrelConfiguration);
}

// The IPv4 settings as dotted texts. A 15-character text fills its field
// without a terminator; readers take at most 15 characters.
constexpr size_t MIVAR_IP_TEXT_LEN = 15;

typedef struct __RemoteConfig {
  char IPAddress[MIVAR_IP_TEXT_LEN];
  char SubnetMask[MIVAR_IP_TEXT_LEN];
  char Gateway[MIVAR_IP_TEXT_LEN];
} MIVAR_PACKED RemoteConfig;
static_assert(sizeof(RemoteConfig) == 45);
static_assert(offsetof(RemoteConfig, SubnetMask) == 15);
static_assert(offsetof(RemoteConfig, Gateway) == 30);

// Group 5.
typedef struct __Management {
  uint8_t PowerSaver;
  uint8_t PowerOnRecall;
  uint8_t DDCCICommunication;
  uint8_t EDIDUpdate;
  uint8_t HotPlugInitiate;
  uint8_t DisplayPortCompactability;
  uint8_t ManageInternalProcessor;
  uint8_t FWURights;  // FWU_RIGHTS
  uint8_t CalibrationSupport;
  uint8_t DPHPDStatus;
} MIVAR_PACKED Management;
static_assert(sizeof(Management) == 10);
static_assert(offsetof(Management, DisplayPortCompactability) == 5);
static_assert(offsetof(Management, FWURights) == 7);
static_assert(offsetof(Management, CalibrationSupport) == 8);
static_assert(offsetof(Management, DPHPDStatus) == 9);

// Group 6.
typedef struct __OSDPosition {
  int16_t x;
  int16_t y;
} MIVAR_PACKED OSDPosition;

typedef struct __OSDConfig {
  uint8_t ShowInfoOnPowerOn;
  uint8_t ShowInfoOnInputSourceChange;
  uint8_t ShowInfoOnColorSpaceChange;
  uint8_t RemindWarmUpTime;
  uint8_t NotifyCalibrationDue;
  OSDPosition Pos;
  uint8_t TimeOut;
  int16_t Opacity;
  uint8_t Lang;  // the scaler's language code
  uint8_t DisplayRotation;
} MIVAR_PACKED OSDConfig;
static_assert(sizeof(OSDConfig) == 14);
static_assert(offsetof(OSDConfig, Pos) == 5);
static_assert(offsetof(OSDConfig, Pos.y) == 7);
static_assert(offsetof(OSDConfig, TimeOut) == 9);
static_assert(offsetof(OSDConfig, Opacity) == 10);
static_assert(offsetof(OSDConfig, Lang) == 12);
static_assert(offsetof(OSDConfig, DisplayRotation) == 13);

// Group 7.
typedef struct __FunctionButtonConfig {
  uint8_t FunctionBtn1;
  uint8_t FunctionBtn2;
  uint8_t FunctionBtn3;
  uint8_t FunctionBtn4;
  uint8_t FuncBtnMode;
} MIVAR_PACKED FunctionButtonConfig;
static_assert(sizeof(FunctionButtonConfig) == 5);

// Group 8.
typedef struct __BezelButtonConfig {
  uint8_t Color;
  uint8_t Brightness;
  uint8_t AutoFade;
} MIVAR_PACKED BezelButtonConfig;
static_assert(sizeof(BezelButtonConfig) == 3);

// Group 9.
constexpr size_t MIVAR_DISPLAY_MODE_LEN = 25;
// The stored display mode keeps at most this many characters.
constexpr size_t MIVAR_DISPLAY_MODE_STORED_LEN = 22;

typedef struct __TesmarMonitorInfo {
  char DisplayMode[MIVAR_DISPLAY_MODE_LEN];  // no terminator needed
  uint8_t ColorSpace;
  int16_t PipelineDelay;
  int16_t CalibrationHours;
  int16_t BacklightHours;
} MIVAR_PACKED TesmarMonitorInfo;
static_assert(sizeof(TesmarMonitorInfo) == 32);
static_assert(offsetof(TesmarMonitorInfo, ColorSpace) == 25);
static_assert(offsetof(TesmarMonitorInfo, PipelineDelay) == 26);
static_assert(offsetof(TesmarMonitorInfo, CalibrationHours) == 28);
static_assert(offsetof(TesmarMonitorInfo, BacklightHours) == 30);

// Group 10. Neither text needs a terminating zero.
constexpr size_t MIVAR_SERIAL_NUM_LEN = 10;
constexpr size_t MIVAR_FIRMWARE_REVISION_LEN = 6;

typedef struct __OstrelInfo {
  char SerialNum[MIVAR_SERIAL_NUM_LEN];
  char FirmwareRevision[MIVAR_FIRMWARE_REVISION_LEN];
} MIVAR_PACKED OstrelInfo;
static_assert(sizeof(OstrelInfo) == 16);
static_assert(offsetof(OstrelInfo, FirmwareRevision) == 10);

// Group 12: one colour-space preset.
constexpr size_t MIVAR_PRESET_NAME_LEN = 15;

typedef struct __ColorSpaceDB {
  uint8_t PresetNum;
  uint8_t WhitePointType;
  uint8_t GammaValue;                      // gamma times 10
  uint8_t Luminance;                       // cd/m2
  char PresetName[MIVAR_PRESET_NAME_LEN];  // zero-terminated when shorter
  int16_t RedU;
  int16_t RedV;
  int16_t GreenU;
  int16_t GreenV;
  int16_t BlueU;
  int16_t BlueV;
  int16_t WhitePointU;
  int16_t WhitePointV;
  int16_t RedX;
  int16_t RedY;
  int16_t GreenX;
  int16_t GreenY;
  int16_t BlueX;
  int16_t BlueY;
  int16_t WhitePointX;
  int16_t WhitePointY;
} MIVAR_PACKED ColorSpaceDB;
static_assert(sizeof(ColorSpaceDB) == 51);
static_assert(offsetof(ColorSpaceDB, Luminance) == 3);
static_assert(offsetof(ColorSpaceDB, PresetName) == 4);
static_assert(offsetof(ColorSpaceDB, RedU) == 19);
static_assert(offsetof(ColorSpaceDB, WhitePointV) == 33);
static_assert(offsetof(ColorSpaceDB, RedX) == 35);
static_assert(offsetof(ColorSpaceDB, BlueY) == 45);
static_assert(offsetof(ColorSpaceDB, WhitePointX) == 47);
static_assert(offsetof(ColorSpaceDB, WhitePointY) == 49);

// Group 14: the factory identifier.
constexpr size_t MIVAR_FACTORY_ID_LEN = 11;

// Group 15.
typedef struct __TesmarTestPatternInfo {
  uint8_t TestPattern;
  uint8_t TestPatternStatus;
  uint8_t TestPatternRedValue;
  uint8_t TestPatternGreenValue;
  uint8_t TestPatternBlueValue;
  uint8_t TestPatternCurrentStatus;
} MIVAR_PACKED TesmarTestPatternInfo;
static_assert(sizeof(TesmarTestPatternInfo) == 6);
