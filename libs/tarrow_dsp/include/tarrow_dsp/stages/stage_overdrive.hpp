#pragma once

// Overdrive pedal: mid-hump pre-filtering, a biased soft clipper run 4x
// oversampled with anti-aliasing, a tone low-pass and a little of the clean
// input blended back, then the level control.

#include <span>

#include "tarrow_dsp/primitives/biquad.hpp"
#include "tarrow_dsp/primitives/curves.hpp"
#include "tarrow_dsp/primitives/oversampler.hpp"
#include "tarrow_dsp/primitives/smoothed.hpp"

namespace tarrow_dsp {

class Overdrive {
 public:
  explicit Overdrive(float sample_rate);

  void update(float dist, float tone, float level, bool on) noexcept;
  float process(float x) noexcept;
  // A block in place, the same as process on each sample.
  void process(std::span<float> block) noexcept;

  float level() const noexcept { return level_.current; }

 private:
  Biquad high_pass_;
  Biquad mid_peak_;
  Oversampler oversampler_;
  Biquad tone_;
  Smoothed level_;
  float drive_ = 0.0f;
  BiasedSoftClip clip_;
  float sample_rate_;
  bool on_ = false;
};

}  // namespace tarrow_dsp
