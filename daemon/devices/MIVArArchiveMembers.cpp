// The member walk of an archive (MIVArArchiveMembers.h).
#include "MIVArArchiveMembers.h"

#include <cstdio>

#include "MIVArDebug.h"

namespace {
// Consecutive header retries after which the archive counts as damaged.
constexpr int kHeaderRetryLimit = 8;
}  // namespace

// The library gives a null text when no error was recorded; fallback keeps the result printable.
const char* ArchiveErrorText(struct archive* a, const char* fallback) {
  const char* text = archive_error_string(a);
  return text ? text : fallback;
}

int ForEachArchiveMember(struct archive* a, size_t maxMembers,
                         const std::function<bool(struct archive_entry*)>& visit) {
  size_t members = 0;
  int retries = 0;
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) return MIVAR_ARCHIVE_READ;
    if (r != ARCHIVE_OK) {
      fprintf(stderr, "%s\n", ArchiveErrorText(a, "archive header error"));
      // Codes below ARCHIVE_WARN end the walk at once; a retry ends it on the ninth in a row. A
      // warning falls through and is visited.
      if (r < ARCHIVE_WARN || (r == ARCHIVE_RETRY && ++retries > kHeaderRetryLimit)) return MIVAR_ARCHIVE_DAMAGED;
      if (r == ARCHIVE_RETRY) continue;
    }
    retries = 0;
    // Counted before the visit: with a limit of 64, the 65th header ends the walk unvisited.
    if (maxMembers != 0 && ++members > maxMembers) {
      MIVAR_ERR("archive holds more than %zu members, refused\n", maxMembers);
      return MIVAR_ARCHIVE_TOO_MANY;
    }
    // The visitor must read the member's data during this call, since the next header moves the
    // archive past it.
    if (!visit(entry)) return MIVAR_ARCHIVE_STOPPED;
  }
}
