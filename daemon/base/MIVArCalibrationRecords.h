// Calibration records shared by the calibration jobs, the settings store, the
// scaler's messages and the receiver: colour maths records, the calibration
// messages' records and codes, time-outs, OSD ids. Records that travel over the
// link are packed, little-endian.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "MIVArTypes.h"

// ---- Colour maths records (computation only; not on the link) ----

typedef struct __XYZ {
  double X;
  double Y;
  double Z;
} MIVAR_PACKED XYZ;

typedef struct __xyChromaticity {
  double x;
  double y;
} MIVAR_PACKED xyChromaticity;

typedef struct __RGB {
  uint8_t R;
  uint8_t G;
  uint8_t B;
} MIVAR_PACKED RGB;

typedef struct __MeasureSet {
  RGB Color;                        // the patch to show
  XYZ Measurement;                  // what the instrument read
  xyChromaticity CalculatedValues;  // xy of the measurement
} MIVAR_PACKED MeasureSet;
static_assert(sizeof(MeasureSet) == 43);

constexpr int LUT_TABLE_SIZE = 1024;
constexpr uint16_t LUT_FULL_SCALE = 16383;

// ---- Calibration messages' records ----

typedef struct __XY {
  int16_t x;
  int16_t y;
} MIVAR_PACKED XY;

typedef struct __UV {
  int16_t u;
  int16_t v;
} MIVAR_PACKED UV;

constexpr size_t PRESET_NAME_LEN = 15;

typedef struct __ColorSpacePresets {
  uint8_t PresetNum;   // 0 to 6 (COLOR_PRESET)
  uint8_t StoreIndex;  // storage slot in the scaler
  uint8_t GamutType;   // GAMUT_TYPE
  XY RedXY;
  XY GreenXY;
  XY BlueXY;
  uint8_t WhitePointType;  // WHITE_POINT
  XY WhitePointXY;
  uint8_t GammaValue;  // gamma times 10; 0 the sRGB tone curve
  uint8_t Luminance;   // cd/m2
  uint8_t Validate;
  char PresetName[PRESET_NAME_LEN];
  uint8_t CalibDone;
  UV RedUV;
  UV GreenUV;
  UV BlueUV;
  UV WhitePointUV;
} MIVAR_PACKED ColorSpacePresets;
static_assert(sizeof(ColorSpacePresets) == 55);
static_assert(offsetof(ColorSpacePresets, RedXY) == 3);
static_assert(offsetof(ColorSpacePresets, WhitePointType) == 15);
static_assert(offsetof(ColorSpacePresets, WhitePointXY) == 16);
static_assert(offsetof(ColorSpacePresets, GammaValue) == 20);
static_assert(offsetof(ColorSpacePresets, PresetName) == 23);
static_assert(offsetof(ColorSpacePresets, CalibDone) == 38);
static_assert(offsetof(ColorSpacePresets, RedUV) == 39);
static_assert(offsetof(ColorSpacePresets, WhitePointUV) == 51);

typedef struct __CalibrationParams {
  uint8_t UserResponse;
  uint8_t CalibrationType;  // CALIBRATION_TYPE, 0xFF while none is chosen
  ColorSpacePresets sColorSpacePresets;
} MIVAR_PACKED CalibrationParams;
static_assert(sizeof(CalibrationParams) == 57);

// Calibration inputs found on USB (written by USB detection and the USB device
// link, read by the calibration flows and the instrument handlers). These
// threads run side by side, so every field is an atomic; the record never
// leaves memory.
typedef struct __CalibrationInfo {
  std::atomic<uint8_t> BrevikCalFound;    // a BrevikCal file lies on the stick's root
  std::atomic<uint8_t> ColorimeterFound;  // an instrument is plugged in and identified
  std::atomic<uint8_t> ValidatedXML;      // reserved; stays 0
  std::atomic<int32_t> BrevikCalPort;     // bus of the stick holding the BrevikCal file
  std::atomic<int32_t> ColorimeterPort;   // bus of the instrument; -1 when none
} CalibrationInfo;

