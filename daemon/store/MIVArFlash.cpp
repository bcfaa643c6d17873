// Flash records: the boot-bank byte, the engine record and the self-test record,
// each one 4096-byte record at offset 0 of its own small MTD partition. Stores
// rewrite the whole record (erase, then write); reads change memory only when
// the whole record was read.
#include "MIVArFlash.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "MIVArDebug.h"
#include "MIVArErrStatus.h"
#include "platform/mtd.h"

MivarEngineDB sMivarEngineDB;
MivarSelfTest sMivarSelfTest;
UINT8 gCurrentFirmwareBank = FW_BANK_EMPTY;
bool gFirmwareBankKnown = false;
UINT8 gBootedFirmwareBank = FW_BANK_EMPTY;
bool gBootedFirmwareBankKnown = false;

namespace {

// Closes a partition on every road out.
class MtdHandle {
 public:
  explicit MtdHandle(int fd) : fd_(fd) {}
  ~MtdHandle() {
    if (fd_ >= 0) platform::MtdClose(fd_);
  }
  MtdHandle(const MtdHandle&) = delete;
  MtdHandle& operator=(const MtdHandle&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

int OpenPartition(const char* fixedPath, const char* caller) {
  int fd = platform::MtdOpen(fixedPath, O_RDWR | O_SYNC);
  if (fd < 0) MIVAR_ERR("Open error........%s\n", caller);
  return fd;
}

bool IsBootableBank(int32_t bank) { return bank == FW_BANK_A || bank == FW_BANK_B; }

}  // namespace

int EraseFlash(int fd, uint32_t offset, uint32_t length) {
  if (platform::MtdErase(fd, offset, length) != 0) {
    MIVAR_ERR("%s: Ioctl Error.....%s\n", __func__, strerror(errno));
    return FAILURE;
  }
  return SUCCESS;
}

int WriteToFlash(int fd, const void* record, int64_t offset) {
  if (record == nullptr) return FAILURE;
  if (offset < 0) {
    MIVAR_ERR("%s: lseek error.....%s\n", __func__, strerror(EINVAL));
    return FAILURE;
  }
  ssize_t n = platform::MtdPwrite(fd, record, MIVAR_FLASH_RECORD_SIZE, offset);
  if (n != static_cast<ssize_t>(MIVAR_FLASH_RECORD_SIZE)) {
    MIVAR_ERR("%s: Write error.....%s\n", __func__, n < 0 ? strerror(errno) : "short write");
    return FAILURE;
  }
  return SUCCESS;
}

int ReadFromFlash(int fd, void* buffer, int64_t offset, size_t length) {
  if (buffer == nullptr) return FAILURE;
  if (offset < 0) {
    MIVAR_ERR("%s: lseek error .....%s\n", __func__, strerror(EINVAL));
    return FAILURE;
  }
  ssize_t n = platform::MtdPread(fd, buffer, length, offset);
  if (n != static_cast<ssize_t>(length)) {
    MIVAR_ERR("%s: Read error .....%s\n", __func__, n < 0 ? strerror(errno) : "short read");
    return FAILURE;
  }
  return SUCCESS;
}

int StoreFlashRecord(const char* fixedPath, const void* record, const char* caller) {
  MtdHandle mtd(OpenPartition(fixedPath, caller));
  if (mtd.get() < 0) return FAILURE;
  if (EraseFlash(mtd.get(), 0, MIVAR_FLASH_ERASE_SIZE) != SUCCESS) {
    MIVAR_ERR("Erase error........%s\n", caller);
    return FAILURE;
  }
  if (WriteToFlash(mtd.get(), record, 0) != SUCCESS) {
    MIVAR_ERR("Write error........%s\n", caller);
    return FAILURE;
  }
  return SUCCESS;
}

int LoadFlashRecord(const char* fixedPath, void* record, size_t length, const char* caller) {
  if (record == nullptr || length > MIVAR_FLASH_RECORD_SIZE) return FAILURE;
  MtdHandle mtd(OpenPartition(fixedPath, caller));
  if (mtd.get() < 0) return FAILURE;
  // Read into a scratch record so a failed or short read leaves the caller's copy alone.
  UINT8 scratch[MIVAR_FLASH_RECORD_SIZE];
  if (ReadFromFlash(mtd.get(), scratch, 0, length) != SUCCESS) {
    MIVAR_ERR("%s: Read error........%s\n", caller, strerror(errno));
    return FAILURE;
  }
  memcpy(record, scratch, length);
  return SUCCESS;
}

namespace {
std::mutex gmEngineDBLock;
std::mutex gmSelfTestLock;
}  // namespace

INT32 EngineFirmwareUpgradeStatus(void) {
  std::lock_guard<std::mutex> lock(gmEngineDBLock);
  return sMivarEngineDB.FirmwareUpgradeStatus;
}

void SetEngineFirmwareUpgradeStatus(INT32 Status) {
  std::lock_guard<std::mutex> lock(gmEngineDBLock);
  sMivarEngineDB.FirmwareUpgradeStatus = Status;
}

INT32 EngineCalibrationStatus(void) {
  std::lock_guard<std::mutex> lock(gmEngineDBLock);
  return sMivarEngineDB.CalibrationStatus;
}

void SetEngineCalibrationStatus(INT32 Status) {
  std::lock_guard<std::mutex> lock(gmEngineDBLock);
  sMivarEngineDB.CalibrationStatus = Status;
}

// Held through the write, so two commits reach the flash in the order their
// copies were taken.
int CommitDatabase(void) {
  std::lock_guard<std::mutex> lock(gmEngineDBLock);
  return StoreFlashRecord(MIVAR_ENGINEDB_MTD, &sMivarEngineDB, __func__);
}

int ReadEngineDatabase(void) {
  std::lock_guard<std::mutex> lock(gmEngineDBLock);
  return LoadFlashRecord(MIVAR_ENGINEDB_MTD, &sMivarEngineDB, sizeof(sMivarEngineDB), __func__);
}

int ReadSelfTestRecord(void) {
  std::lock_guard<std::mutex> lock(gmSelfTestLock);
  return LoadFlashRecord(MIVAR_SELFTEST_MTD, &sMivarSelfTest, sizeof(sMivarSelfTest), __func__);
}

int StoreSelfTestRecord(void) {
  std::lock_guard<std::mutex> lock(gmSelfTestLock);
  return StoreFlashRecord(MIVAR_SELFTEST_MTD, &sMivarSelfTest, __func__);
}

void SetSelfTestResults(UINT8 TestStatus, UINT8 DDR, UINT8 NAND, UINT8 Ethernet, UINT8 USB) {
  std::lock_guard<std::mutex> lock(gmSelfTestLock);
  sMivarSelfTest.TestStatus = TestStatus;
  sMivarSelfTest.DDRResult = DDR;
  sMivarSelfTest.NANDResult = NAND;
  sMivarSelfTest.EthernetResult = Ethernet;
  sMivarSelfTest.USBResult = USB;
}

void SetSelfTestFTPDetails(const FTPDetails& Details) {
  std::lock_guard<std::mutex> lock(gmSelfTestLock);
  sMivarSelfTest.sFTPDetails = Details;
}

MivarSelfTest SelfTestRecord(void) {
  std::lock_guard<std::mutex> lock(gmSelfTestLock);
  return sMivarSelfTest;
}

int GetFirmwareBank(void) {
  UINT8 bank = 0;
  if (LoadFlashRecord(MIVAR_BOOTMODE_MTD, &bank, 1, __func__) != SUCCESS) return FAILURE;
  gCurrentFirmwareBank = bank;
  gFirmwareBankKnown = true;
  if (!gBootedFirmwareBankKnown) {
    gBootedFirmwareBank = bank;
    gBootedFirmwareBankKnown = true;
  }
  return SUCCESS;
}

namespace {

int StoreBootMode(UINT8 bank, const char* caller) {
  MivarBootMode record;
  memset(&record, 0, sizeof(record));
  record.gCurrentFirmwareBank = bank;
  return StoreFlashRecord(MIVAR_BOOTMODE_MTD, &record, caller);
}

}  // namespace

int SetFirmwareBank(void) { return StoreBootMode(gCurrentFirmwareBank, __func__); }

// The bootloader reads the byte from flash, so memory follows only what was
// stored and reads back.
int StoreFirmwareBankVerified(UINT8 bank) {
  if (StoreBootMode(bank, __func__) != SUCCESS) {
    MIVAR_ERR("%s: boot bank %d not stored\n", __func__, bank);
    return FAILURE;
  }
  UINT8 readBack = static_cast<UINT8>(~bank);
  if (LoadFlashRecord(MIVAR_BOOTMODE_MTD, &readBack, 1, __func__) != SUCCESS || readBack != bank) {
    MIVAR_ERR("%s: boot bank %d does not read back\n", __func__, bank);
    return FAILURE;
  }
  gCurrentFirmwareBank = bank;
  return SUCCESS;
}

int ReconcileFirmwareBank(int tesmarInFactory) {
  if (!gFirmwareBankKnown) {
    // Without the stored byte any change would be a guess; leave the bootloader alone.
    MIVAR_ERR("%s: boot bank unknown, left as it is\n", __func__);
    return FAILURE;
  }
  if (!tesmarInFactory) {
    if (gCurrentFirmwareBank != FW_BANK_EMPTY) return 0;
    if (!IsBootableBank(sMivarEngineDB.MivarPreviousBank)) {
      // An erased (-1) or unknown previous bank names nothing to boot; storing it
      // would bring back the factory byte and a reboot on every boot.
      MIVAR_ERR("%s: no previous bank to return to, staying on the factory image\n", __func__);
      return FAILURE;
    }
    return StoreFirmwareBankVerified(static_cast<UINT8>(sMivarEngineDB.MivarPreviousBank)) == SUCCESS ? 1 : FAILURE;
  }
  if (gCurrentFirmwareBank == FW_BANK_EMPTY) return 0;
  // Keep the bank we leave, so the way back from the factory image is known.
  const INT32 oldPrevious = sMivarEngineDB.MivarPreviousBank;
  sMivarEngineDB.MivarPreviousBank = gCurrentFirmwareBank;
  if (CommitDatabase() != SUCCESS) {
    sMivarEngineDB.MivarPreviousBank = oldPrevious;
    MIVAR_ERR("%s: previous bank not recorded\n", __func__);
  }
  return StoreFirmwareBankVerified(FW_BANK_EMPTY) == SUCCESS ? 1 : FAILURE;
}
