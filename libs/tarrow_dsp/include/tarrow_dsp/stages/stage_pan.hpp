#pragma once

// Constant-power pan law shared by the microphones and the metronome:
// pan -1 is fully left, 0 puts cos(pi/4) on both sides, +1 is fully right.

#include <cmath>
#include <limits>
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

// pan_law with its two gains kept for the last pan seen: a pan that has
// settled costs no trigonometry per sample, and the gains are the very values
// pan_law computes.
class PanGains {
 public:
  StereoSample apply(float x, float pan) noexcept {
    if (!(pan == pan_)) {
      pan_ = pan;
      const float a = pan_angle(pan);
      left_ = std::cos(a);
      right_ = std::sin(a);
    }
    return {x * left_, x * right_};
  }

 private:
  float pan_ = std::numeric_limits<float>::quiet_NaN();
  float left_ = 0.0f;
  float right_ = 0.0f;
};

}  // namespace tarrow_dsp
