// The LUT records: the scaler's LUT and matrix form. The packets that carry it
// travel over the link, whose sender lays them out too: they are calibration
// records (MIVArCalibrationRecords.h). The codec (MIVArLUTCodec.h), the receive
// state (MIVArLUTReceive.h) and the text files (MIVArLUTFiles.h) are declared
// beside their modules.
//
// The scaler takes its pre-LUTs and post-LUTs (three channels of 1024 14-bit
// entries) as 8-byte delta groups plus one common "steep" window of finer
// resolution, and its calibration matrix in Q10. This module owns that form,
// the packets that carry it both ways, the text files of LUTs and matrices and
// the delivery of a downloaded set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "MIVArCalibration.h"
#include "MIVArCalibrationRecords.h"
#include "MIVArTypes.h"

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
