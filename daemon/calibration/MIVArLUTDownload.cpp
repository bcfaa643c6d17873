// The LUT download job and its receive side. The job asks the scaler for a
// preset's details and then its tables; the scaler sends one packet at a time
// and waits for the acknowledge (1: the next one, 0: the same one again). The
// receiver thread stores each packet (LUTDownload) and counts it under the
// download lock; the job acknowledges every counted packet exactly once and
// never holds the lock while it talks to the scaler, so a packet arriving
// during an acknowledge is neither stalled nor lost. A packet the scaler sends
// again (a repeat, or a late one the job already asked for once more) is
// dropped without an acknowledge, so the tables are put together from each
// packet once.
#include "MIVArCalibrationState.h"
#include "MIVArColorSpaceDB.h"
#include "MIVArEngineState.h"
#include "MIVArLUTDownload.h"
#include "MIVArLUTReceive.h"

#include <chrono>
#include <cstring>
#include <mutex>

#include "MIVArBrevikCal.h"
#include "MIVArCalibration.h"
#include "MIVArDBHandler.h"
#include "MIVArDebug.h"
#include "MIVArEngineRecords.h"
#include "MIVArErrStatus.h"
#include "MIVArFlash.h"
#include "MIVArLUTJobs.h"
#include "MIVArRegisterModel.h"
#include "TesmarAppMsg.h"
#include "TesmarRxHandler.h"
#include "platform/clock.h"

