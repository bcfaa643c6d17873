// The download of a firmware package into the daemon's WS-Management
// firmware folder, where the daemon takes the first file whose name begins
// with "Q48v_Firmware_" and ends with ".tar.gz" (letter case ignored).
//
// The transfer writes to a temporary name the daemon does not take and the
// file gets its package name only once it is complete, so the daemon never
// sees half a package; a failed transfer leaves nothing behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The folder (a fixed path, rooted at use).
#define TV_FIRMWARE_WSMAN_DIR "/home/divudazorivEdo/tmpfs/Firmware/WSMAN/"
// Held while an installation from a URI runs, beside the folder (the daemon
// empties the folder, never its neighbours).
#define TV_FIRMWARE_INSTALL_LOCK "/home/divudazorivEdo/tmpfs/Firmware/WSMAN.install.lock"
// The buffer the target path has to fit, its terminator included.
constexpr size_t TV_FIRMWARE_PATH_SIZE = 250;
// The longest package name the daemon takes; it passes a longer one over as
// if the folder held none.
constexpr size_t TV_FIRMWARE_NAME_MAX = 49;
// The largest package taken (packages are at most 150 MiB).
constexpr int64_t TV_FIRMWARE_MAX_BYTES = 150LL * 1024 * 1024;
// Schemes the installation service's capabilities advertise.
#define TV_FIRMWARE_SCHEMES "ftp,http,https"

// The file name of a URI: the text after its last '/' (all of it without one).
std::string TvUriFileName(const std::string& uri);
// The URI for printing: its scheme, host, port and path as libcurl parses
// them, never any part of the user name or password; "" for a URI that does
// not parse or whose user information cannot be told apart.
std::string TvUriForPrinting(const std::string& uri);
// Whether a file name is a firmware package name (letter case ignored).
bool TvIsPackageName(const std::string& name);
// Makes the folder (and its parents, mode 0755) when it is missing: the
// daemon empties it but does not create it. false when it cannot be made.
bool TvMakeFolder(const std::string& folder);
// Whether the folder holds a package already (a running job's). A folder
// that cannot be opened holds none (and takes no download either).
bool TvFolderHoldsPackage(const std::string& folder);

enum class TvDownload {
  kDone,       // the package is in the folder under its name
  kNoHandle,   // the transfer handle could not be made
  kNoFile,     // the temporary file could not be created
  kFailed,     // the transfer failed or was refused; nothing left behind
  kNameTaken,  // a file of the package's name appeared meanwhile
};
// Fetches uri into folder/name (folder rooted, ending in '/').
TvDownload TvDownloadPackage(const std::string& uri, const std::string& folder, const std::string& name);