typedef struct __ColorSet {
  uint8_t Red;
  uint8_t Green;
  uint8_t Blue;
  float x;
  float y;
  float z;
} MIVAR_PACKED ColorSet;
static_assert(sizeof(ColorSet) == 15);

typedef struct __LumDetails {
  int16_t ActualLuminance;
  int16_t CalcLuminance;
} MIVAR_PACKED LumDetails;
static_assert(sizeof(LumDetails) == 4);

typedef struct __SendPresetDetails {
  uint8_t PresetNum;
  uint8_t StoreIndex;
  char PresetName[PRESET_NAME_LEN];
} MIVAR_PACKED SendPresetDetails;
static_assert(sizeof(SendPresetDetails) == 17);

typedef struct __TesmarCalibrationInfo {
  uint8_t CalibrationMode;  // CALIBRATION_MODE
  uint8_t DisplayStatus;
} MIVAR_PACKED TesmarCalibrationInfo;
static_assert(sizeof(TesmarCalibrationInfo) == 2);
static_assert(offsetof(CalibrationParams, sColorSpacePresets) == 2);
static_assert(offsetof(ColorSet, x) == 3);
static_assert(offsetof(LumDetails, CalcLuminance) == 2);
static_assert(offsetof(SendPresetDetails, PresetName) == 2);

enum { FACTORY_MODE = 0, USER_MODE = 1, SERVICE_MODE = 2 };

enum {
  FACTORY_CALIBRATION = 0,
  USER_CALIBRATION = 1,
  STANDARD_CALIBRATION = 2,
  BREVIK_LUT_UPLOAD = 3,
  BREVIK_LUT_DOWNLOAD = 4,
  THIRD_PARTY_CALIBRATION = 5,
  IGNORE_CALIBRATION = 6,
};

enum {
  NON_STD_GAMUT = 0,
  sRGB_Rec709 = 1,
  ADOBERGB = 2,
  REC601 = 3,
  REC2020 = 4,
  DCIP3 = 5,
  DISPLAYNATIVEGAMUT = 6,
};

typedef enum { CUSTOM_WP = 0, D65 = 1, D50 = 2, D55 = 3, DCIP3_WP = 4 } WHITE_POINT;

// ---- Calibration messages (CmdID 2): sub-commands, answers and time-outs ----

enum {
  CALIB_SUB_USER_ANSWER = 0,      // scaler: the user's answer to a calibration OSD
  CALIB_SUB_MODE = 1,             // ask the calibration mode; answer 1
  CALIB_SUB_PATCH = 2,            // show a patch (R, G, B); answer 2
  CALIB_SUB_PRESET_TABLES = 3,    // the next LUT packets belong to (PresetNum, StoreIndex)
  CALIB_SUB_LUT_PACKET = 4,       // one LUT packet
  CALIB_SUB_DOWNLOAD_START = 5,   // send the tables of (PresetNum, StoreIndex); scaler: one LUT packet
  CALIB_SUB_PACKET_ACK = 6,       // 1 a packet came, 0 none within the wait
  CALIB_SUB_DOWNLOAD_DONE = 7,    // scaler: all tables of the preset were sent
  CALIB_SUB_PATCHES_DONE = 8,     // the colour patches are done
  CALIB_SUB_SWITCH_PRESET = 9,    // answer 9
  CALIB_SUB_LUMINANCE = 10,       // short cd/m2
  CALIB_SUB_STORE_PRESET = 11,    // ColorSpacePresets
  CALIB_SUB_UPLOAD_PRESET = 12,   // SendPresetDetails
  CALIB_SUB_PRESET_DETAILS = 13,  // (PresetNum, StoreIndex); answer 13 with a ColorSpacePresets
  CALIB_SUB_PC_PATCH = 14,        // PC calibration software's patch; answer 14
  CALIB_SUB_PC_PATTERN = 15,      // PC calibration software's test-pattern status; answer 15
  CALIB_SUB_WARM_UP = 16,         // answer 16
  CALIB_SUB_LUM_STEP = 17,        // LumDetails
  CALIB_SUB_LUM_OFFSETS = 18,     // begin the luminance-offset adjustment
  CALIB_SUB_FULL_DRIVE = 19,      // 1 on, 0 off
  CALIB_SUB_NATIVE_MAX_LUM = 20,  // short cd/m2
  CALIB_SUB_NATIVE_GAMUT = 21,    // payload 6; answer 21
  CALIB_SUB_UPLOAD_END = 22,      // preset number
};