namespace {

constexpr int kMainSections = 6;  // 2 kinds x 3 colours, then the steep sections
constexpr int kSections = 12;
constexpr size_t kPacketRoom = LUT_DOWNLOAD_PACKET_MAX - 1;  // the buffer after its sub-command byte

// What the receiver knows of the preset being downloaded; under
// gmLUTDownloadCondLock.
struct DownloadGate {
  bool open = false;    // a preset's packets are expected
  uint8_t openKey = 0;  // kind (and steep kind) of the section being received
  int lastNum = 0;      // PacketNum of its last packet
  bool done[kSections] = {};
  bool matrixDone = false;
  int toAck = 0;  // packets stored and not yet acknowledged
  LutDownloadCounters counters = {};
};
DownloadGate gGate;

int PacketNum(const uint8_t* p) {
  const uint8_t kind = p[0] & LUT_KIND_MASK;
  if (kind == LUT_KIND_STEEP) return p[offsetof(LUTSteepData, PacketNum)];
  return p[offsetof(LUTData, PacketNum)];
}

uint8_t SectionKey(uint8_t h) {
  const uint8_t kind = h & LUT_KIND_MASK;
  return kind == LUT_KIND_STEEP ? static_cast<uint8_t>(kind | (h & LUT_HDR_STEEP_POST)) : kind;
}

int SectionIndex(uint8_t h, int colour) {
  const uint8_t kind = h & LUT_KIND_MASK;
  if (kind == LUT_KIND_STEEP) return 6 + ((h & LUT_HDR_STEEP_POST) ? 3 : 0) + colour;
  return (kind == LUT_KIND_POST ? 3 : 0) + colour;
}

// Whether a packet is the next one of this preset, or one stored already.
bool IsNextPacket(const uint8_t* p) {
  const uint8_t h = p[0];
  if ((h & LUT_KIND_MASK) == LUT_KIND_MATRIX) return !gGate.matrixDone;
  if (LUTSize != 0) return SectionKey(h) == gGate.openKey && PacketNum(p) == ((gGate.lastNum + 1) & 0xFF);
  int colour = (h >> 4) & 0x03;
  if (colour == 3) colour = gColorIndex;
  return !gGate.done[SectionIndex(h, colour)];
}

// Opens the gate for a preset's packets with an empty receive state.
void OpenDownload() {
  std::lock_guard<std::mutex> lock(gmLUTDownloadCondLock);
  ResetLutReceiveState();
  gGate = DownloadGate{};
  gGate.open = true;
}

void CloseDownload() {
  std::lock_guard<std::mutex> lock(gmLUTDownloadCondLock);
  gGate.open = false;
  gGate.toAck = 0;
}

void SetCalibrationStatus(int state) {
  {
    std::lock_guard<std::mutex> lock(gmLUTDownloadCondLock);
    SetEngineCalibrationStatus(state);
  }
  CommitDatabase();
}

// The end message counts only after the six main tables and the matrix: an
// end without them would write tables of zeros.
bool HaveWholeSet() {
  for (int i = 0; i < kMainSections; ++i)
    if (!gGate.done[i]) {
      MIVAR_ERR("end of the download without main table %d %s\n", i, "ProcessLUTDownload");
      return false;
    }
  if (!gGate.matrixDone) MIVAR_ERR("end of the download without the matrix %s\n", "ProcessLUTDownload");
  return gGate.matrixDone;
}

// Asks for the preset's details until the scaler answers, within its bound.
int RequestPresetDetails(ColorSpacePresets* Preset) {
  for (int attempt = 1;; ++attempt) {
    ArmCalibrationAnswer(CALIB_SUB_PRESET_DETAILS);
    if (SendCmdArgtoTesmar(TESMAR_MSG_CALIBRATION, CALIB_SUB_PRESET_DETAILS, Preset) != 0) return FAILURE;
    if (GetResponsefromTesmar(CALIB_SUB_PRESET_DETAILS, CALIB_PRESET_DETAILS_WAIT_S) == 0) return 0;
    if (attempt >= LUT_DOWNLOAD_DETAILS_TRIES) {
      MIVAR_ERR("no details of preset %d %s\n", Preset->PresetNum, "ProcessLUTDownload");
      return FAILURE;
    }
    platform::SleepMs(LUT_JOB_STEP_PAUSE_MS);
  }
}

// The hand-shake of one preset's packets: every stored packet is acknowledged
// with 1, every quiet wait with 0, until the scaler reports the preset sent.
int ReceivePresetTables() {
  std::unique_lock<std::mutex> lock(gmLUTDownloadCondLock);
  int quiet = 0;
  int packets = 0;
  for (;;) {
    platform::WaitFor(CallbkConditionLUTDownload, lock, std::chrono::seconds(LUT_DOWNLOAD_PACKET_WAIT_S),
                      [] { return gGate.toAck > 0 || EngineCalibrationStatus() == DOWNLOAD_COMPLETED; });
    if (EngineCalibrationStatus() == DOWNLOAD_COMPLETED) return HaveWholeSet() ? 0 : FAILURE;
    UINT8 ack = 0;
    if (gGate.toAck > 0) {
      --gGate.toAck;
      ack = 1;
      quiet = 0;
      if (++packets > LUT_DOWNLOAD_MAX_PACKETS) {
        MIVAR_ERR("more than %d packets %s\n", LUT_DOWNLOAD_MAX_PACKETS, "ProcessLUTDownload");
        return FAILURE;
      }
      ++gGate.counters.acks;
    } else {
      if (++quiet >= LUT_DOWNLOAD_QUIET_WAITS) {
        MIVAR_ERR("no packet from the scaler %s\n", "ProcessLUTDownload");
        return FAILURE;
      }
      ++gGate.counters.nacks;
    }
    lock.unlock();
    const int sent = SendCmdArgtoTesmar(TESMAR_MSG_CALIBRATION, CALIB_SUB_PACKET_ACK, &ack);
    lock.lock();
    if (sent != 0) return FAILURE;
  }
}

}  // namespace

int ReadActivePreset(void) {
  char text[MIVAR_SETTING_TEXT_LEN] = {0};
  if (RetrieveMivarSettingsDB(ACTIVE_COLORSPACE, 0, text, sizeof text) != 0) return -1;
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  if (end == text || n < 0 || n > MAX_PRESET_NUM) return -1;
  return static_cast<int>(n);
}

uint8_t ColorHeader(int Colour) {
  switch (Colour) {
    case 0: MIVAR_PROG("color red "); return 0x00;
    case 1: MIVAR_PROG("color green "); return 0x10;
    case 2: MIVAR_PROG("color blue "); return 0x20;
    default: return 0x00;
  }
}

