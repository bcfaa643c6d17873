// The colour-space presets' table of the settings database.
#pragma once

#include "MIVArCalibrationRecords.h"
#include "MIVArDBHandler.h"

// Creates colorspacedetails. 0, or SQLite's code.
int CreateColorSpaceParamDB(void);

// Group 12; never answers a requester. Updates the preset's row, inserting
// it at its fixed position when missing: 0, 5 when kept pending, -1 failed.
int UpdateColorSpaceDB(const ColorSpaceDB* psColorSpaceDB);

// The presets (0 to 6) without a row in the preset table, in order.
std::vector<int> MivarPresetsWithoutRows(void);

// Whole rows: 0, 5 when kept pending (busy), -1 failed.
int InsertColorSpaceDetails(ColorSpaceDB sColorSpaceDB);

int UpdateColorSpaceDetails(ColorSpaceDB sColorSpaceDB);

// The last step code (101 done), -1 when the database cannot be opened.
int UpdateLuminanceColorspaceDB(int LuminanceValue, int PresetNumber);

int RetrieveLuminanceColorspaceDB(int* LuminanceValue, int PresetNumber);

int RetrieveColorspaceName(int PresetNumber, char* RegisterValue, size_t size = MIVAR_PRESET_NAME_TEXT_LEN);

// Register (RegisterId, GroupId) read as a preset number; that preset's name.
int RetrieveColorspaceDetailsDB(int RegisterId, int GroupId, char* RegisterValue,
                                size_t size = MIVAR_PRESET_NAME_TEXT_LEN);

// Register ids 2 to 17: the matching coordinate of the active preset, as
// SQLite renders it.
int RetrievePrimariesfromColorspaceDB(int RegisterId, char* RegisterValue, size_t size = MIVAR_SETTING_TEXT_LEN);

// Loads a preset row into the caller's record (the calibration job hands it
// sCalibrationParams.sColorSpacePresets): the row's columns by name,
// WhitePointType and the other members left as they are. 0, also when there is
// no such row (record unchanged); -1 when it cannot be read or Preset is null.
int RetrieveColorSpacePreset(int PresetNumber, ColorSpacePresets* Preset);