constexpr int CALIB_MODE_WAIT_S = 40;
constexpr int CALIB_PATCH_WAIT_S = 7;
constexpr int CALIB_SWITCH_WAIT_S = 7;
constexpr int CALIB_PRESET_DETAILS_WAIT_S = 5;
constexpr int CALIB_PC_WAIT_S = 7;
constexpr int CALIB_WARM_UP_WAIT_S = 40;
constexpr int CALIB_NATIVE_WAIT_S = 7;
constexpr int CALIB_OSD_ANSWER_WAIT_S = 40;
constexpr int LUT_DOWNLOAD_PACKET_WAIT_S = 5;
constexpr int CALIB_LUT_PAUSE_MS = 200;  // after sub-command 3, before the packets
constexpr int CALIB_LUMINANCE_PAUSE_MS = 1000;

// ---- LUT packets (sub-command 4; wire records, packed, little-endian) ----

static_assert(std::endian::native == std::endian::little,
              "LUT packet records are laid out little-endian as they travel");

constexpr int LUT_PACKET_DATA = 96;
constexpr int LUT_MAIN_PACKETS = 11;  // 10 x 96 + 64 bytes
constexpr int LUT_STEEP_PACKETS = 3;  // 48 + 48 + 32 words
constexpr int LUT_STEEP_WORDS_PER_PACKET = 48;

typedef struct __LUTData {
  uint8_t Header;
  uint16_t TotalSize;
  uint8_t PacketNum;
  uint8_t PacketSize;
  uint8_t Data[LUT_PACKET_DATA];
} MIVAR_PACKED LUTData;
static_assert(sizeof(LUTData) == 101);
static_assert(offsetof(LUTData, TotalSize) == 1);
static_assert(offsetof(LUTData, PacketNum) == 3);
static_assert(offsetof(LUTData, PacketSize) == 4);
static_assert(offsetof(LUTData, Data) == 5);

typedef struct __LUTSteepData {
  uint8_t Header;
  uint16_t SteepStart;
  uint16_t SteepEnd;
  uint16_t SteepFinal;
  uint16_t TotalSize;
  uint8_t PacketNum;
  uint8_t PacketSize;
  uint8_t Data[LUT_PACKET_DATA];
} MIVAR_PACKED LUTSteepData;
static_assert(sizeof(LUTSteepData) == 107);
static_assert(offsetof(LUTSteepData, SteepStart) == 1);
static_assert(offsetof(LUTSteepData, SteepEnd) == 3);
static_assert(offsetof(LUTSteepData, SteepFinal) == 5);
static_assert(offsetof(LUTSteepData, TotalSize) == 7);
static_assert(offsetof(LUTSteepData, PacketNum) == 9);
static_assert(offsetof(LUTSteepData, PacketSize) == 10);
static_assert(offsetof(LUTSteepData, Data) == 11);

typedef struct __LUTMatrix {
  uint8_t Header;
  int16_t Data[9];
} MIVAR_PACKED LUTMatrix;
static_assert(sizeof(LUTMatrix) == 19);
static_assert(offsetof(LUTMatrix, Data) == 1);

