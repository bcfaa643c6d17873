// The LUT records: the scaler's LUT and matrix form and the packets that
// carry it. The codec (MIVArLUTCodec.h), the receive state (MIVArLUTReceive.h)
// and the text files (MIVArLUTFiles.h) are declared beside their modules.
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

// The three modules that work on these records.
#include "MIVArLUTCodec.h"
#include "MIVArLUTFiles.h"
#include "MIVArLUTReceive.h"
