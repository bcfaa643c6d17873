// The simulated panel's own figures in the form the colour judge derives a
// preset's limits from: they bound what a preset can reach on it (BT.2020's
// red and blue lie outside its native gamut; sRGB D50's white gains so little
// per luminance step that the maximum pass's readings fall short of its aim;
// the native preset aims at the panel's full white).
#pragma once

#include "ColorJudge.h"
#include "tesmarpanel/Panel.h"
#include "tesmarsim/TesmarApp.h"

namespace colorjudge {

inline PanelFigures SimPanelFigures() {
  const tesmarpanel::PanelSpec s;
  return {{{s.red.x, s.red.y}, {s.green.x, s.green.y}, {s.blue.x, s.blue.y}, {s.white.x, s.white.y}}, s.whiteLuminance};
}

// One luminance-offset step of the simulated scaler, in cd/m2 of set point.
constexpr double kSimLumStepCdm2 = tesmarsim::kLumStepCdm2;

}  // namespace colorjudge
