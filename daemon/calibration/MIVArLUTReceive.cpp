// Receive side of a LUT download: the scaler's LUT packets are put back into
// compressed tables, steep tables and the matrix on the scaler receiver thread;
// once the transfer has ended the download job expands them and hands the
// tables to the stick, the web folder or the USB device link.
#include "MIVArEngineState.h"
#include "MIVArLUTCodec.h"
#include "MIVArLUTFiles.h"
#include "MIVArLUTReceive.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "MIVArBrevikCal.h"
#include "MIVArCalibPeers.h"
#include "MIVArDebug.h"
#include "MIVArEngineRecords.h"
#include "MIVArErrStatus.h"
#include "MIVArLUTHandler.h"
#include "MIVArSafeFiles.h"
#include "daemon/include/MIVArCommon.h"
#include "platform/clock.h"
#include "platform/paths.h"

uint8_t PreLutValue[LUT_COLORS][LUT_TABLE_SIZE];
uint8_t PostLutValue[LUT_COLORS][LUT_TABLE_SIZE];
uint16_t PreSteepLutValue[LUT_COLORS][STEEP_TABLE_SIZE];
uint16_t PostSteepLutValue[LUT_COLORS][STEEP_TABLE_SIZE];
SteepParams sParams[LUT_TYPES];
int16_t MatrixData[9];
int LUTSize = 0;
int gColorIndex = 0;
int TypeIndex = 0;
int SteepReceived[LUT_TYPES];

uint16_t RawLutPre[LUT_COLORS][LUT_TABLE_SIZE];
uint16_t RawLutPost[LUT_COLORS][LUT_TABLE_SIZE];
int16_t RawMatrix[3][3];

namespace {

constexpr int kReceivePauseMs = 100;
// The web application can write the parent: the folder is walked from it.
constexpr const char* kWebDownloadParent = "/home/divudazorivEdo/tmpfs/Upload-Download";
constexpr const char* kWebDownloadFolder = "Download";
constexpr const char* kStickFolderPrefix = "/media/zadozovizad";

// Copies the packet into a zeroed record so a short packet reads as zeros.
template <class T>
T Take(const uint8_t* Packet, size_t Length) {
  uint8_t buf[sizeof(T)] = {};
  std::memcpy(buf, Packet, std::min(Length, sizeof(T)));
  T rec;
  std::memcpy(&rec, buf, sizeof(T));
  return rec;
}

void EndTable() {
  MIVAR_PROG("no more Data ");
  LUTSize = 0;
}

}  // namespace

void ResetLutReceiveState(void) {
  std::memset(PreLutValue, 0, sizeof(PreLutValue));
  std::memset(PostLutValue, 0, sizeof(PostLutValue));
  std::memset(PreSteepLutValue, 0, sizeof(PreSteepLutValue));
  std::memset(PostSteepLutValue, 0, sizeof(PostSteepLutValue));
  std::memset(sParams, 0, sizeof(sParams));
  std::memset(MatrixData, 0, sizeof(MatrixData));
  std::memset(SteepReceived, 0, sizeof(SteepReceived));
  LUTSize = 0;
  gColorIndex = 0;
  TypeIndex = 0;
}

int ReceiveLutPacket(const uint8_t* Packet, size_t Length) {
  if (Packet == nullptr || Length == 0) return FAILURE;
  const uint8_t h = Packet[0];
  if (LUTSize == 0) {
    const int colour = (h >> 4) & 0x03;
    if (colour != 3) gColorIndex = colour;
  }
  const uint8_t kind = h & LUT_KIND_MASK;
  int result = 0;
  bool complete = (h & LUT_HDR_MORE) == 0;
  if (kind == LUT_KIND_PRE || kind == LUT_KIND_POST) {
    MIVAR_PROG(kind == LUT_KIND_PRE ? "PRE_LUT " : "POST_LUT ");
    const LUTData pkt = Take<LUTData>(Packet, Length);
    uint8_t* table = kind == LUT_KIND_PRE ? PreLutValue[gColorIndex] : PostLutValue[gColorIndex];
    // Keep only what fits the packet's data and the table.
    const int pos = std::clamp(LUTSize, 0, LUT_TABLE_SIZE);
    const int n = std::min({static_cast<int>(pkt.PacketSize), LUT_PACKET_DATA, LUT_TABLE_SIZE - pos});
    std::memcpy(table + pos, pkt.Data, n);
    LUTSize += pkt.PacketSize;
    complete = complete || LUTSize >= pkt.TotalSize || LUTSize >= LUT_TABLE_SIZE;
  } else if (kind == LUT_KIND_STEEP) {
    MIVAR_PROG("STEEP ");
    const LUTSteepData pkt = Take<LUTSteepData>(Packet, Length);
    if (LUTSize == 0) {
      TypeIndex = (h & LUT_HDR_STEEP_POST) ? POST_TYPE : PRE_TYPE;
      SteepParams& sp = sParams[TypeIndex];
      sp.Start = static_cast<uint16_t>(pkt.SteepStart > 0 ? (pkt.SteepStart >> 4) + 1 : pkt.SteepStart);
      sp.End = static_cast<uint16_t>(pkt.SteepEnd > 0 ? (pkt.SteepEnd >> 4) + 1 : pkt.SteepEnd);
      sp.Step = h & LUT_HDR_STEP_MASK;
      SteepReceived[TypeIndex] = 1;
    }
    sParams[TypeIndex].Final[gColorIndex] = pkt.SteepFinal;
    uint16_t* table = TypeIndex == POST_TYPE ? PostSteepLutValue[gColorIndex] : PreSteepLutValue[gColorIndex];
    // The scaler's steep packets count bytes (PacketSize, TotalSize); the
    // position counts words. Only what fits the packet and the table is kept.
    const int pos = std::clamp(LUTSize, 0, STEEP_TABLE_SIZE);
    const int bytes = std::min({static_cast<int>(pkt.PacketSize), LUT_PACKET_DATA, 2 * (STEEP_TABLE_SIZE - pos)});
    for (int b = 0; b < bytes; ++b) {
      // Byte b of the data is the low (even) or high (odd) half of its word.
      uint16_t& word = table[pos + b / 2];
      word = (b % 2 == 0) ? static_cast<uint16_t>((word & 0xFF00) | pkt.Data[b])
                          : static_cast<uint16_t>((word & 0x00FF) | (pkt.Data[b] << 8));
    }
    LUTSize += pkt.PacketSize / 2;
    complete = complete || 2 * LUTSize >= pkt.TotalSize || LUTSize >= STEEP_TABLE_SIZE;
  } else {
    MIVAR_PROG("MATRIX ");
    const LUTMatrix pkt = Take<LUTMatrix>(Packet, Length);
    std::memcpy(MatrixData, pkt.Data, sizeof(MatrixData));
    complete = true;
    result = 1;
  }
  platform::SleepMs(kReceivePauseMs);
  if (complete) EndTable();
  return result;
}

