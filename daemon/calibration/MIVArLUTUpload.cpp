// The LUT upload job: per preset a pre-LUT, a post-LUT and a matrix from the
// stick's BrevikCal entries, the web application's upload folder or the USB
// device link, compressed and sent to the scaler with the preset's record; the
// scaler's report of the preset then updates the colour-space table.
#include "MIVArCalibrationState.h"
#include "MIVArColorSpaceDB.h"
#include "MIVArLUTCodec.h"
#include "MIVArLUTReceive.h"
#include "MIVArLUTUpload.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "MIVArBrevikCal.h"
#include "MIVArCalibration.h"
#include "MIVArColorMath.h"
#include "MIVArDBHandler.h"
#include "MIVArDebug.h"
#include "MIVArEngineRecords.h"
#include "MIVArErrStatus.h"
#include "MIVArFlash.h"
#include "MIVArLUTFiles.h"
#include "MIVArLUTJobs.h"
#include "MIVArRegisterModel.h"
#include "MIVArSafeFiles.h"
#include "MIVArWorkFolders.h"
#include "TesmarAppMsg.h"
#include "daemon/base/MIVArMsgQueueHandler.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace {

bool FromStick() { return sMivarState.Source == USB; }

// Moves the web application's uploaded text files into entry 0's working
// folder, where the upload reads them. The folder is the web application's:
// only regular files are moved, the working folder is not taken through a
// link and nothing in it but a file is replaced.
void MoveWebUploadFiles() {
  const std::string folder = platform::RootedPath(MIVAR_UPLOAD_DIR);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // The upload folder is held as a descriptor, and each later step (opening "0", listing,
  // checking, renaming) goes through it, so they all act on the same folder even if its path
  // changes meanwhile.
  UniqueFd upload(OpenRootFolder(folder));
  UniqueFd work(upload.ok() ? OpenFolderAt(upload.get(), "0", true) : -1);
  if (!work.ok()) {
    MIVAR_ERR("upload folder %s0 not created %s\n", folder.c_str(), "GetRawLutAndProcessLutUpload");
    return;
  }
  // closedir closes the descriptor its stream was built on, so the listing gets one of its own;
  // upload has to stay open for fstatat and renameat.
  const int listed = ::openat(upload.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listed >= 0 ? fdopendir(listed) : nullptr;
  if (dir == nullptr) {
    // When fdopendir fails it does not take the descriptor over, so it is closed here.
    if (listed >= 0) ::close(listed);
    return;
  }
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    // The ending is matched case-sensitively and needs a name in front of it: "a.txt" passes,
    // while ".txt" alone and "a.TXT" are left where they are.
    if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".txt") != 0) continue;
    struct stat st;
    if (fstatat(upload.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    // The rename runs only when the check of the target gave 0. A file that fails either step is
    // logged and the loop goes on with the next one.
    if (CheckReplaceableAt(work.get(), name) != 0 ||
        renameat(upload.get(), name.c_str(), work.get(), name.c_str()) != 0)
      MIVAR_ERR("%s not moved %s\n", name.c_str(), "GetRawLutAndProcessLutUpload");
  }
  closedir(dir);
}

// The calibration reply a web job gets after a file failure.
void ReplyFileFailure() {
  MivarMessage m = MivarBusyReply();
  m.Data.Cmd = PROCESS_CALIBRATION;
  SendStatusMessagetoSource(m);
}

// Rounds to the nearest thousandth, halves away from zero: 0.3127 becomes 313. The result must fit
// 16 bits, so v has to stay within about -32.7 to 32.7.
int16_t Thousandths(double v) { return static_cast<int16_t>(std::lround(v * 1000.0)); }

// Takes coordinates in thousandths (x 313 means 0.313), converts them as fractions and returns
// thousandths again.
UV ToUV(XY xy) {
  uvChromaticity uv = {0.0, 0.0};
  ConvertXYtoUV(xy.x / 1000.0, xy.y / 1000.0, &uv);
  return UV{Thousandths(uv.u), Thousandths(uv.v)};
}

}  // namespace

int InitiateLUTUploadProcess(void) { return StartLutJob(CALIB_OSD_UPLOAD_START); }

