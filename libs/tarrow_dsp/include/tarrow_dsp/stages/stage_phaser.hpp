#pragma once

// Four-stage phaser: all-pass sections swept exponentially between 200 Hz and
// about 2.1 kHz by a sine LFO, with a little feedback around the chain.

#include <array>
#include <span>

#include "tarrow_dsp/primitives/biquad.hpp"
#include "tarrow_dsp/primitives/smoothed.hpp"

namespace tarrow_dsp {

class Phaser {
 public:
  explicit Phaser(float sample_rate);

  void update(float rate, bool on) noexcept;
  float process(float x) noexcept;
  // The block in place: the same as process(x) on each sample in turn.
  void process(std::span<float> block) noexcept;

  float lfo_phase() const noexcept { return phase_; }
  float lfo_increment() const noexcept { return increment_; }

 private:
  std::array<Biquad, 4> sections_{};
  float phase_ = 0.0f;
  float increment_ = 0.0f;
  float feedback_ = 0.0f;
  float sample_rate_;
  Smoothed depth_;
  Smoothed mix_;

  // Moves the LFO on and gives the sections' frequency for this sample.
  float sweep_frequency(float depth) noexcept;
  // Runs the four sections with the coefficients of `design`.
  float filter(float x, float mix, const Biquad& design) noexcept;
};

}  // namespace tarrow_dsp