namespace {

// The entry's three files in the folder root/folderName, walked from root
// without following a link; the folder is emptied first.
int WriteEntryFiles(const std::string& root, const std::string& folderName, int Index,
                    uint16_t Pre[LUT_COLORS][LUT_TABLE_SIZE], uint16_t Post[LUT_COLORS][LUT_TABLE_SIZE]) {
  UniqueFd folder(OpenFolderBelow(root, folderName, true));
  if (!folder.ok()) {
    MIVAR_ERR("LUT download folder cannot be made: %s/%s\n", root.c_str(), folderName.c_str());
    return FAILURE;
  }
  EmptyFolderAt(folder.get());
  const LutDetails& d = sBrevikCalXmlData.sLutDetails[Index];
  const std::string name(d.PresetName, strnlen(d.PresetName, PRESET_NAME_LEN));
  if (WriteMatrixFileAt(folder.get(), LutFileName(name, d.PresetNum, LUT_FILE_MATRIX), MatrixData, name.c_str()) != 0 ||
      WriteLutFileAt(folder.get(), LutFileName(name, d.PresetNum, LUT_FILE_PRE), Pre[0], Pre[1], Pre[2], name.c_str(),
                     LUT_FILE_PRE) != 0 ||
      WriteLutFileAt(folder.get(), LutFileName(name, d.PresetNum, LUT_FILE_POST), Post[0], Post[1], Post[2],
                     name.c_str(), LUT_FILE_POST) != 0) {
    MIVAR_ERR("LUT download file cannot be written: %s/%s\n", root.c_str(), folderName.c_str());
    return FAILURE;
  }
  ::syncfs(folder.get());
  return 0;
}

}  // namespace

int DecompressOstrelLut(int Index) { return DecompressOstrelLutFor(Index, static_cast<int>(sMivarState.Source)); }

int DecompressOstrelLutFor(int Index, int Source) {
  if (Index < 0 || Index >= MAX_LUT_DETAILS) return FAILURE;
  static uint16_t pre[LUT_COLORS][LUT_TABLE_SIZE];
  static uint16_t post[LUT_COLORS][LUT_TABLE_SIZE];
  int status = 0;
  for (int c = 0; c < LUT_COLORS; ++c) {
    // A table sent without steep packets is expanded from its main table alone;
    // one sent with them (pre-LUT too) uses its window.
    if (SteepReceived[PRE_TYPE])
      status = DecompressRawLut(PreLutValue[c], pre[c], PreSteepLutValue[c], &sParams[PRE_TYPE]);
    else status = DecompressRawLut(PreLutValue[c], pre[c], nullptr, nullptr);
    if (status != 0) return status;
  }
  for (int c = 0; c < LUT_COLORS; ++c) {
    if (SteepReceived[POST_TYPE])
      status = DecompressRawLut(PostLutValue[c], post[c], PostSteepLutValue[c], &sParams[POST_TYPE]);
    else status = DecompressRawLut(PostLutValue[c], post[c], nullptr, nullptr);
    if (status != 0) return status;
  }
  const LutDetails& d = sBrevikCalXmlData.sLutDetails[Index];
  if (Source == USB) {
    const int bus = gStickBusNumber();
    if (bus < 0) return FAILURE;
    char serial[64] = {};
    if (gReadMonitorSerialNumber(serial, sizeof(serial)) != 0) return FAILURE;
    const std::string folderName = SafePathComponent(std::string(d.Folder, strnlen(d.Folder, LUT_FOLDER_LEN)) +
                                                     std::string(serial, strnlen(serial, sizeof(serial))));
    if (folderName.empty()) return FAILURE;
    const std::string stick = platform::RootedPath(std::string(kStickFolderPrefix) + std::to_string(bus));
    if (WriteEntryFiles(stick, folderName, Index, pre, post) != 0) return FAILURE;
    gSyncUSB();
    return 0;
  }
  if (Source == USB_HOST) {
    std::memcpy(RawLutPre, pre, sizeof(RawLutPre));
    std::memcpy(RawLutPost, post, sizeof(RawLutPost));
    std::memcpy(RawMatrix, MatrixData, sizeof(RawMatrix));
    return 0;
  }
  if (Source == WEB) {
    if (WriteEntryFiles(platform::RootedPath(kWebDownloadParent), kWebDownloadFolder, Index, pre, post) != 0)
      return FAILURE;
    const std::string name = SafePathComponent(std::string(d.PresetName, strnlen(d.PresetName, PRESET_NAME_LEN)));
    gCompressDownloadedFile(name.c_str());
    return 0;
  }
  return status;
}