void UpdateColorSpacePresetDetails(int Index) {
  ColorSpacePresets& p = sCalibrationParams.sColorSpacePresets;
  // The working preset is shared by all entries of a job; clearing it keeps fields of the previous
  // entry out of this one.
  std::memset(&p, 0, sizeof p);
  if (FromStick()) {
    ReadXmlValues(BREVIK_LUT_UPLOAD, Index);
    return;
  }
  const int preset = sBrevikCalXmlData.sLutDetails[Index].PresetNum;
  RetrieveColorSpacePreset(preset, &p);
  // Set after the table row was fetched, so the number and slot 1 replace whatever the row held
  // for them.
  p.PresetNum = static_cast<uint8_t>(preset);
  p.StoreIndex = 1;
}

// RawLut is one flat block seen as rows of LUT_TABLE_SIZE: the pre-LUT's colours first, the
// post-LUT's from row LUT_COLORS on. A failure can leave the tables partly filled, but Matrix is
// written only once all three files were read.
int UpdateRawLutFromFile(uint16_t* RawLut, uint16_t* Matrix, int Index) {
  auto* tables = reinterpret_cast<uint16_t(*)[LUT_TABLE_SIZE]>(RawLut);
  std::string path;
  if (OpenUploadFile(LUT_FILE_PRE, &path, Index) != 0) return FAILURE;
  int status = ReadLutsFromFile(path.c_str(), tables);
  if (status != 0) return status;
  if (OpenUploadFile(LUT_FILE_POST, &path, Index) != 0) return FAILURE;
  status = ReadLutsFromFile(path.c_str(), tables + LUT_COLORS);
  if (status != 0) return status;
  if (OpenUploadFile(LUT_FILE_MATRIX, &path, Index) != 0) return FAILURE;
  int16_t matrix[9] = {0};
  int16_t count = 0;
  status = ReadMatrix(path.c_str(), matrix, &count);
  if (status != 0) return status;
  // Copies the bits unchanged, so a negative coefficient survives the unsigned type: -1 travels as
  // 0xFFFF.
  std::memcpy(Matrix, matrix, sizeof matrix);
  return 0;
}

int UpdateRawLutFromUsbHost(uint16_t* RawLut, uint16_t* Matrix) {
  std::memcpy(RawLut, RawLutPre, sizeof RawLutPre);
  // Same layout as the file path gives: the post tables start LUT_COLORS * LUT_TABLE_SIZE values
  // in. The matrix follows row by row, so RawMatrix[1][2] lands in Matrix[5].
  std::memcpy(RawLut + LUT_COLORS * LUT_TABLE_SIZE, RawLutPost, sizeof RawLutPost);
  std::memcpy(Matrix, RawMatrix, sizeof RawMatrix);
  return 0;
}

