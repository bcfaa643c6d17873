// Built with the time_t of the system's libarchive (MIVAR_SYSTEM_TIME_BITS,
// see daemon/CMakeLists.txt), never with the daemon's 64-bit time: the time
// given to libarchive below is of the size its setters were built to take.
// Nothing of the daemon's time headers is included here.
#include "MIVArLUTArchiveTimes.h"

#include <archive_entry.h>

#include <ctime>
#include <limits>

#if !defined(MIVAR_ARCHIVE_TIME_BITS) || (MIVAR_ARCHIVE_TIME_BITS != 32 && MIVAR_ARCHIVE_TIME_BITS != 64)
#error "MIVAR_ARCHIVE_TIME_BITS must name the system libarchive's time_t size"
#endif
static_assert(sizeof(time_t) * 8 == MIVAR_ARCHIVE_TIME_BITS, "this unit must be built for libarchive's time_t");

int64_t MivarArchiveLatestTime() { return static_cast<int64_t>(std::numeric_limits<time_t>::max()); }

bool MivarSetArchiveMemberTimes(struct archive_entry* entry, int64_t seconds, long nanoseconds) {
  const bool held = seconds <= MivarArchiveLatestTime();
  const time_t t = held ? static_cast<time_t>(seconds) : std::numeric_limits<time_t>::max();
  const long ns = held ? nanoseconds : 0;
  archive_entry_set_atime(entry, t, ns);
  archive_entry_set_birthtime(entry, t, ns);
  archive_entry_set_ctime(entry, t, ns);
  archive_entry_set_mtime(entry, t, ns);
  return held;
}
