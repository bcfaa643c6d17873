// Flash records: the boot-bank byte ("/dev/mtd8"), the engine record
// ("/dev/mtd9") and the self-test record ("/dev/mtd10"). Each partition holds one
// 4096-byte little-endian record at offset 0 and is rewritten whole: erase, then
// write. An erased partition reads as 0xFF bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "MIVArEngineRecords.h"
#include "MIVArTypes.h"

#define MIVAR_BOOTMODE_MTD "/dev/mtd8"
#define MIVAR_ENGINEDB_MTD "/dev/mtd9"
#define MIVAR_SELFTEST_MTD "/dev/mtd10"

constexpr size_t MIVAR_FLASH_RECORD_SIZE = 4096;
// Every store erases this much from offset 0 (the whole 512 KiB partition).
constexpr uint32_t MIVAR_FLASH_ERASE_SIZE = 0x80000;

// Values of the boot-bank byte.
constexpr uint8_t FW_BANK_A = 0;
constexpr uint8_t FW_BANK_B = 1;
constexpr uint8_t FW_BANK_EMPTY = 0xFF;  // factory image

// ---- "/dev/mtd8" ----

typedef struct __MivarBootMode {
  UINT8 gCurrentFirmwareBank;  // bank to boot: FW_BANK_A, FW_BANK_B or FW_BANK_EMPTY
  UINT8 u8RecvBytes[4095];     // written as zero
} MIVAR_PACKED MivarBootMode;
static_assert(sizeof(MivarBootMode) == MIVAR_FLASH_RECORD_SIZE);
static_assert(offsetof(MivarBootMode, u8RecvBytes) == 1);

// ---- "/dev/mtd9" ----

// FirmwareUpgradeStatus holds FWU_STATE and CalibrationStatus CALIB_STATE; both
// are kept as plain 32-bit integers because an erased record reads as -1, which
// is no enumerator.
typedef struct __MivarEngineDB {
  INT32 FirmwareUpgradeStatus;    // FWU_STATE; -1 (erased) means nothing to do
  INT32 MivarPreviousBank;        // bank booted before the factory image was selected
  INT32 CalibrationStatus;        // CALIB_STATE
  OstrelVersion MainVersion;      // versions installed now
  OstrelVersion sFactoryVersion;  // versions to fall back to after an interrupted update
  INT32 HardwareVersion;
  UINT8 u8RecvBytes[3984];  // spare; written back as read
} MIVAR_PACKED MivarEngineDB;
static_assert(sizeof(MivarEngineDB) == MIVAR_FLASH_RECORD_SIZE);
static_assert(offsetof(MivarEngineDB, FirmwareUpgradeStatus) == 0);
static_assert(offsetof(MivarEngineDB, MivarPreviousBank) == 4);
static_assert(offsetof(MivarEngineDB, CalibrationStatus) == 8);
static_assert(offsetof(MivarEngineDB, MainVersion) == 12);
static_assert(offsetof(MivarEngineDB, sFactoryVersion) == 60);
static_assert(offsetof(MivarEngineDB, HardwareVersion) == 108);
static_assert(offsetof(MivarEngineDB, u8RecvBytes) == 112);

// ---- "/dev/mtd10" ----

// The factory FTP server details the scaler hands over (filled by the receiver,
// read by the factory report upload). The user name and password are never printed.
typedef struct __FTPDetails {
  UINT8 StaticIPAddress[4];
  UINT8 FTPAddress[4];
  char UserName[15];
  char PassWord[15];
} MIVAR_PACKED FTPDetails;
static_assert(sizeof(FTPDetails) == 38);
static_assert(offsetof(FTPDetails, UserName) == 8);
static_assert(offsetof(FTPDetails, PassWord) == 23);

typedef struct __MivarSelfTest {
  UINT8 TestStatus;
  UINT8 DDRResult;
  UINT8 NANDResult;
  UINT8 EthernetResult;
  UINT8 USBResult;
  UINT32 JFFS2Size;  // unaligned on purpose: the record is packed
  UINT8 JFFS2Checksum;
  FTPDetails sFTPDetails;
  UINT8 u8RecvBytes[4048];
} MIVAR_PACKED MivarSelfTest;
static_assert(sizeof(MivarSelfTest) == MIVAR_FLASH_RECORD_SIZE);
static_assert(offsetof(MivarSelfTest, DDRResult) == 1);
static_assert(offsetof(MivarSelfTest, NANDResult) == 2);
static_assert(offsetof(MivarSelfTest, EthernetResult) == 3);
static_assert(offsetof(MivarSelfTest, USBResult) == 4);
static_assert(offsetof(MivarSelfTest, JFFS2Size) == 5);
static_assert(offsetof(MivarSelfTest, JFFS2Checksum) == 9);
static_assert(offsetof(MivarSelfTest, sFTPDetails) == 10);
static_assert(offsetof(MivarSelfTest, u8RecvBytes) == 48);

