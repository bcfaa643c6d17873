/* CMPI 2.0: platform definitions. */
#ifndef _CMPIOS_H_
#define _CMPIOS_H_

#include <stdlib.h>
#include <time.h>

/* Threads, mutexes and conditions are untyped pointers, so the compiler accepts one in place of
   another. */
#define CMPI_THREAD_RETURN void*
#define CMPI_THREAD_TYPE void*
#define CMPI_MUTEX_TYPE void*
#define CMPI_COND_TYPE void*
#define CMPI_THREAD_CDECL
#define CMPI_THREAD_KEY_TYPE unsigned long int

#if defined(__GNUC__)
#define CMPI_EXPORT __attribute__((visibility("default")))
#define CMPI_IMPORT
#else
#define CMPI_EXPORT
#define CMPI_IMPORT
#endif

#ifdef __cplusplus
/* C linkage keeps the exported name unmangled, so it can be looked up by name. */
#define CMPI_EXTERN_C extern "C" CMPI_EXPORT
#else
#define CMPI_EXTERN_C CMPI_EXPORT
#endif

#endif
