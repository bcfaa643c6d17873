// The parsed BrevikCal record. Its byte layout is fixed because the PC tool can
// send it whole over the USB device link. After a reset every field reads -1
// (all bytes 0xFF) except the found-flags (0) and the names and folders (empty).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "MIVArCalibration.h"
#include "MIVArTypes.h"

typedef struct __BREVIKCALIBPRIMARIESDETAILS {
  xyChromaticity Red;
  xyChromaticity Green;
  xyChromaticity Blue;
  xyChromaticity WhitePoint;
  int16_t Luminance;
  int16_t UseUV;
  float Gamma;
  int16_t External;
} MIVAR_PACKED PrimaryDetails;
static_assert(sizeof(PrimaryDetails) == 74);
static_assert(offsetof(PrimaryDetails, Luminance) == 64);
static_assert(offsetof(PrimaryDetails, Gamma) == 68);
static_assert(offsetof(PrimaryDetails, External) == 72);

constexpr size_t LUT_FOLDER_LEN = 40;
constexpr int MAX_LUT_DETAILS = 7;

typedef struct __CALIBLUTDETAILS {
  int16_t PresetNum;
  int16_t StoreIndex;
  char PresetName[PRESET_NAME_LEN];
  char Folder[LUT_FOLDER_LEN];
} MIVAR_PACKED LutDetails;
static_assert(sizeof(LutDetails) == 59);
static_assert(offsetof(LutDetails, Folder) == 19);

typedef struct __BrevikCalXmlStatus {
  uint8_t UploadTagFound;
  uint8_t DownloadTagFound;
  uint8_t TargetPrimariesFound;
  uint8_t ExternalPrimariesFound;
  uint8_t PresetDetailsFound;
  uint8_t ValidateTagFound;
  uint8_t ArchiveTagFound;
  uint8_t GammaFound;
  uint8_t AverageMeasTagFound;
  uint8_t ValidationPatternTag;
  uint8_t PrimariesFound;
  uint8_t SetLinearTagFound;
  uint8_t SetCrTagFound;
} MIVAR_PACKED BrevikCalXmlStatus;
static_assert(sizeof(BrevikCalXmlStatus) == 13);

typedef struct __BrevikCalXmlData {
  int16_t ValidateFlag;
  PrimaryDetails TargetPrimaries;
  LutDetails sLutDetails[MAX_LUT_DETAILS];
  int16_t ArchiveLutFlag;
  int16_t WriteFactoryFlag;
  int16_t ExtendedCalibrationFlag;
  int16_t PresetNum;
  char PresetName[PRESET_NAME_LEN];
  int16_t Average_Meas_N;
  int16_t Average_Below_RGBAvg;
  int16_t SetLinearSection;
  int16_t CrSetLumlowCr_lumlow;
  int16_t CrSetLumlowCr_cr;
  int16_t CrSetLumlowLumhigh_Lumlow;
  int16_t CrSetLumlowLumhigh_Lumhigh;
  int16_t ValidationLimit;
  int16_t LutDetailsLimit;
  int16_t Valid_r;
  int16_t Valid_g;
  int16_t Valid_b;
  PrimaryDetails ExternalPrimaries;
  PrimaryDetails LutPrimaries[MAX_LUT_DETAILS];
  BrevikCalXmlStatus sBrevikCalXmlStatus;
} MIVAR_PACKED BrevikCalXmlData;
static_assert(sizeof(BrevikCalXmlData) == 1141);
static_assert(offsetof(BrevikCalXmlData, TargetPrimaries) == 2);
static_assert(offsetof(BrevikCalXmlData, sLutDetails) == 76);
static_assert(offsetof(BrevikCalXmlData, ArchiveLutFlag) == 489);
static_assert(offsetof(BrevikCalXmlData, PresetNum) == 495);
static_assert(offsetof(BrevikCalXmlData, PresetName) == 497);
static_assert(offsetof(BrevikCalXmlData, Average_Meas_N) == 512);
static_assert(offsetof(BrevikCalXmlData, LutDetailsLimit) == 528);
static_assert(offsetof(BrevikCalXmlData, ExternalPrimaries) == 536);
static_assert(offsetof(BrevikCalXmlData, LutPrimaries) == 610);
static_assert(offsetof(BrevikCalXmlData, sBrevikCalXmlStatus) == 1128);

static_assert(offsetof(BrevikCalXmlData, ValidationLimit) == 526);
static_assert(offsetof(BrevikCalXmlData, Valid_r) == 530);

extern BrevikCalXmlData sBrevikCalXmlData;

// The validation patches of the last parse (only each Color is filled); they
// belong to the calibration job and live until the next parse replaces them.
extern std::vector<MeasureSet> ValidRGB;

