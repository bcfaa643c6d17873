// The finish of a firmware update on the engine thread: write the management
// processor's bank when asked to, record the versions and tell the scaler and
// the user, or stop what would disturb the scaler's flashing and hand its
// image to the flashing program through the FIFO.
#include "MIVArEngineState.h"
#include "MIVArFirmwareFinish.h"
#include "MIVArRegisterModel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "MIVArDBHandler.h"
#include "MIVArDebug.h"
#include "MIVArEngine.h"
#include "MIVArErrStatus.h"
#include "MIVArFlash.h"
#include "MIVArFirmwareJob.h"
#include "MIVArFlashUpdate.h"
#include "MIVArSafeFiles.h"
#include "MIVArUSBDetect.h"
#include "MIVArWebDatabase.h"
#include "MIVArWorkFolders.h"
#include "TesmarAppMsg.h"
#include "platform/clock.h"
#include "platform/command.h"
#include "platform/paths.h"

namespace {

// The FIFO keeps its data only while a descriptor is open: the daemon keeps
// its own open until it ends, so the record waits for the flasher.
int gFifoFd = -1;

// A failed finish (a bank write, a refused FIFO) leaves the engine idle and
// the update marked failed.
void FailFinish() {
  ClearState();
  StopLEDBlink();
  if (GprobeShowTesmarOSD(OSD_MODULE_FIRMWARE, FWU_OSD_FAILED, nullptr) != 0)
    MIVAR_ERR("Failed to send OSD Message FW7 : %s \n", "UpdateOstrelFW");
  SetEngineFirmwareUpgradeStatus(FWU_READY);
  UpdateStatusDB(FWU_STATUS, FWU_ERROR);
  CommitDatabase();
  // Nothing reads the package any more.
  ClearFirmwareFolders();
}

// Writes the inactive bank and records that the finish is under way. true when
// the bank was written.
bool WriteMivarBank() {
  int rc = UpdateMIVAr(sMivarState.PathName);
  SetEngineFirmwareUpgradeStatus(FWU_INPROGRESS);
  UpdateStatusDB(FWU_STATUS, FWU_INPROGRESS);
  CommitDatabase();
  if (rc != SUCCESS) MIVAR_ERR("%s: bank write failed, error byte %d\n", "UpdateOstrelFW", gFlashErrorByte);
  return rc == SUCCESS;
}

// The FIFO is made sure of before anything is stopped: a refused one ends the
// update as failed, with the services still running and nothing flashed.
void HandOverToFlasher() {
  CreateReleasDateAndPackageVersion(sOstrelVersion.Package);
  if (OpenFlasherFifo() != 0) {
    FailFinish();
    return;
  }
  ResetThreads();
  if (UpdateTesmar() != 0) FailFinish();
}

}  // namespace

// ---- The finish ----

char ConvertVersionString(int n) { return static_cast<char>('0' + n); }

int ShowInProgressOsd(int type) {
  UINT8 id;
  if (type == FW_MIVAR_ONLY) id = FWU_OSD_WRITING_MIVAR;
  else if (type == FW_TESMAR_ONLY || type == FW_BOTH_MIVAR_AND_TESMAR) id = FWU_OSD_WRITING_TESMAR;
  else return 0;
  if (GprobeShowTesmarOSD(OSD_MODULE_FIRMWARE, id, nullptr) != 0) {
    MIVAR_PROG("Failed to send OSD Message FW2 : %s \n", __func__);
    return FAILURE;
  }
  return SUCCESS;
}

void CreateReleasDateAndPackageVersion(FWVersion packageVersion) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.*s%d%c%c", static_cast<int>(strnlen(packageVersion.build, 4)),
                packageVersion.build, static_cast<int>(sMivarEngineDB.HardwareVersion),
                ConvertVersionString(packageVersion.major), ConvertVersionString(packageVersion.minor));
  std::memset(&sFWVersionDate, 0, sizeof(sFWVersionDate));
  std::memcpy(sFWVersionDate.Version, text, strnlen(text, sizeof(sFWVersionDate.Version)));
  std::snprintf(text, sizeof(text), "%d/%s%d/%s%d", static_cast<int>(sReleaseDate.Year),
                sReleaseDate.Month < 10 ? "0" : "", static_cast<int>(sReleaseDate.Month),
                sReleaseDate.Date < 10 ? "0" : "", static_cast<int>(sReleaseDate.Date));
  std::memcpy(sFWVersionDate.Date, text, strnlen(text, sizeof(sFWVersionDate.Date)));
}

int SendPackageVersionToTesmar(void) {
  int rc = GprobeShowTesmarOSD(OSD_MODULE_FIRMWARE, FWU_OSD_VERSION_TEXT, sFWVersionDate.Version);
  platform::SleepS(1);
  if (GprobeShowTesmarOSD(OSD_MODULE_FIRMWARE, FWU_OSD_RELEASE_DATE, sFWVersionDate.Date) != 0) rc = FAILURE;
  platform::SleepS(1);
  return rc;
}

void ResetThreads(void) {
  CancelUSBDetectThread();
  static const char* const kCommands[] = {
      "/etc/init.d/sfcb stop ",
      "killall openwsmand",
      "rmmod /home/divudazorivEdo/usb_ko/ohci-hcd",
      "rmmod /home/divudazorivEdo/usb_ko/ehci-hcd",
      "rmmod /home/divudazorivEdo/usb_ko/usb-storage",
      "rmmod /home/divudazorivEdo/usb_ko/usbcore",
      "rmmod /home/divudazorivEdo/usb_ko/ftdi_sio",
      "rmmod /home/divudazorivEdo/usb_ko/usbserial",
  };
  for (const char* c : kCommands) platform::RunFixedCommand(c);
}