int ProcessLUTUpload(uint16_t* RawLut, uint16_t* Matrix) {
  ColorSpacePresets& p = sCalibrationParams.sColorSpacePresets;
  SendPresetDetails details;
  std::memset(&details, 0, sizeof details);
  details.PresetNum = p.PresetNum;
  details.StoreIndex = p.StoreIndex;
  std::memcpy(details.PresetName, p.PresetName, PRESET_NAME_LEN);
  // A name may fill all PRESET_NAME_LEN bytes without a terminator, so the logged copy is cut by
  // length.
  const std::string name(p.PresetName, strnlen(p.PresetName, PRESET_NAME_LEN));
  MIVAR_PROG("value of %d %d %s\n", details.PresetNum, details.StoreIndex, name.c_str());

  // Static and cleared per call: steep tables and HasSteep flags of the preset before must not go
  // out with this one. The buffer is shared, so calls must not overlap.
  static LutAndMatrix luts;
  std::memset(&luts, 0, sizeof luts);
  auto* tables = reinterpret_cast<uint16_t(*)[LUT_TABLE_SIZE]>(RawLut);
  for (int type = PRE_TYPE; type <= POST_TYPE; ++type) {
    // Both types are compressed before the status changes or anything is sent, so a codec error
    // returns with the scaler untouched.
    const int status = CompressOstrelLut(tables + type * LUT_COLORS, luts.MainLuts[type], luts.SteepLuts[type],
                                         &luts.Params[type], &luts.HasSteep[type]);
    if (status != 0) return status;
  }
  std::memcpy(luts.Matrix, Matrix, sizeof luts.Matrix);

  SetEngineCalibrationStatus(CALIB_UPLOAD_INPROGRESS);
  CommitDatabase();
  if (GprobeShowTesmarOSD(OSD_MODULE_CALIBRATION, CALIB_OSD_UPLOAD_IN_PROGRESS, nullptr) != 0) return FAILURE;
  if (SendCmdArgtoTesmar(TESMAR_MSG_CALIBRATION, CALIB_SUB_UPLOAD_PRESET, &details) != 0) return FAILURE;
  if (SendLuts(&luts) != 0) return FAILURE;

  // Derived in the shared working preset itself, because the whole record is sent just below.
  p.RedUV = ToUV(p.RedXY);
  p.GreenUV = ToUV(p.GreenXY);
  p.BlueUV = ToUV(p.BlueXY);
  p.WhitePointUV = ToUV(p.WhitePointXY);
  p.WhitePointType = CUSTOM_WP;
  if (SendCmdArgtoTesmar(TESMAR_MSG_CALIBRATION, CALIB_SUB_STORE_PRESET, &p) != 0) return FAILURE;
  platform::SleepMs(LUT_UPLOAD_STORE_PAUSE_MS);

  // The scaler's report of the preset brings the colour-space table up to date.
  UINT8 preset = p.PresetNum;
  // Armed before the request goes out, so that a quick report is not missed.
  ArmConfirmationFrom(TESMAR_MSG_GROUP_REQUEST, TESMAR_MSG_GROUP_REQUEST, COLORSPACE_GROUP_REPORT);
  int wait = FAILURE;
  if (SendCmdArgtoTesmar(TESMAR_MSG_GROUP_REQUEST, COLORSPACE_GROUP_REPORT, &preset) == 0)
    wait = WaitForConfirmation(TESMAR_MSG_GROUP_REQUEST, LUT_UPLOAD_REPORT_WAIT_S);
  // Sent whether or not the report was requested or confirmed; the outcome is kept in wait and
  // returned afterwards.
  if (SendCmdArgtoTesmar(TESMAR_MSG_CALIBRATION, CALIB_SUB_UPLOAD_END, &preset) != 0) return FAILURE;
  platform::SleepMs(LUT_JOB_STEP_PAUSE_MS);
  return wait;
}

int GetRawLutAndProcessLutUpload(void) {
  const int limit = sBrevikCalXmlData.LutDetailsLimit;
  // The limit also bounds the index into sLutDetails, so a count outside 1 to MAX_LUT_ENTRIES is
  // refused before the loop.
  if (limit < 1 || limit > MAX_LUT_ENTRIES) {
    MIVAR_ERR("nothing to upload %s\n", "GetRawLutAndProcessLutUpload");
    return FAILURE;
  }
  static uint16_t raw[RAW_LUT_TABLES][LUT_TABLE_SIZE];
  static uint16_t matrix[9];
  for (int i = 0; i < limit; ++i) {
    UpdateColorSpacePresetDetails(i);
    std::memset(raw, 0, sizeof raw);
    std::memset(matrix, 0, sizeof matrix);
    if (sMivarState.Source == USB_HOST) {
      UpdateRawLutFromUsbHost(raw[0], matrix);
    } else {
      // The files must be in folder "0" before the read below looks for them.
      if (sMivarState.Source == WEB) MoveWebUploadFiles();
      const int status = UpdateRawLutFromFile(raw[0], matrix, i);
      if (status != 0) {
        MIVAR_ERR("LUT files of entry %d not read (%d) %s\n", i, status, "GetRawLutAndProcessLutUpload");
        // Maps the reader's status to the job's result, which ends the whole job; later entries
        // are not tried.
        const int result = CheckFileReadStatus(status);
        if (sMivarState.Source == WEB) ReplyFileFailure();
        return result;
      }
    }
    const int result = ProcessLUTUpload(raw[0], matrix);
    // Presets sent in earlier rounds stay on the scaler; nothing is rolled back.
    if (result != 0) return result;
  }
  return 0;
}
