// The firmware banks. An update writes the bank that does not run: kernel
// first, then the root file system, one page per write, each block erased just
// before its first page, bad blocks skipped, a block whose page write fails
// retired and its pages written again into the next good block, and every
// block behind the image erased. The boot-bank byte names the new bank only
// after the versions are recorded, so an interrupted or failed update boots
// the old bank again.
#include "MIVArEngineState.h"
#include "MIVArFlashUpdate.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "MIVArDBHandler.h"
#include "MIVArDebug.h"
#include "MIVArErrStatus.h"
#include "MIVArFlash.h"
#include "MIVArSafeFiles.h"
#include "platform/mtd.h"
#include "platform/paths.h"

UINT8 gWrittenFirmwareBank = FW_BANK_EMPTY;
bool gWrittenFirmwareBankValid = false;
UINT8 gFlashErrorByte = FLASH_ERR_NONE;

namespace {

// Reads up to len bytes (fewer only at the end of the file). The count, or -1.
ssize_t ReadUpTo(int fd, UINT8* buf, size_t len) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = read(fd, buf + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

int Fail(UINT8* err, UINT8 code) {
  if (*err == FLASH_ERR_NONE) *err = code;
  return FAILURE;
}

}  // namespace

int MIVArFlashUpdate(int fd, const char* imagePath, UINT8* err) {
  *err = FLASH_ERR_NONE;
  // The image lies in the daemon's package folder, whatever the road; it is
  // still opened as a regular file without following a link at its name, so
  // a FIFO in its place cannot hold the engine up.
  UniqueFd opened(imagePath != nullptr ? OpenRegularFileInFolder(imagePath, UINT64_MAX) : -1);
  if (!opened.ok()) {
    MIVAR_ERR("File Open failed ..%s\n", __func__);
    // Something that is there but no regular file cannot be read.
    return Fail(err, errno == EINVAL ? FLASH_ERR_READ : FLASH_ERR_OPEN);
  }
  const int image = opened.get();

  platform::MtdInfo info;
  if (platform::MtdGetInfo(fd, &info) != 0) {
    MIVAR_ERR("Error -  MEMGETINFO....%s\n", __func__);
    return Fail(err, FLASH_ERR_GEOMETRY);
  }
  const uint64_t size = info.size;
  const uint64_t erasesize = info.erasesize;
  const uint64_t writesize = info.writesize;
  if (writesize == 0 || erasesize == 0 || erasesize % writesize != 0 || writesize > MIVAR_FLASH_PAGE_BUFFER) {
    // The page buffer holds 4096 bytes; a device with larger pages cannot be written.
    MIVAR_ERR("Error -  MEMGETINFO....%s: page %u, block %u not supported\n", __func__, info.writesize, info.erasesize);
    return Fail(err, FLASH_ERR_GEOMETRY);
  }
  off_t end = lseek(image, 0, SEEK_END);
  if (end < 0 || lseek(image, 0, SEEK_SET) != 0) {
    MIVAR_ERR("FILE ERROR ...%s", __func__);
    return Fail(err, FLASH_ERR_READ);
  }
  const uint64_t length = static_cast<uint64_t>(end);
  // The last partial page takes a whole page too.
  if ((length + writesize - 1) / writesize * writesize > size) {
    MIVAR_ERR("Error -  offset size....%s\n", __func__);
    return Fail(err, FLASH_ERR_SIZE);
  }

  UINT8 page[MIVAR_FLASH_PAGE_BUFFER];
  uint64_t remaining = length;
  uint64_t p = 0;
  uint64_t b = UINT64_MAX;   // no block checked yet
  uint64_t readInBlock = 0;  // image bytes written into block b so far
  while (p < size) {
    while (p < size && (p / erasesize) * erasesize != b) {
      b = (p / erasesize) * erasesize;
      readInBlock = 0;
      int bad = platform::MtdIsBad(fd, static_cast<int64_t>(b));
      if (bad < 0) {
        MIVAR_ERR("ERROR IOCTL-MEMGETBADBLOCK...%s \n", __func__);
        return Fail(err, FLASH_ERR_GEOMETRY);
      }
      if (bad > 0) {
        MIVAR_PROG("Bad Erase block Found...%s \n", __func__);
        MIVAR_PROG("Bad Erase block Found, so trying next ...%s \n", __func__);
        p = b + erasesize;
      }
    }
    if (p >= size) break;

    size_t got = 0;
    if (remaining > 0) {
      size_t want = static_cast<size_t>(remaining < writesize ? remaining : writesize);
      ssize_t n = ReadUpTo(image, page, want);
      if (n < 0) {
        MIVAR_ERR("FILE ERROR ...%s", __func__);
        return Fail(err, FLASH_ERR_READ);
      }
      got = static_cast<size_t>(n);
      if (got < want) {
        // The file is shorter than it was: what is missing cannot be written.
        MIVAR_ERR("FILE END OF FILE ...%s", __func__);
        return Fail(err, FLASH_ERR_READ);
      }
      std::memset(page + got, 0xFF, static_cast<size_t>(writesize) - got);
    }

    if (p == b && EraseFlash(fd, static_cast<uint32_t>(b), static_cast<uint32_t>(erasesize)) != SUCCESS) {
      MIVAR_ERR("Erase Failure %s \n", __func__);
      return Fail(err, FLASH_ERR_ERASE);
    }

    if (remaining > 0) {
      ssize_t w = platform::MtdPwrite(fd, page, static_cast<size_t>(writesize), static_cast<int64_t>(p));
      if (w != static_cast<ssize_t>(writesize)) {
        // Retire the block: its pages go again, from its first, into the next good block.
        const uint64_t rewind = readInBlock + got;
        if (lseek(image, -static_cast<off_t>(rewind), SEEK_CUR) < 0) {
          MIVAR_ERR("lseek Failed to seek backwards to recover from write error %s \n", __func__);
          return Fail(err, FLASH_ERR_REWIND);
        }
        remaining += readInBlock;
        if (platform::MtdErase(fd, static_cast<uint32_t>(b), static_cast<uint32_t>(erasesize)) != 0) {
          MIVAR_ERR("Error MEMERASE %s \n", __func__);
          return Fail(err, FLASH_ERR_REERASE);
        }
        if (platform::MtdMarkBad(fd, static_cast<int64_t>(b)) != 0) MIVAR_ERR("MEMSET BADBLOCK%s \n", __func__);
        p = b + erasesize;
        continue;
      }
      readInBlock += got;
      remaining -= got;
    }
    p += writesize;
  }
  if (remaining > 0) {
    // Bad or retired blocks left too little room: the image is not whole.
    MIVAR_ERR("Error -  offset size....%s: %llu bytes left at the end of the partition\n", __func__,
              static_cast<unsigned long long>(remaining));
    return Fail(err, FLASH_ERR_SIZE);
  }
  return SUCCESS;
}

int UpdateMIVArFirmware(const char* folder, const char* kernelMtd, const char* rootfsMtd, UINT8* err) {
  *err = FLASH_ERR_NONE;
  const std::string base = platform::RootedPath(folder);
  int fd = platform::MtdOpen(kernelMtd, O_RDWR | O_SYNC);
  if (fd < 0) {
    MIVAR_ERR("Error Opening %s    ....%s\n", kernelMtd, __func__);
    *err = FLASH_ERR_OPEN;
    return FAILURE;
  }
  int rc = MIVArFlashUpdate(fd, (base + MIVAR_KERNEL_IMAGE).c_str(), err);
  platform::MtdClose(fd);
  if (rc != SUCCESS) {
    *err = FLASH_ERR_KERNEL;
    return FAILURE;
  }
  fd = platform::MtdOpen(rootfsMtd, O_RDWR | O_SYNC);
  if (fd < 0) {
    MIVAR_ERR("Error Opening %s ..%s\n", rootfsMtd, __func__);
    *err = FLASH_ERR_OPEN;
    return FAILURE;
  }
  rc = MIVArFlashUpdate(fd, (base + MIVAR_ROOTFS_IMAGE).c_str(), err);
  platform::MtdClose(fd);
  if (rc != SUCCESS) {
    *err = FLASH_ERR_ROOTFS;
    return FAILURE;
  }
  return SUCCESS;
}

int UpdateMIVAr(const char* folder) {
  gWrittenFirmwareBankValid = false;
  gFlashErrorByte = FLASH_ERR_NONE;
  // The running bank decides, not the byte an earlier update of this boot changed.
  const int running = gBootedFirmwareBankKnown ? gBootedFirmwareBank : -1;
  if (folder == nullptr || (running != FW_BANK_A && running != FW_BANK_B && running != FW_BANK_EMPTY)) {
    MIVAR_ALWAYS("FAILURE  FW_BANK_NULL  ");
    return FAILURE;
  }
  SetEngineFirmwareUpgradeStatus(FWU_MIVAR_INPROGRESS);
  if (CommitDatabase() != SUCCESS) MIVAR_ERR("%s: engine record not stored\n", __func__);

  UINT8 target;
  int rc;
  if (running == FW_BANK_A) {
    MIVAR_ALWAYS("bank A found, writing to B");
    target = FW_BANK_B;
    rc = UpdateMIVArFirmware(folder, MIVAR_BANK_B_KERNEL_MTD, MIVAR_BANK_B_ROOTFS_MTD, &gFlashErrorByte);
    if (rc != SUCCESS) MIVAR_ALWAYS("FAILURE FW_BANK_0 ");
  } else {
    MIVAR_ALWAYS(running == FW_BANK_B ? "bank B found, writing to A" : "bank factory found, writing to A");
    target = FW_BANK_A;
    rc = UpdateMIVArFirmware(folder, MIVAR_BANK_A_KERNEL_MTD, MIVAR_BANK_A_ROOTFS_MTD, &gFlashErrorByte);
    if (rc != SUCCESS) MIVAR_ALWAYS("FAILURE FW_BANK_1 ");
  }
  if (rc != SUCCESS) return FAILURE;
  gWrittenFirmwareBank = target;
  gWrittenFirmwareBankValid = true;
  return SUCCESS;
}

int UpdateDatabase(OstrelVersion version) {
  const INT32 oldState = EngineFirmwareUpgradeStatus();
  const OstrelVersion oldVersion = sMivarEngineDB.MainVersion;
  if (sMivarState.State == FWU_WEB) SetEngineFirmwareUpgradeStatus(FWU_COMPLETED_WEB);
  else if (sMivarState.State == FWU_WSMAN) SetEngineFirmwareUpgradeStatus(FWU_COMPLETED_WSMAN);
  else SetEngineFirmwareUpgradeStatus(FWU_COMPLETED);
  sMivarEngineDB.MainVersion = version;
  UpdateStatusDB(FWU_STATUS, FWU_COMPLETED);
  if (CommitDatabase() != SUCCESS) {
    MIVAR_ERR("%s: engine record not stored, boot bank left as it is\n", __func__);
    SetEngineFirmwareUpgradeStatus(oldState);
    sMivarEngineDB.MainVersion = oldVersion;
    return FAILURE;
  }
  if (!gWrittenFirmwareBankValid) return SUCCESS;
  gWrittenFirmwareBankValid = false;
  if (StoreFirmwareBankVerified(gWrittenFirmwareBank) == SUCCESS) return SUCCESS;
  // The new bank cannot be named: the old one keeps booting, so the record
  // must not claim the new versions either.
  MIVAR_ERR("%s: boot bank not switched, update undone\n", __func__);
  const UINT8 running = gCurrentFirmwareBank;
  if (StoreFirmwareBankVerified(running) != SUCCESS) MIVAR_ERR("%s: boot bank %d not restored\n", __func__, running);
  SetEngineFirmwareUpgradeStatus(FWU_READY);
  sMivarEngineDB.MainVersion = oldVersion;
  CommitDatabase();
  return FAILURE;
}
