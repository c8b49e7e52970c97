#include "tarrow_dsp/stages/pitch_shifter.hpp"

#include <cmath>
#include <limits>
#include <numbers>

#include "tarrow_dsp/primitives/float_safety.hpp"
#include "tarrow_dsp/primitives/sine.hpp"

namespace tarrow_dsp {

PitchShifter::PitchShifter(float grain, std::size_t line_length)
    : line_(line_length), grain_(clamp_nan_low(grain, 1.0f, std::numeric_limits<float>::max())) {}

float PitchShifter::process(float x, float ratio) noexcept {
  line_.push(x);

  // The phases wrap into [0, 1). A float floor costs two conversions on the
  // sample-to-sample path of the phase, and nearly every step stays inside
  // (0, 1), where the floor is +0 and h - 0 is h: those steps skip it. Zero
  // itself goes the long way (h - floor(h) turns -0 into +0).
  const float h = (1.0f - ratio) / grain_ + phase_;
  if (h > 0.0f && h < 1.0f) {
    phase_ = h;
  } else if (std::isfinite(h)) {
    phase_ = h - std::floor(h);
    if (phase_ >= 1.0f) phase_ = 0.0f;  // h a hair below an integer rounds up
  }
  // phase_ is in [0, 1), so the second head's phase + 0.5 is in [0.5, 1.5]
  // and its floor is 0 below 1 and 1 from there: a select, not a floor.
  const float second = phase_ + 0.5f;
  const float p2 = second < 1.0f ? second : second - 1.0f;

  const float y1 = line_.read_cubic(grain_ * phase_ + 1.0f);
  const float y2 = line_.read_cubic(grain_ * p2 + 1.0f);
  constexpr float pi = std::numbers::pi_v<float>;
  return sine(pi * phase_) * y1 + sine(pi * p2) * y2;
}

}  // namespace tarrow_dsp
