// Log gates of the daemon. A line prints when Module is 1 and Debug exceeds the
// line's threshold: above 0 error lines, above 1 progress lines, above 2 entry
// and exit traces. Lines go to standard output with printf.
// The gates are set by the receiver thread (the scaler's debug message) while
// every thread reads them, so they are atomics.
#pragma once

#include <atomic>
#include <cstdio>

extern std::atomic<int> Module;
extern std::atomic<int> Debug;

#define MIVAR_DEBUG_ERROR 0
#define MIVAR_DEBUG_PROGRESS 1
#define MIVAR_DEBUG_TRACE 2

#define MIVAR_LOG_AT(threshold, ...)                                                                              \
  do {                                                                                                            \
    if (::Module.load(std::memory_order_relaxed) == 1 && ::Debug.load(std::memory_order_relaxed) > (threshold)) { \
      printf(__VA_ARGS__);                                                                                        \
      fflush(stdout);                                                                                             \
    }                                                                                                             \
  } while (0)

#define MIVAR_ERR(...) MIVAR_LOG_AT(MIVAR_DEBUG_ERROR, __VA_ARGS__)
#define MIVAR_PROG(...) MIVAR_LOG_AT(MIVAR_DEBUG_PROGRESS, __VA_ARGS__)
#define MIVAR_TRACE(...) MIVAR_LOG_AT(MIVAR_DEBUG_TRACE, __VA_ARGS__)

// Lines that print without a gate.
#define MIVAR_ALWAYS(...) \
  do {                    \
    printf(__VA_ARGS__);  \
    fflush(stdout);       \
  } while (0)

typedef struct __Modules {
  int bModuleNumber;
  char bModuleName[50];
} Modules;

extern const Modules sModules[8];

// Sets the gates; prints the module table when either argument is 0.
void MIVArDebugPrint(int module, int level);
