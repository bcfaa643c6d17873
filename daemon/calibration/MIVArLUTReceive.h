// The receive state of a LUT download: the packets the scaler sends, taken on
// its receiver thread, and the host link's tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "MIVArLUTHandler.h"
#include "MIVArTypes.h"

// ---- Receiving (scaler receiver thread) ----

extern uint8_t PreLutValue[LUT_COLORS][LUT_TABLE_SIZE];
extern uint8_t PostLutValue[LUT_COLORS][LUT_TABLE_SIZE];
extern uint16_t PreSteepLutValue[LUT_COLORS][STEEP_TABLE_SIZE];
extern uint16_t PostSteepLutValue[LUT_COLORS][STEEP_TABLE_SIZE];
extern SteepParams sParams[LUT_TYPES];
extern int16_t MatrixData[9];
extern int LUTSize;      // position in the current table of a scaler download (the host link keeps its own)
extern int gColorIndex;  // current colour 0..2 of a scaler download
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
