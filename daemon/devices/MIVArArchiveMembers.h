// Reading an archive from a stick or a package member by member (the archive
// library, every format and compression), for the certificate archives and
// the firmware package alike.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstddef>
#include <functional>

// The archive is handed to the library in blocks of this size; members are
// copied in pieces of at most this size.
constexpr size_t MIVAR_ARCHIVE_BLOCK = 10240;
constexpr size_t MIVAR_ARCHIVE_PIECE = 65536;

enum {
  MIVAR_ARCHIVE_READ = 0,       // every member was visited
  MIVAR_ARCHIVE_STOPPED = 1,    // the visitor stopped the walk
  MIVAR_ARCHIVE_DAMAGED = -1,   // a fatal header, or a header that kept asking to be retried
  MIVAR_ARCHIVE_TOO_MANY = -2,  // more members than the walk allows
};

// Calls visit for each member header of an open archive, in order; visit
// returns false to stop. A header the library warns about is reported on the
// error output and still visited. maxMembers bounds the members visited (0:
// no bound); one more ends the walk with MIVAR_ARCHIVE_TOO_MANY.
int ForEachArchiveMember(struct archive* a, size_t maxMembers, const std::function<bool(struct archive_entry*)>& visit);

// The library's text of the archive's last error, or fallback.
const char* ArchiveErrorText(struct archive* a, const char* fallback);
