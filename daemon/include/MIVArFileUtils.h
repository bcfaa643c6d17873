// Small file utilities of the engine used by the start-up, calibration,
// firmware and certificate modules.
#pragma once

#include <sys/types.h>

#include <string>

#define MIVAR_FW_WEB_DIR "/home/divudazorivEdo/tmpfs/Firmware/WEB/"
#define MIVAR_FW_USB_DIR "/home/divudazorivEdo/tmpfs/Firmware/USB/"
#define MIVAR_FW_WSMAN_DIR "/home/divudazorivEdo/tmpfs/Firmware/WSMAN/"
#define MIVAR_UPLOAD_DIR "/home/divudazorivEdo/tmpfs/Upload-Download/Upload"

// Empties the firmware work folders and the LUT upload folder. 0.
int ClearTemporaryFolder(void);
// Empties the firmware work folders only (their contents: the folders stay,
// with their owners and modes, so the web folder stays writable by the web
// application). 0.
int ClearFirmwareFolders(void);
// Copies a file in 100-byte pieces. 0 or -1.
int CopyfromSrctoDest(const char* source, const char* destination);
// The "sync" after a file is written: flushes the file system that holds the
// file (a real path, already rooted).
void SyncFileSystemOf(const std::string& path);

// ---- What the daemon shares with its peers ----
// Peers (the web application, the object manager and its providers) reach the
// daemon's queues and stores through one group, the installation setting
// PeerGroup; nobody else may. Folders are made 0755 and files 0644 (the
// start-up umask 022) unless a peer must write them.
constexpr mode_t MIVAR_PEER_RW_FILE_MODE = 0660;    // a store peers read and write
constexpr mode_t MIVAR_PEER_READ_FILE_MODE = 0640;  // a store peers only read
// A folder peers write into; set-group-ID so that what a peer creates in it
// (its rollback journal) belongs to the peers' group too.
constexpr mode_t MIVAR_PEER_FOLDER_MODE = 02770;

// The peers' group id. When no group of that name exists (a PC), the daemon's
// own group: shared files and queues then stay with the daemon's group, so
// only the daemon's user and that group reach them.
gid_t MivarPeerGroup(void);
// Gives an open file or folder the peers' group and a mode. false on failure.
bool MivarShareDescriptor(int fd, mode_t mode);
// The same for an existing regular file or folder, named by a real path; a
// link or a special file at that name is left alone (false).
bool MivarSharePath(const std::string& path, mode_t mode);
// Makes an empty regular file with the peers' group and a mode unless the
// name exists already (never through a link). true when the name now holds a
// regular file.
bool MivarCreateSharedFile(const std::string& path, mode_t mode);

#include <cstddef>

#include "MIVArEngine.h"

// Package names: "Q48v_Firmware_" ... ".tar.gz", without regard to case.
#define MIVAR_FW_PACKAGE_PREFIX "Q48v_Firmware_"
#define MIVAR_FW_PACKAGE_SUFFIX ".tar.gz"
#define MIVAR_CLIENT_CERTIFICATE_ARCHIVE "ClientCertificate.zip"
#define MIVAR_SERVER_CERTIFICATE_ARCHIVE "ServerCertificate.zip"

enum { SEARCH_FIRMWARE_PACKAGE = 0, SEARCH_CLIENT_CERTIFICATE = 1, SEARCH_SERVER_CERTIFICATE = 2 };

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
