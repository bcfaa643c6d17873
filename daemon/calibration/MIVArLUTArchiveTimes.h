// The LUT archive's member times as libarchive takes them. libarchive's
// setters take a time_t of the size the system's library was built with:
// on the monitor's Debian 12 that is 32 bits, while the daemon is built with
// 64-bit time. Only MIVArLUTArchiveTimes.cpp, built for the library's time
// size, calls them; this interface carries no time_t.
#pragma once

#include <cstdint>

struct archive_entry;

// The latest second the system's libarchive can take as a member time.
int64_t MivarArchiveLatestTime();

// Sets the member's access, birth, change and modification times to seconds
// and nanoseconds since 1970. A time past MivarArchiveLatestTime() is set to
// that second (nanoseconds 0) and false is returned, so that the caller says
// so; true when the time was set as given.
bool MivarSetArchiveMemberTimes(struct archive_entry* entry, int64_t seconds, long nanoseconds);
