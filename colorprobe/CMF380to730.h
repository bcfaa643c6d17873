// The built-in colour-matching functions: CIE 1931 2-degree observer from 380
// to 730 nm in 1 nm steps, scaled by 683.002 (y-bar at 555 nm = 683.002);
// 351 x-bar values, then 351 y-bar, then 351 z-bar.
#pragma once

enum { CMF_SAMPLES = 351, CMF_VALUES = 3 * CMF_SAMPLES };

extern const double* const CMFData;
