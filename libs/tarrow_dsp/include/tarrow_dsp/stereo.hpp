#pragma once

// A stereo sample and the constant-power pan law shared by the microphones
// and the metronome: pan -1 is fully left, 0 puts cos(pi/4) on both sides,
// +1 is fully right.

#include <cmath>
#include <numbers>

namespace tarrow_dsp {

struct StereoSample {
  float left = 0.0f;
  float right = 0.0f;
};

inline StereoSample constant_power_pan(float x, float pan) noexcept {
  const float angle = (0.5f * pan + 0.5f) * (0.5f * std::numbers::pi_v<float>);
  return {x * std::cos(angle), x * std::sin(angle)};
}

}  // namespace tarrow_dsp
