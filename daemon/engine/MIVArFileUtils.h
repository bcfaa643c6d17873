// Small file utilities of the engine used by the start-up, calibration and
// firmware modules: the work folders, and the names of packages, certificate
// archives and LUT files. What reaches past the trust boundary (a stick, a
// folder another account can write, a file shared with the peers) goes
// through MIVArSafeFiles.h.
#pragma once

#include <sys/types.h>

#include <string>

#define MIVAR_FW_WEB_DIR "/home/divudazorivEdo/tmpfs/Firmware/WEB/"
#define MIVAR_FW_USB_DIR "/home/divudazorivEdo/tmpfs/Firmware/USB/"
#define MIVAR_FW_WSMAN_DIR "/home/divudazorivEdo/tmpfs/Firmware/WSMAN/"
// The web application's LUT upload folder; entry n of a web job works in
// its subfolder n.
#define MIVAR_UPLOAD_DIR "/home/divudazorivEdo/tmpfs/Upload-Download/Upload/"

// Empties the firmware work folders and the LUT upload folder. 0.
int ClearTemporaryFolder(void);
// Empties the firmware work folders only (their contents: the folders stay,
// with their owners and modes, so the web folder stays writable by the web
// application). 0.
int ClearFirmwareFolders(void);
// The "sync" after a file is written: flushes the file system that holds the
// file (a real path, already rooted).
void SyncFileSystemOf(const std::string& path);

#include <cstddef>

#include "MIVArEngineRecords.h"

// Package names: "Q48v_Firmware_" ... ".tar.gz", without regard to case.
#define MIVAR_FW_PACKAGE_PREFIX "Q48v_Firmware_"
#define MIVAR_FW_PACKAGE_SUFFIX ".tar.gz"
#define MIVAR_CLIENT_CERTIFICATE_ARCHIVE "ClientCertificate.zip"
#define MIVAR_SERVER_CERTIFICATE_ARCHIVE "ServerCertificate.zip"

enum { SEARCH_FIRMWARE_PACKAGE = 0, SEARCH_CLIENT_CERTIFICATE = 1, SEARCH_SERVER_CERTIFICATE = 2 };

// EndsWithNoCase: package names, archive members.
#include "MIVArNames.h"

constexpr size_t MIVAR_COLORSPACE_NAME_LEN = 32;  // 31 characters and a terminator

// 0 for a LUT file read status of 0, IGNORE otherwise, after showing OSD (2, 29)
// for a failed or malformed file and OSD (2, 28) for an early end.
int CheckFileReadStatus(int status);
// Looks in a folder (a fixed path) for the firmware package (type 0: stored in
// gFirmwareFolder, result 1) or a certificate archive (types 1 and 2: stored in
// InstallCertificate, result the type). -1 when nothing was found or the
// folder cannot be read.
int SearchForFile(const char* folder, int type);
// The part of a file name before its last '-' (at most 31 characters) into
// colorSpace (MIVAR_COLORSPACE_NAME_LEN bytes).
void ValidateColorspaceName(const char* fileName, char* colorSpace);
// 0 and the middle field of "colour-preset-kind" as a decimal number; -1 when
// the name has not exactly two '-' or the middle field is no number.
int GetPresetNumber(const char* fileName, int* number);
// 0 when the folder (a fixed path) holds one post-LUT, one pre-LUT and one 3x3
// file of one colour space; *preset is their common preset number or -1 when
// they differ. -1 otherwise.
int CheckLutFolder(const char* folder, int* preset);
