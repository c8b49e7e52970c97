#pragma once

// Constant-power pan law shared by the microphones and the metronome:
// pan -1 is fully left, 0 puts cos(pi/4) on both sides, +1 is fully right.

#include <cmath>
#include <numbers>

namespace tarrow_dsp {

struct StereoSample {
  float left = 0.0f;
  float right = 0.0f;
};

inline float pan_angle(float pan) { return (0.5f * pan + 0.5f) * (std::numbers::pi_v<float> / 2.0f); }

inline StereoSample pan_law(float x, float pan) {
  const float a = pan_angle(pan);
  return {x * std::cos(a), x * std::sin(a)};
}

}  // namespace tarrow_dsp
