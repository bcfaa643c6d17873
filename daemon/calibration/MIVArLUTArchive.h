// The LUT download archive: the post-LUT, pre-LUT and matrix files of the web
// download folder packed into one gzip-compressed tar for the web application.
// CompressDownloadedFile itself is declared with the calibration's peers
// (MIVArCalibPeers.h), its caller.
#pragma once

#include <cstddef>

#define MIVAR_DOWNLOAD_DIR "/home/divudazorivEdo/tmpfs/Upload-Download/Download/"

// Member kinds, in archive order.
enum { ARCHIVE_POST_LUT = 0, ARCHIVE_PRE_LUT = 1, ARCHIVE_MATRIX = 2 };

// Writes the archive at ArchivePath from the files of Folder (ending in "/").
void WriteArchive(const char* ArchivePath, const char* Folder);
// The name of the member file of Kind in Folder (matched by the end of its
// name, without regard to case; the last match of the listing wins) into
// FileName (Size bytes; "" when none). 0, or -1 when the folder cannot be read.
int CreateArchiveFileName(const char* Folder, int Kind, char* FileName, size_t Size);
