// The LUT codec: the scaler's 8-byte delta groups and steep window, and the
// sending of a set of LUTs and a matrix as packets.
#pragma once

#include <cstdint>

#include "MIVArLUTHandler.h"
#include "MIVArTypes.h"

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
                      uint16_t SteepLut[LUT_COLORS][STEEP_TABLE_SIZE], SteepParams* pSteepParams, int* bHasSteep);
int DecompressRawLut(const uint8_t MainLut[LUT_TABLE_SIZE], uint16_t RawLut[LUT_TABLE_SIZE], const uint16_t* SteepLut,
                     const SteepParams* pSteepParams);

// ---- Sending ----

int SendLuts(LutAndMatrix* Luts);
