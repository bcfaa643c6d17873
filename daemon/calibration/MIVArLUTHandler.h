// LUT codec, LUT packets, and the LUT and matrix text files.
//
// The scaler takes its pre-LUTs and post-LUTs (three channels of 1024 14-bit
// entries) as 8-byte delta groups plus one common "steep" window of finer
// resolution, and its calibration matrix in Q10. This module owns that form,
// the packets that carry it both ways, the text files of LUTs and matrices and
// the delivery of a downloaded set.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "MIVArCalibration.h"
#include "MIVArTypes.h"

static_assert(std::endian::native == std::endian::little,
              "LUT packet records are laid out little-endian as they travel");

enum { PRE_TYPE = 0, POST_TYPE = 1 };
constexpr int LUT_TYPES = 2;
constexpr int LUT_COLORS = 3;
constexpr int LUT_GROUP = 8;
constexpr int LUT_GROUPS = LUT_TABLE_SIZE / LUT_GROUP;  // 128
constexpr int STEEP_TABLE_SIZE = 128;
constexpr uint16_t STEEP_NO_WINDOW = 1024;

constexpr int ESTEEP_RANGE_OVERFLOW = -10003;
constexpr int ESTEEP_WINDOW_END = -10004;

typedef struct __SteepParams {
  uint16_t Final[LUT_COLORS];  // per colour the LUT value at entry End
  uint16_t Start;              // first entry of the window, multiple of 8; 1024 none
  uint16_t End;                // first entry after the window
  uint8_t Step;                // 2^Step sub-samples per entry
} SteepParams;

typedef struct __LutAndMatrix {
  uint16_t Matrix[3][3];
  uint16_t SteepLuts[LUT_TYPES][LUT_COLORS][STEEP_TABLE_SIZE];
  uint8_t MainLuts[LUT_TYPES][LUT_COLORS][LUT_TABLE_SIZE];
  int HasSteep[LUT_TYPES];
  SteepParams Params[LUT_TYPES];
} LutAndMatrix;

// ---- Packets (wire records, packed, little-endian) ----

constexpr int LUT_PACKET_DATA = 96;
constexpr int LUT_MAIN_PACKETS = 11;             // 10 x 96 + 64 bytes
constexpr int LUT_STEEP_PACKETS = 3;             // 48 + 48 + 32 words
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

// Sink of SendLuts' packets; defaults to SendCmdArgtoTesmar.
typedef int (*LutPacketSenderFn)(UINT8 CmdID, UINT8 ModuleID, void* Arg);
extern LutPacketSenderFn gLutPacketSender;

// ---- Codec ----

void EncodeMainLutSection(const uint16_t* S, uint8_t* D, int Size, int bSaturate);
void DecodeMainLutSection(const uint8_t* MainLut, uint16_t* RawLut, int SectionSize);
int GetSteepParams(uint16_t OrgLut[LUT_TABLE_SIZE], SteepParams* Params);
int GetCommonSteepParams(const SteepParams Params[LUT_COLORS], SteepParams* CommonParams);
int CompressLut(const uint16_t OrgLut[LUT_TABLE_SIZE], uint8_t MainLut[LUT_TABLE_SIZE],
                uint16_t SteepLut[STEEP_TABLE_SIZE], const SteepParams* pSteepParams, uint16_t* pFinal);
int CompressOstrelLut(uint16_t RawLut[LUT_COLORS][LUT_TABLE_SIZE], uint8_t MainLut[LUT_COLORS][LUT_TABLE_SIZE],
                      uint16_t SteepLut[LUT_COLORS][STEEP_TABLE_SIZE], SteepParams* pSteepParams,
                      int* bHasSteep);
int DecompressRawLut(const uint8_t MainLut[LUT_TABLE_SIZE], uint16_t RawLut[LUT_TABLE_SIZE],
                     const uint16_t* SteepLut, const SteepParams* pSteepParams);

// ---- Sending ----

int SendLuts(LutAndMatrix* Luts);

// ---- Receiving (scaler receiver thread) ----

extern uint8_t PreLutValue[LUT_COLORS][LUT_TABLE_SIZE];
extern uint8_t PostLutValue[LUT_COLORS][LUT_TABLE_SIZE];
extern uint16_t PreSteepLutValue[LUT_COLORS][STEEP_TABLE_SIZE];
extern uint16_t PostSteepLutValue[LUT_COLORS][STEEP_TABLE_SIZE];
extern SteepParams sParams[LUT_TYPES];
extern int16_t MatrixData[9];
extern int LUTSize;     // position in the current table of a scaler download (the host link keeps its own)
extern int gColorIndex; // current colour 0..2 of a scaler download
extern int TypeIndex;
// Set when a steep table of that LUT type arrived in the current download.
extern int SteepReceived[LUT_TYPES];

// Host-link tables.
extern uint16_t RawLutPre[LUT_COLORS][LUT_TABLE_SIZE];
extern uint16_t RawLutPost[LUT_COLORS][LUT_TABLE_SIZE];
extern int16_t RawMatrix[3][3];

// Clears the receive state before a download.
void ResetLutReceiveState(void);
// Applies the receive rules to one packet. 0 stored, 1 the matrix ended the
// transfer, -1 an empty packet.
int ReceiveLutPacket(const uint8_t* Packet, size_t Length);
// Expands the received set of LUT entry Index and delivers it to the requester.
int DecompressOstrelLut(int Index);
// Same with the requester given (REQUEST_SOURCE).
int DecompressOstrelLutFor(int Index, int Source);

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

int WriteLutFile(const char* File, const uint16_t* R, const uint16_t* G, const uint16_t* B,
                 const char* CsName, uint8_t Type);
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
