/*
 * Implements a distortion pedal. A peaking pre-filter feeds a ScaledTanh curve with antiderivative
 * anti-aliasing, followed by a fixed 6.5 kHz low-pass and a smoothed volume. When the pedal is off
 * only the volume runs, easing to unity, and the filters and clipper state stay untouched.
 */
#include "tarrow_dsp/stages/stage_dirt.hpp"

#include "tarrow_dsp/primitives/curves.hpp"

namespace tarrow_dsp {

Dirt::Dirt(float sample_rate)
    : volume_(1.0f, 1.0f, smoothing_coefficient(0.025f, sample_rate)), sample_rate_(sample_rate) {
  post_filter_.design(BiquadKind::LowPass, sample_rate, 6500.0f, 0.707f, 0.0f);
}

void Dirt::update(float dist, float filter, float volume, bool on) noexcept {
  if (dist != drive_) {
    drive_ = dist;
    const float k = 1.6f * dist;
    // k = 1.6·dist, so dist 1 gives ScaledTanh{39.4, 1.96}.
    curve_ = ScaledTanh{24.0f * k + 1.0f, 0.6f * k + 1.0f};
    anti_alias_.forget_antiderivative();
  }
  on_ = on;
  // The peak moves from 300 Hz at filter 0 to 4300 Hz at filter 1, always with an 8 dB boost.
  pre_filter_.design(BiquadKind::Peak, sample_rate_, filter * 4000.0f + 300.0f, 0.9f, 8.0f);
  volume_.target = on ? volume + 0.4f : 1.0f;
}

float Dirt::process(float x) noexcept {
  if (on_) {
    x = post_filter_.process(anti_alias_.apply(curve_, pre_filter_.process(x)));
  }
  return volume_.step() * x;
}

// The block form applies the same per-sample order as process(float), stage by stage.
void Dirt::process(std::span<float> block) noexcept {
  if (on_) {
    for (float& x : block) x = pre_filter_.process(x);
    anti_alias_.apply(curve_, block.data(), block.size());
    for (float& x : block) x = post_filter_.process(x);
  }
  for (float& x : block) x = volume_.step() * x;
}

}  // namespace tarrow_dsp
