// The monitor's clock and calendar dates in 64 bits. The management
// processor is a 32-bit system: every unit is built with 64-bit time_t
// (_TIME_BITS=64, see CMakeLists.txt) so that the clock, file times and the
// dates the monitor is given run past 2038-01-19 03:14:07 UTC. A build
// without it fails here. A unit that has to talk to a system library built
// with 32-bit time_t is built for that library's time size instead and
// includes nothing of this (see MIVArLUTArchiveTimes.cpp).
#pragma once

#include <cerrno>
#include <cstdint>
#include <ctime>

static_assert(sizeof(time_t) == 8, "time_t must be 64 bits (build with -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64)");

// Days from 1970-01-01 to year-month-day of the proleptic Gregorian
// calendar, in integer arithmetic only (no C library, no time_t).
constexpr int64_t MivarDaysFromCivil(int64_t year, int month, int day) {
  const int64_t y = year - (month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;                          // [0, 399]
  const int64_t mp = month > 2 ? month - 3 : month + 9;       // March is 0
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;           // [0, 365]
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;  // [0, 146096]
  return era * 146097 + doe - 719468;
}

// The local time of midnight starting day/month/year as seconds since
// 1970-01-01 00:00:00 UTC: the day counted in 64-bit arithmetic, then the
// local zone's offset on that day (daylight saving as it stands at that
// midnight). False, errno set, when the C library cannot give the offset
// (a date its time_t cannot represent).
inline bool MivarLocalMidnight(int year, int month, int day, int64_t* seconds) {
  const int64_t utc = MivarDaysFromCivil(year, month, day) * 86400;
  // The offset at the UTC midnight, then at the local midnight it points
  // to: the second look is right on either side of a change of offset.
  int64_t local = utc;
  for (int look = 0; look < 2; ++look) {
    const time_t t = static_cast<time_t>(local);
    struct tm tmv;
    errno = 0;
    if (!localtime_r(&t, &tmv)) {
      if (errno == 0) errno = EOVERFLOW;
      return false;
    }
    local = utc - tmv.tm_gmtoff;
  }
  *seconds = local;
  return true;
}

// The wall clock (CLOCK_REALTIME). False, errno set, when the clock cannot
// be read: the caller reports it and stores no time.
inline bool MivarWallClock(struct timespec* now) { return clock_gettime(CLOCK_REALTIME, now) == 0; }
