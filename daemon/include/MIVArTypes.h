// Fixed-width names used across the daemon's records.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint8_t UINT8;
typedef int8_t INT8;
typedef uint16_t UINT16;
typedef int16_t INT16;
typedef uint32_t UINT32;
typedef int32_t INT32;

#define MIVAR_PACKED __attribute__((packed))
