// Built for the system libarchive's time_t size (see tests/CMakeLists.txt).
#include "ArchiveEntryTimes.h"

#include <archive_entry.h>

#include <ctime>

static_assert(sizeof(time_t) * 8 == MIVAR_ARCHIVE_TIME_BITS, "this unit must be built for libarchive's time_t");

namespace mivartest {

int64_t ArchiveEntryMtime(struct archive_entry* entry) { return static_cast<int64_t>(archive_entry_mtime(entry)); }

}  // namespace mivartest
