// The parsed BrevikCal record. Its byte layout is fixed because the PC tool can
// send it whole over the USB device link. After a reset every field reads -1
// (all bytes 0xFF) except the found-flags (0) and the names and folders (empty).
#pragma once

#include <cstddef>
#include <cstdint>

#include "MIVArCalibration.h"
#include "MIVArTypes.h"

// The doubles come first, four pairs of 16 bytes, which puts Luminance at 64. The packing leaves
// no gaps, so a new or resized member shifts whatever follows it in the record.
typedef struct __BREVIKCALIBPRIMARIESDETAILS {
  xyChromaticity Red;
  xyChromaticity Green;
  xyChromaticity Blue;
  xyChromaticity WhitePoint;
  int16_t Luminance;
  int16_t UseUV;
  // With all bytes 0xFF a float is a NaN, not -1, and compares unequal to everything; an unset
  // value cannot be found with == -1. The same holds for the double coordinates above.
  float Gamma;
  int16_t External;
} MIVAR_PACKED PrimaryDetails;
static_assert(sizeof(PrimaryDetails) == 74);
static_assert(offsetof(PrimaryDetails, Luminance) == 64);
static_assert(offsetof(PrimaryDetails, Gamma) == 68);
static_assert(offsetof(PrimaryDetails, External) == 72);

constexpr size_t LUT_FOLDER_LEN = 40;
// Sizes two arrays of the record: one more entry adds 59 + 74 = 133 bytes and moves the fields
// behind them, breaking the layout the PC tool sends.
constexpr int MAX_LUT_DETAILS = 7;

// At 59 bytes an entry, every second array element starts at an odd address, so reach the int16_t
// members through the struct, not through a plain int16_t pointer.
typedef struct __CALIBLUTDETAILS {
  int16_t PresetNum;
  int16_t StoreIndex;
  char PresetName[PRESET_NAME_LEN];
  char Folder[LUT_FOLDER_LEN];
} MIVAR_PACKED LutDetails;
static_assert(sizeof(LutDetails) == 59);
static_assert(offsetof(LutDetails, Folder) == 19);

// Filling the whole record with 0xFF would leave these at 255, which tests as true; they need
// clearing to 0 afterwards.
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
  // Seven entries of 74 bytes from 610 end at 1128, where the found-flags begin.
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

// Fields keep earlier values until overwritten, so reset before parsing another file.
extern BrevikCalXmlData sBrevikCalXmlData;
