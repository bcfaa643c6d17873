/* LD_PRELOAD for the emulated runs past 2038: moves the wall clock of the
   process (and of every process it starts, which inherit the preload and the
   anchor below) to MIVAR_PAST_2038_CLOCK at the start of the run; it then runs
   on at the real clock's pace. The monotonic clocks are left alone.

   Built for armhf without _TIME_BITS=64, as the system's own units are: the
   names clock_gettime, time and gettimeofday are the 32-bit ones the system
   libraries call (SQLite, OpenSSL, libstdc++), which fail with EOVERFLOW past
   2038 as they would on a real clock; __clock_gettime64, __time64 and
   __gettimeofday64 are the ones the product, built with 64-bit time, calls. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

#include "Past2038Clock.h"

#if defined(_TIME_BITS) && _TIME_BITS == 64
#error "built for the system's 32-bit time names"
#endif

struct timespec64 {
  int64_t tv_sec;
  int32_t tv_nsec;
  int32_t pad;
};
struct timeval64 {
  int64_t tv_sec;
  int64_t tv_usec;
};

typedef int (*clock_gettime64_fn)(clockid_t, struct timespec64*);

static int64_t gShift; /* seconds added to the real wall clock */

static clock_gettime64_fn Real(void) {
  static clock_gettime64_fn real;
  if (!real) real = (clock_gettime64_fn)dlsym(RTLD_NEXT, "__clock_gettime64");
  return real;
}

static int Wall(clockid_t id) { return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE; }

/* The anchor is the real time the run started at, kept in the environment so
   that processes started later share the one moved clock. */
__attribute__((constructor)) static void Anchor(void) {
  struct timespec64 now;
  if (!Real() || Real()(CLOCK_REALTIME, &now) != 0) abort();
  const char* anchor = getenv("MIVAR_TEST_CLOCK_ANCHOR");
  long long start = anchor ? atoll(anchor) : 0;
  if (start <= 0) {
    char text[32];
    start = now.tv_sec;
    snprintf(text, sizeof text, "%lld", start);
    setenv("MIVAR_TEST_CLOCK_ANCHOR", text, 1);
  }
  gShift = MIVAR_PAST_2038_CLOCK - start;
  setenv(MIVAR_PAST_2038_ENV, "1", 1);
}

int __clock_gettime64(clockid_t id, struct timespec64* ts) {
  const int rc = Real()(id, ts);
  if (rc == 0 && Wall(id)) ts->tv_sec += gShift;
  return rc;
}

int64_t __time64(int64_t* t) {
  struct timespec64 ts;
  if (__clock_gettime64(CLOCK_REALTIME, &ts) != 0) return -1;
  if (t) *t = ts.tv_sec;
  return ts.tv_sec;
}

int __gettimeofday64(struct timeval64* tv, void* tz) {
  (void)tz;
  struct timespec64 ts;
  if (__clock_gettime64(CLOCK_REALTIME, &ts) != 0) return -1;
  if (tv) {
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = ts.tv_nsec / 1000;
  }
  return 0;
}

/* The 32-bit names: what glibc answers for a time beyond them. */
int clock_gettime(clockid_t id, struct timespec* ts) {
  struct timespec64 t;
  if (__clock_gettime64(id, &t) != 0) return -1;
  if (t.tv_sec > INT32_MAX || t.tv_sec < INT32_MIN) {
    errno = EOVERFLOW;
    return -1;
  }
  ts->tv_sec = (time_t)t.tv_sec;
  ts->tv_nsec = t.tv_nsec;
  return 0;
}

time_t time(time_t* out) {
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return (time_t)-1;
  if (out) *out = ts.tv_sec;
  return ts.tv_sec;
}

int gettimeofday(struct timeval* tv, void* tz) {
  (void)tz;
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return -1;
  tv->tv_sec = ts.tv_sec;
  tv->tv_usec = ts.tv_nsec / 1000;
  return 0;
}