// The validator's verdict: which job the file asks for.
typedef enum {
  IGNORE_BREVIKCAL_XML = -2,
  ERROR_VALIDATION = -1,
  DOWNLOAD_LUT = 0,
  UPLOAD_LUT = 1,
  CALIBRATE_USING_COLORIMETER = 2,
  CALIBRATE_USING_3RD_PARTY_MEASUREMENT = 3,
} BREVIK_CALIBRATION_TYPE;

// Bounds of the file's counts and fields.
constexpr int MAX_LUT_ENTRIES = 6;         // LutDetailsLimit 1..6
constexpr int MIN_VALIDATION_PATCHES = 2;  // ValidationLimit 2..10
constexpr int MAX_VALIDATION_PATCHES = 10;
constexpr int MAX_PRESET_NUM = 6;
constexpr int MAX_FOLDER_CHARS = LUT_FOLDER_LEN - 1;  // 39
constexpr int MAX_STORED_LUMINANCE = 255;             // the preset record's 8-bit Luminance

constexpr const char* BREVIKCAL_FILE_NAME = "brevikcal.xml";
constexpr const char* BREVIK_STICK_PREFIX = "/media/zadozovizad";
// Bounds of what is read from a stick or an upload folder (docs/files-on-sticks.md).
constexpr uint64_t BREVIKCAL_FILE_MAX_BYTES = 1u << 20;
constexpr uint64_t LUT_FILE_MAX_BYTES = 256u << 10;
constexpr uint64_t MATRIX_FILE_MAX_BYTES = 64u << 10;
// A LUT folder holds one pre-LUT, one post-LUT and one matrix file.
constexpr uint64_t LUT_FOLDER_MAX_BYTES = 2 * LUT_FILE_MAX_BYTES + MATRIX_FILE_MAX_BYTES;

// Reads the stick's "brevikcal.xml" into sBrevikCalXmlData. 0, or -1 when the
// file cannot be read or an element fails.
int ParseBrevikCalXML(void);
// The same from a given file (the stick path is only where the job finds it).
int ParseBrevikCalXMLFile(const char* Path);
// Checks the parsed record, fills its defaults in place and names the job.
BREVIK_CALIBRATION_TYPE ValidateBrevikCalXML(void);
// Copies a target (USER_CALIBRATION: the file's; BREVIK_LUT_UPLOAD: LUT entry
// Index) into sCalibrationParams.sColorSpacePresets. 0, or -1 for an Index
// outside the seven entries.
int ReadXmlValues(int Type, int Index);
// Resets the record: every byte 0xFF, then the found-flags 0, the names and
// the folders empty.
void IntializeBrevikcalXMLVariables(void);

// Element handlers (one per element kind). 0 or -1.
struct _xmlNode;
int ParseBrevikcalXmlTag(struct _xmlNode* Node);
int UpdateUploadLUTdetailsfromXML(struct _xmlNode* Node);
int ParseUploadLUTDetails(struct _xmlNode* Upload, int Index);
int UpdateDownloadLUTDetailsfromXML(struct _xmlNode* Node);
int UpdateLUTDetails(struct _xmlNode* Node, LutDetails* Entry);
int UpdateUploadPrimariesfromXML(struct _xmlNode* Node, PrimaryDetails* Primaries);
int UpdateColorPrimaryDetailsfromXML(struct _xmlNode* Node, PrimaryDetails* Primaries);
int UpdateGammaValuefromXML(struct _xmlNode* Node, float* Gamma);
int UpdateValidateFlagfromXML(struct _xmlNode* Node);
int UpdateArchiveLutFlagfromXML(struct _xmlNode* Node);
int UpdatePresetDetails(struct _xmlNode* Node);
int UpdateAverageMeasTagfromXML(struct _xmlNode* Node);
int ParseValidationPattern(struct _xmlNode* Node);
int UpdateValidationPatternfromXML(struct _xmlNode* Node, MeasureSet* Entry);
int UpdateContrastRatioCR(struct _xmlNode* Node);
int UpdateContrastRatioLumHigh(struct _xmlNode* Node);

// Validators. 0 or -1 unless said otherwise.
int ValidateUploadTag(void);
int ValidateDownloadTag(void);
int ValidateMeasurementDetails(int CalibType);  // CALIBRATE_USING_*
int ValidatePresetDetails(void);
int ValidatePresetName(int Index);  // LUT entry Index
int ValidateFolderName(int Index);  // also creates entry Index's working folder
int ValidateUploadMeasurements(int Index);
int ValidatePrimaryValues(PrimaryDetails* Primaries);  // u'v' to xy in place, then the range
int ValidatePrimaries(const PrimaryDetails* Primaries);
