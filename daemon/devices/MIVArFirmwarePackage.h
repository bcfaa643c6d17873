// Firmware package checks run by the firmware update job: the signature, the
// size, the copy and the unpacking, the content check, the version file and
// the version rules.
//
// Paths given to these functions are file-system paths as the daemon opens
// them (already rooted with platform::RootedPath).
//
// One read, one truth: CheckSignature copies the package once into the
// daemon's own package folder (MIVAR_FW_USB_DIR, mode 0700) and checks the
// signature on that copy. GetFirmwareSize, CopyFolderToTemp and
// ExtractFWPackage then work on the same copy (the unpacking reads only its
// signed bytes), so a stick or a web folder that changes after the check
// cannot change what is installed. ExtractFWPackage refuses a package that was
// not verified.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>

#include "MIVArEngineRecords.h"
#include "MIVArFirmwareUpdate.h"

// The device certificate; only its public key is used.
#define MIVAR_DEVICE_CERTIFICATE "/etc/certs/ostrelcert.pem"
// The version file in the unpacked package folder.
#define MIVAR_FW_VERSION_FILE "Tavix_FWVersion.xml"

// A package on a stick may be at most this long (web and WS-Management
// packages have no limit); longer is refused with OSD (1, 13).
constexpr int64_t MIVAR_STICK_PACKAGE_LIMIT = 157286400;
// The full path of an unpacked member (destination folder, "/" and member
// path, as the monitor sees it) fits in this many characters with its
// terminator; a longer member is refused, never cut.
constexpr size_t MIVAR_MEMBER_PATH_SIZE = 100;
// FilePath, the version file's path while it is read.
constexpr size_t MIVAR_FILE_PATH_SIZE = 256;

// The package's hardware digit (fourth character of PackageVersion).
extern int gHardwareVersion;
extern char FilePath[MIVAR_FILE_PATH_SIZE];

// 1 verified, 0 not verified (missing, unreadable or short package, bad
// signature), -1 verification error (no usable device key, crypto failure).
int CheckSignature(const char* PackagePath);
// The device certificate's public key (the caller frees it), or nullptr.
EVP_PKEY* GetPublicKey(void);
// The package's length in bytes; for the verified package the length of the
// copy that was checked. -1 when there is no such regular file (read on the
// open file, which is opened without waiting and without following a link).
int64_t GetFirmwareSize(const char* PackagePath);
// Makes the daemon's package folder afresh for a job (mode 0700, whatever lay
// at its name removed, in a folder only the daemon may change) and forgets
// the verified package. 0 or -1.
int PreparePackageFolder(void);
// True when a copy of bytes fits the room left in the package folder.
bool PackageFolderHasRoom(int64_t bytes);
// Makes the package's copy in Destination available and rewrites PackagePath
// (a buffer of PathSize bytes) to the copy's path. Only the verified package
// is taken, and only into the daemon's package folder, where its copy already
// lies. 0 or -1.
int CopyFolderToTemp(char* PackagePath, size_t PathSize, const char* Destination);
// Unpacks the verified package named by ArchivePath (its source or its copy)
// into Destination. 0, or -1 for a package that was not verified, an archive
// that cannot be opened or a fatal archive error.
int ExtractFWPackage(const char* ArchivePath, const char* Destination);
// Writes the current member, a regular file, below the folder Destination.
// 0 when written or skipped (the reason printed), -1 when the archive data
// failed fatally.
int OpenTarFile(struct archive* Archive, struct archive_entry* Entry, const char* Destination);
// In the work folder Path (a buffer of PathSize bytes), finds the folder named
// like the package (gFirmwareFolder less ".tar.gz") and checks its four files;
// Path becomes the package folder ending in "/". 0 or -1.
int ValidateExtractedFirmware(char* Path, size_t PathSize);
// Appends the package folder and "/" to the work folder Path. 0, -1 when not
// found, ERROR_DIRECTORY_OPEN when the work folder cannot be opened.
int CheckExtractedFolder(char* Path, size_t PathSize);
// 0 when the package folder holds the four files as regular files, else -1.
int CheckExtractedFiles(const char* PackageFolder);

// Forgets the verified package and removes its copy (tests, and the job's
// end when it wants the folder back).
void ForgetVerifiedPackage(void);
