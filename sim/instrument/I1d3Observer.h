// The observer the simulated instrument's light is judged by: the CIE 1931
// 2-degree standard observer, as tabulated at 5 nm from 380 to 780 nm, and on
// the instrument's 1 nm grid from 380 to 730 nm (Sprague interpolation, in
// cd/m2 per W/(sr m2 nm): scaled by 683.002).
#pragma once

namespace i1d3sim {

constexpr int kObserver5nmSamples = 81;  // 380..780 nm
constexpr int kObserverSamples = 351;    // 380..730 nm

// x-bar, y-bar, z-bar at 380 + 5k nm.
extern const double kCie1931[3][kObserver5nmSamples];

// 351 x-bar values, then 351 y-bar, then 351 z-bar, at 380 + i nm, scaled.
const double* Observer();

}  // namespace i1d3sim
