// The LUT and matrix text files: names, writing, reading and the working
// folders' files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "MIVArLUTHandler.h"
#include "MIVArTypes.h"

// ---- Files ----

enum { LUT_FILE_PRE = 0, LUT_FILE_POST = 64, LUT_FILE_MATRIX = 192 };
constexpr int MATRIX_FILE_MIN = -8192;
constexpr int MATRIX_FILE_MAX = 8191;

// Flags of ReadSignedValue.
constexpr int FLAG_VALUE = 1;
constexpr int FLAG_EOL = 2;
constexpr int FLAG_COMMENT = 4;
constexpr int32_t READ_SIGNED_ERROR = INT32_MIN;

// Keeps only letters, digits, blank, '_', '-', '.', '+', '(' and ')'; "" when the
// result is empty, "." or "..". Every name that becomes part of a path goes
// through here.
std::string SafePathComponent(std::string_view Name);
// "<name>-<num>-PreLUT.txt" / "PostLUT.txt" / "3x3.txt"; "" for an unsafe name.
std::string LutFileName(std::string_view PresetName, int PresetNum, int Type);

int WriteLutFile(const char* File, const uint16_t* R, const uint16_t* G, const uint16_t* B, const char* CsName,
                 uint8_t Type);
// The file Name of the folder descriptor Folder, written as by WriteFileAt
// (temporary name, never through a link). 0 or FAILURE.
int WriteLutFileAt(int Folder, const std::string& Name, const uint16_t* R, const uint16_t* G, const uint16_t* B,
                   const char* CsName, uint8_t Type);
int WriteMatrixFileAt(int Folder, const std::string& Name, const int16_t* Matrix, const char* PresetName);
int ReadLutsFromFile(const char* FileName, uint16_t RawLut[LUT_COLORS][LUT_TABLE_SIZE]);
int ReadLutFileHeader(FILE* file, int* Tables);
int ReadSingleLut(FILE* file, uint16_t* Table, int* Count);
int WriteMatrixFile(const char* File, const int16_t* Matrix, const char* PresetName);
int ReadMatrix(const char* FileName, int16_t* InMatrix, int16_t* pCount);
int ReadSignedValue(FILE* file, int Min, int Max, int32_t* Value);
int OpenUploadFile(int Type, std::string* PathName, int Index);
int OpenDownloadFile(int Type, std::string* path, int Index);
int OpenArchiveFile(int Type, std::string* path);
int ArchiveLutDetails(uint16_t PreLut[LUT_COLORS][LUT_TABLE_SIZE], uint16_t PostLut[LUT_COLORS][LUT_TABLE_SIZE],
                      const int16_t* LutMatrix);

// ---- Names of LUT files and the checks of their reading ----

constexpr size_t MIVAR_COLORSPACE_NAME_LEN = 32;  // 31 characters and a terminator

// 0 for a LUT file read status of 0, IGNORE otherwise, after showing OSD (2, 29)
// for a failed or malformed file and OSD (2, 28) for an early end.
int CheckFileReadStatus(int status);
// The part of a file name before its last '-' (at most 31 characters) into
// colorSpace (MIVAR_COLORSPACE_NAME_LEN bytes).
void ValidateColorspaceName(const char* fileName, char* colorSpace);
// 0 and the middle field of "colour-preset-kind" as a decimal number; -1 when
// the name has not exactly two '-' or the middle field is no number.
int GetPresetNumber(const char* fileName, int* number);
// 0 when the folder (a fixed path) holds one post-LUT, one pre-LUT and one 3x3
// file of one colour space; *preset is their common preset number or -1 when
// they differ. -1 otherwise.
int CheckLutFolder(const char* folder, int* preset);
