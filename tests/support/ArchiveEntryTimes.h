// A member's modification time as libarchive reads it, through a unit built
// for the time_t size of the system's libarchive (32 bits on Debian 12 armhf,
// while the tests are built with 64-bit time): no time_t crosses into the
// library at another size.
#pragma once

#include <cstdint>

struct archive_entry;

namespace mivartest {

int64_t ArchiveEntryMtime(struct archive_entry* entry);

}  // namespace mivartest
