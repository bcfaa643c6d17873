// The management processor's firmware banks: an update writes the kernel and
// the root file system of the bank that does not run, page by page with
// bad-block handling, and only then names it in the boot-bank byte.
#pragma once

#include <cstdint>

#include "MIVArEngineRecords.h"
#include "MIVArTypes.h"

// Bank A and bank B partitions.
#define MIVAR_BANK_A_KERNEL_MTD "/dev/mtd3"
#define MIVAR_BANK_A_ROOTFS_MTD "/dev/mtd6"
#define MIVAR_BANK_B_KERNEL_MTD "/dev/mtd4"
#define MIVAR_BANK_B_ROOTFS_MTD "/dev/mtd7"

// Image files in the package folder.
#define MIVAR_KERNEL_IMAGE "MIVAr_uImage"
#define MIVAR_ROOTFS_IMAGE "MIVArRootfs.jffs2"

// The page buffer; devices with larger pages are refused.
constexpr uint32_t MIVAR_FLASH_PAGE_BUFFER = 4096;

// Error byte of the writer: the first failure.
enum : UINT8 {
  FLASH_ERR_NONE = 0,
  FLASH_ERR_OPEN = '!',      // an image file or a partition cannot be opened
  FLASH_ERR_GEOMETRY = '`',  // geometry or a block's bad-block state unreadable (or unusable)
  FLASH_ERR_SIZE = 'R',      // the image does not fit the partition (its good blocks)
  FLASH_ERR_READ = '#',      // the image file cannot be read whole
  FLASH_ERR_ERASE = 'S',     // a block cannot be erased before writing
  FLASH_ERR_REWIND = 'V',    // after a failed page write the image cannot be rewound
  FLASH_ERR_REERASE = 'W',   // after a failed page write the block cannot be erased again
  FLASH_ERR_KERNEL = 'P',    // the kernel image failed
  FLASH_ERR_ROOTFS = 'Q',    // the root file system image failed
};

// The bank the last successful UpdateMIVAr wrote; stored as the boot-bank
// byte by UpdateDatabase.
extern UINT8 gWrittenFirmwareBank;
extern bool gWrittenFirmwareBankValid;
// Error byte of the last bank write.
extern UINT8 gFlashErrorByte;

// Writes the package folder's images (folder is a fixed path ending in "/")
// into the bank that does not run. 0 when both are in place, -1 otherwise.
int UpdateMIVAr(const char* folder);
// Writes the kernel, then the root file system. 0 or -1 with *err set.
int UpdateMIVArFirmware(const char* folder, const char* kernelMtd, const char* rootfsMtd, UINT8* err);
// Writes one image file (a real path) into an open partition. 0 or -1 with *err set.
int MIVArFlashUpdate(int fd, const char* imagePath, UINT8* err);
// Records the package's versions and the completed state, then stores the
// written bank in the boot-bank byte (verified). 0; -1 when the record or the
// byte could not be stored: the record then keeps the old versions and the
// old bank boots.
int UpdateDatabase(OstrelVersion version);