// The in-memory records. Callers change a field of sMivarEngineDB and commit it
// at once (CommitDatabase).
extern MivarEngineDB sMivarEngineDB;

// The two status fields are read and changed by the engine, the receiver, the
// USB detection and the job threads side by side, so they go through these,
// under the record's lock (which CommitDatabase and ReadEngineDatabase also
// take while they copy the record).
INT32 EngineFirmwareUpgradeStatus(void);
void SetEngineFirmwareUpgradeStatus(INT32 Status);
INT32 EngineCalibrationStatus(void);
void SetEngineCalibrationStatus(INT32 Status);
extern MivarSelfTest sMivarSelfTest;
extern UINT8 gCurrentFirmwareBank;
// True once GetFirmwareBank has read the byte from flash (so a failed read is
// never mistaken for a stored value).
extern bool gFirmwareBankKnown;
// The bank this boot runs: the boot-bank byte as GetFirmwareBank first read it.
// Kept apart from gCurrentFirmwareBank, which an update changes, so that no
// later update in the same boot writes the running bank.
extern UINT8 gBootedFirmwareBank;
extern bool gBootedFirmwareBankKnown;

// ---- Low-level access on an open partition (descriptor from platform::MtdOpen) ----

// One erase request for [offset, offset + length). 0 or -1.
int EraseFlash(int fd, uint32_t offset, uint32_t length);
// Writes exactly MIVAR_FLASH_RECORD_SIZE bytes of record at offset. 0 or -1
// (also for a null record).
int WriteToFlash(int fd, const void* record, int64_t offset);
// Reads length bytes at offset into buffer. 0 or -1.
int ReadFromFlash(int fd, void* buffer, int64_t offset, size_t length);

// ---- Whole records ----

// Stores one 4096-byte record in the partition at fixedPath: open read-write
// with synchronous writes, erase MIVAR_FLASH_ERASE_SIZE from 0, write at 0.
// caller names the function in the log lines. 0 or -1.
int StoreFlashRecord(const char* fixedPath, const void* record, const char* caller);
// Reads length bytes at offset 0 of the partition at fixedPath into record;
// record is untouched on failure. 0 or -1.
int LoadFlashRecord(const char* fixedPath, void* record, size_t length, const char* caller);

// Stores sMivarEngineDB in "/dev/mtd9". 0 or -1; memory is never changed.
int CommitDatabase(void);
// Loads "/dev/mtd9" into sMivarEngineDB (unchanged on failure). 0 or -1.
int ReadEngineDatabase(void);
// Loads "/dev/mtd10" into sMivarSelfTest (unchanged on failure). 0 or -1.
int ReadSelfTestRecord(void);
// Stores sMivarSelfTest in "/dev/mtd10". 0 or -1.
int StoreSelfTestRecord(void);
// The self-test record is written by the scaler receiver (the results) and
// the self-test job (the FTP details, then the store) side by side, so once
// threads run it goes through these, under the lock the read and the store
// above also take.
void SetSelfTestResults(UINT8 TestStatus, UINT8 DDR, UINT8 NAND, UINT8 Ethernet, UINT8 USB);
void SetSelfTestFTPDetails(const FTPDetails& Details);
MivarSelfTest SelfTestRecord(void);

// Reads the first byte of "/dev/mtd8" into gCurrentFirmwareBank. 0 or -1.
int GetFirmwareBank(void);
// Stores gCurrentFirmwareBank as a MivarBootMode record in "/dev/mtd8". 0 or -1.
int SetFirmwareBank(void);
// Stores bank as the boot-bank byte and reads it back; gCurrentFirmwareBank
// takes the new value only when the byte reads back as stored. 0 or -1.
int StoreFirmwareBankVerified(UINT8 bank);

// Start-up reconciliation of the boot-bank byte with the firmware the scaler
// runs (tesmarInFactory: 1 when it runs its factory firmware). Returns 1 when the
// byte was changed and verified on flash, so the caller closes the link and
// reboots; 0 when nothing is to change; -1 when a change was due but cannot be
// made (byte unknown, no bank to return to, store failed): the caller must NOT
// reboot, since the next boot would find the same state and reboot again.
// Going to the factory image records the bank left in MivarPreviousBank. The
// caller prints the reconciliation's progress lines.
int ReconcileFirmwareBank(int tesmarInFactory);
