// The daemon's work folders (the firmware folders and the LUT upload folder),
// their emptying, the listing of a fixed folder's files and the "sync" after
// a file is written. What reaches past the trust boundary (a stick, a folder
// another account can write, a file shared with the peers) goes through
// MIVArSafeFiles.h.
#pragma once

#include <string>
#include <vector>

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

// The entries of a folder named by a fixed path (rooted here) that are not
// folders, "." and ".." left out. The folder may be a stick's mount point or
// the web application's: it is opened as given, its entries are looked at
// without following a link. False when it cannot be read.
bool ListFolderFiles(const char* fixedPath, std::vector<std::string>* names);
