/*
 * Doubles a part by adding the left input, delayed by delay_ms and scaled by 0.8, into the right
 * channel. A 40 ms mix fade switches it on and off, and the function returns only the new right
 * sample.
 */
#include "tarrow_dsp/stages/stage_doubler.hpp"

#include "tarrow_dsp/primitives/float_safety.hpp"

namespace tarrow_dsp {

namespace {
constexpr float kMinMix = 1e-4f;
constexpr float kCopyLevel = 0.8f;
}  // namespace

Doubler::Doubler(float sample_rate)
    : line_(saturating_cast<std::size_t>(0.1f * sample_rate)),
      sample_rate_(sample_rate),
      mix_(0.0f, 0.0f, smoothing_coefficient(0.040f, sample_rate)) {}

void Doubler::update(float delay_ms, bool on) noexcept {
  delay_ms_ = delay_ms;
  mix_.target = on ? 1.0f : 0.0f;
}

float Doubler::process(float left, float right) noexcept {
  const float mix = mix_.step();
  line_.push(left);
  // At 48 kHz a delay of 20 ms reads 960 samples back. The line holds 0.1 s, so the delay must
  // stay under that.
  if (mix >= kMinMix) right += mix * kCopyLevel * line_.read_cubic(delay_ms_ * 0.001f * sample_rate_);
  return right;
}

}  // namespace tarrow_dsp