// Header byte: bits 7-6 kind, 5-4 colour, 3 more, 2 post steep, 1-0 step.
constexpr uint8_t LUT_KIND_PRE = 0x00;
constexpr uint8_t LUT_KIND_POST = 0x40;
constexpr uint8_t LUT_KIND_STEEP = 0x80;
constexpr uint8_t LUT_KIND_MATRIX = 0xC0;
constexpr uint8_t LUT_KIND_MASK = 0xC0;
constexpr uint8_t LUT_HDR_MORE = 0x08;
constexpr uint8_t LUT_HDR_STEEP_POST = 0x04;
constexpr uint8_t LUT_HDR_STEP_MASK = 0x03;
constexpr uint8_t LUT_MATRIX_HEADER = 0xF0;

constexpr UINT8 CALIBRATION_CMD_ID = 2;
constexpr UINT8 LUT_SEL_DATA = 42;
constexpr UINT8 LUT_SEL_STEEP = 43;
constexpr UINT8 LUT_SEL_MATRIX = 44;

// Calibration OSD ids (module 2).
enum {
  CALIB_OSD_FACTORY_PROMPT = 0,
  CALIB_OSD_BREVIK_PROMPT = 1,
  CALIB_OSD_STANDARD_PROMPT = 2,
  CALIB_OSD_EXTERNAL_PROMPT = 3,
  CALIB_OSD_UPLOAD_START = 4,
  CALIB_OSD_DOWNLOAD_START = 5,
  CALIB_OSD_FACTORY_DONE = 6,
  CALIB_OSD_STANDARD_DONE = 8,
  CALIB_OSD_BREVIK_DONE = 10,
  CALIB_OSD_UPLOAD_DONE = 11,
  CALIB_OSD_UPLOAD_FAILED = 12,
  CALIB_OSD_DOWNLOAD_DONE = 13,
  CALIB_OSD_DOWNLOAD_FAILED = 14,
  CALIB_OSD_WHICH_JOB = 15,
  CALIB_OSD_DISABLED = 16,
  CALIB_OSD_JOB_FAILED = 18,
  CALIB_OSD_CONNECT_COLORIMETER = 19,
  CALIB_OSD_DEVICE_REMOVED = 20,
  CALIB_OSD_STARTING = 21,
  CALIB_OSD_FACTORY_RETRY = 22,
  CALIB_OSD_FACTORY_STICK = 23,
  CALIB_OSD_BREVIK_RETRY = 24,
  CALIB_OSD_BREVIK_STICK = 25,
  CALIB_OSD_STANDARD_RETRY = 26,
  CALIB_OSD_STANDARD_STICK = 27,
  CALIB_OSD_LUT_FILE_SHORT = 28,
  CALIB_OSD_LUT_FILE_BAD = 29,
  CALIB_OSD_BREVIK_INVALID = 30,
  CALIB_OSD_UPLOAD_IN_PROGRESS = 31,
  CALIB_OSD_DOWNLOAD_IN_PROGRESS = 32,
  CALIB_OSD_EXTERNAL_DONE = 33,
  CALIB_OSD_DELTA_E_FAILED = 34,
  CALIB_OSD_REMOTE_UPLOAD_DONE = 35,
  CALIB_OSD_REMOTE_DOWNLOAD_DONE = 36,
  CALIB_OSD_STANDARD_PROMPT_AGAIN = 37,
  CALIB_OSD_BREVIK_PROMPT_AGAIN = 38,
  CALIB_OSD_STANDARD_DONE_STICK = 39,
};

// UserResponse values as the jobs read them.
constexpr UINT8 USER_RESPONSE_AGREED = 0;
constexpr UINT8 USER_RESPONSE_CALIBRATING = 1;   // set before calibrating
constexpr UINT8 USER_RESPONSE_ASKING = 2;        // set before asking the mode
constexpr UINT8 USER_RESPONSE_INTERIM = 3;       // does not end a wait
constexpr UINT8 USER_RESPONSE_PROMPT_AGAIN = 4;  // show the preset prompt again

// The preset number of the panel's native gamut.
constexpr UINT8 DISPLAY_NATIVE_GAMUT_PRESET = 6;
