/* The wall clock of the runs past 2038 (tools/cross-test.sh): the emulated
   armhf tests run once more with clock_past_2038.c preloaded, which moves
   CLOCK_REALTIME (and time(), gettimeofday()) of every process of the run to
   15 March 2040, 12:00:00 UTC at the start of the run. Tests whose suite
   name ends in Past2038 hold at today's clock and at that one. C and C++. */
#ifndef MIVAR_PAST_2038_CLOCK_H
#define MIVAR_PAST_2038_CLOCK_H

/* 2040-03-15 12:00:00 UTC in seconds since 1970. */
#define MIVAR_PAST_2038_CLOCK 2215425600LL
/* Set (to "1") in the environment of a run with the moved clock. */
#define MIVAR_PAST_2038_ENV "MIVAR_TEST_CLOCK_PAST_2038"

#ifdef __cplusplus
#include <cstdlib>
#include <cstring>

namespace mivartest {

// True when this process runs with the clock moved to 15 March 2040.
inline bool ClockPast2038() {
  const char* v = std::getenv(MIVAR_PAST_2038_ENV);
  return v && std::strcmp(v, "1") == 0;
}

}  // namespace mivartest
#endif

#endif