int OpenFlasherFifo(void) {
  const std::string fifo = platform::RootedPath(MIVAR_FLASHER_FIFO);
  // The FIFO's folder is everybody's (/tmp): every step is taken on the name
  // from the folder's descriptor, never following what lies at it.
  const size_t slash = fifo.rfind('/');
  const std::string name = fifo.substr(slash + 1);
  UniqueFd folder(OpenRootFolder(slash == 0 ? "/" : fifo.substr(0, slash)));
  if (!folder.ok()) {
    MIVAR_ERR("%s: cannot open the folder of %s: %s\n", __func__, fifo.c_str(), std::strerror(errno));
    return FAILURE;
  }
  if (gFifoFd >= 0) {
    // Still our FIFO at the name? One removed meanwhile reaches no flasher.
    struct stat named, held;
    if (fstatat(folder.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(gFifoFd, &held) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino)
      return 0;
    close(gFifoFd);
    gFifoFd = -1;
  }
  // Whatever holds the name and is not a FIFO of the daemon's own was put
  // there by someone else, who could read or forge the record through it.
  struct stat st;
  if (fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      !(S_ISFIFO(st.st_mode) && st.st_uid == geteuid())) {
    // A file, a link or an empty folder goes; another account's folder with
    // something in it is not the daemon's to empty.
    if (unlinkat(folder.get(), name.c_str(), 0) != 0 && unlinkat(folder.get(), name.c_str(), AT_REMOVEDIR) != 0) {
      MIVAR_ERR("%s: cannot remove what lies at %s: %s\n", __func__, fifo.c_str(), std::strerror(errno));
      return FAILURE;
    }
  }
  if (mkfifoat(folder.get(), name.c_str(), MIVAR_FLASHER_FIFO_MODE) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "Could not create fifo %s\n", fifo.c_str());
    return FAILURE;
  }
  const int fd = openat(folder.get(), name.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    MIVAR_ERR("%s: cannot open %s: %s\n", __func__, fifo.c_str(), std::strerror(errno));
    return FAILURE;
  }
  // Checked on what was opened: another account may have made the name
  // between the removal and the creation.
  if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) || st.st_uid != geteuid() ||
      fchmod(fd, MIVAR_FLASHER_FIFO_MODE) != 0) {
    MIVAR_ERR("%s: %s is not the daemon's own FIFO\n", __func__, fifo.c_str());
    close(fd);
    return FAILURE;
  }
  gFifoFd = fd;
  return 0;
}

int UpdateTesmar(void) {
  if (OpenFlasherFifo() != 0) return FAILURE;
  PipeData rec;
  std::memset(&rec, 0, sizeof(rec));
  rec.Source = static_cast<INT32>(sMivarState.State);
  std::snprintf(rec.Path, sizeof(rec.Path), "%.*s%s",
                static_cast<int>(strnlen(sMivarState.PathName, sizeof(sMivarState.PathName))), sMivarState.PathName,
                MIVAR_TESMAR_IMAGE);
  rec.MivarBank = gWrittenFirmwareBankValid ? gWrittenFirmwareBank : gCurrentFirmwareBank;
  rec.sVersion = sOstrelVersion;
  rec.sFWVersionDate = sFWVersionDate;
  rec.HardwareVersion = sMivarEngineDB.HardwareVersion;
  ssize_t n = write(gFifoFd, &rec, sizeof(rec));
  if (n != static_cast<ssize_t>(sizeof(rec)))
    MIVAR_ERR("%s: record not written: %s\n", __func__, n < 0 ? std::strerror(errno) : "short write");
  return 0;
}

int UpdateOstrelFW(void) {
  MIVAR_TRACE("\n Entering function............. :%s\n", __func__);
  GetTesmarBankVersion();  // an answer of status 0 makes Type both
  const int type = static_cast<int>(sMivarState.Type);
  ShowInProgressOsd(type);
  switch (type) {
    case FW_MIVAR_ONLY: {
      if (!WriteMivarBank()) {
        FailFinish();
        return 0;
      }
      CreateReleasDateAndPackageVersion(sOstrelVersion.Package);
      SendPackageVersionToTesmar();
      if (UpdateDatabase(sOstrelVersion) != SUCCESS) {
        FailFinish();
        return 0;
      }
      if (EngineFirmwareUpgradeStatus() == FWU_COMPLETED) {
        GprobeShowTesmarOSD(OSD_MODULE_FIRMWARE, FWU_OSD_STICK_COMPLETED, nullptr);
        CommitRecentActivity(FIRMWARE_UPDATE_STATUS, 2);
      } else if (EngineFirmwareUpgradeStatus() == FWU_COMPLETED_WEB) {
        GprobeShowTesmarOSD(OSD_MODULE_FIRMWARE, FWU_OSD_WEB_COMPLETED, nullptr);
        CommitRecentActivity(FIRMWARE_UPDATE_STATUS, 1);
      }
      break;
    }
    case FW_BOTH_MIVAR_AND_TESMAR:
      if (!WriteMivarBank()) {
        FailFinish();
        return 0;
      }
      HandOverToFlasher();
      break;
    case FW_TESMAR_ONLY: HandOverToFlasher(); break;
    default: break;
  }
  return 0;
}