int LUTDownload(const UINT8* Buffer) {
  if (Buffer == nullptr) return 0;
  const uint8_t* packet = Buffer + 1;
  std::lock_guard<std::mutex> lock(gmLUTDownloadCondLock);
  if (!gGate.open) {
    ++gGate.counters.stray;
    MIVAR_ERR("LUT packet outside a download dropped %s\n", "LUTDownload");
    return 0;
  }
  if (!IsNextPacket(packet)) {
    ++gGate.counters.repeated;
    MIVAR_PROG("LUT packet %02x %d again, dropped \n", packet[0], PacketNum(packet));
    return 0;
  }
  const uint8_t h = packet[0];
  const int num = PacketNum(packet);
  ReceiveLutPacket(packet, kPacketRoom);
  if ((h & LUT_KIND_MASK) == LUT_KIND_MATRIX) {
    gGate.matrixDone = true;
  } else if (LUTSize == 0) {
    gGate.done[SectionIndex(h, gColorIndex)] = true;
  } else {
    gGate.openKey = SectionKey(h);
    gGate.lastNum = num;
  }
  ++gGate.counters.stored;
  ++gGate.toAck;
  return 0;
}

LutDownloadCounters GetLutDownloadCounters(void) {
  std::lock_guard<std::mutex> lock(gmLUTDownloadCondLock);
  return gGate.counters;
}

int StartLutJob(UINT8 StickQuestion) {
  if (sMivarState.Source == USB) {
    if (SendOSDForConfirmation(OSD_MODULE_CALIBRATION, StickQuestion, nullptr, LUT_JOB_OSD_WAIT_S) != 0) {
      MIVAR_PROG("response no ");
      return IGNORE;
    }
    return 0;
  }
  const int preset = ReadActivePreset();
  char name[MIVAR_PRESET_NAME_TEXT_LEN] = {0};
  if (preset < 0 || RetrieveColorspaceDetailsDB(ACTIVE_COLORSPACE, 0, name, sizeof name) != 0) {
    MIVAR_ERR("active preset not readable %s\n", "StartLutJob");
    return FAILURE;
  }
  sBrevikCalXmlData.LutDetailsLimit = 1;
  LutDetails& e = sBrevikCalXmlData.sLutDetails[0];
  std::memset(&e, 0, sizeof e);
  e.PresetNum = static_cast<int16_t>(preset);
  e.StoreIndex = 1;
  std::memcpy(e.PresetName, name, strnlen(name, PRESET_NAME_LEN));
  return 0;
}

int InitiateLUTDownloadProcess(void) {
  sCalibrationParams.UserResponse = USER_RESPONSE_CALIBRATING;
  return StartLutJob(CALIB_OSD_DOWNLOAD_START);
}

int ProcessLUTDownload(void) {
  if (GprobeShowTesmarOSD(OSD_MODULE_CALIBRATION, CALIB_OSD_DOWNLOAD_IN_PROGRESS, nullptr) != 0) return FAILURE;
  const int limit = sBrevikCalXmlData.LutDetailsLimit;
  int result = limit >= 1 && limit <= MAX_LUT_ENTRIES ? 0 : FAILURE;
  for (int i = 0; i < limit && result == 0; ++i) {
    SetCalibrationStatus(CALIB_DOWNLOAD_INPROGRESS);
    const LutDetails& e = sBrevikCalXmlData.sLutDetails[i];
    ColorSpacePresets& p = sCalibrationParams.sColorSpacePresets;
    p.PresetNum = static_cast<uint8_t>(e.PresetNum);
    p.StoreIndex = static_cast<uint8_t>(e.StoreIndex);
    result = RequestPresetDetails(&p);
    if (result != 0) break;
    platform::SleepMs(LUT_JOB_STEP_PAUSE_MS);
    OpenDownload();
    if (SendCmdArgtoTesmar(TESMAR_MSG_CALIBRATION, CALIB_SUB_DOWNLOAD_START, &p) != 0) {
      result = FAILURE;
    } else {
      result = ReceivePresetTables();
    }
    // No packet reaches the buffers from here on: they are the job's to expand.
    CloseDownload();
    if (result == 0 && DecompressOstrelLut(i) != 0) {
      MIVAR_ERR("tables of preset %d not written %s\n", e.PresetNum, "ProcessLUTDownload");
      result = FAILURE;
    }
    // Each file written was flushed by its writer (its own file system only).
    std::lock_guard<std::mutex> lock(gmLUTDownloadCondLock);
    ResetLutReceiveState();
  }
  SetCalibrationStatus(CALIB_READY);
  sCalibrationInfo.BrevikCalFound = 0;
  return result;
}
