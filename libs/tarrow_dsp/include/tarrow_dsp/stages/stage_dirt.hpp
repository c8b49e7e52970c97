#pragma once

// Dirt pedal: a sweepable mid peak into a hard tanh drive (anti-aliased, not
// oversampled) and a fixed 6.5 kHz low-pass, then the volume control.

#include <span>

#include "tarrow_dsp/primitives/biquad.hpp"
#include "tarrow_dsp/primitives/curves.hpp"
#include "tarrow_dsp/primitives/oversampler.hpp"
#include "tarrow_dsp/primitives/smoothed.hpp"

namespace tarrow_dsp {

class Dirt {
 public:
  explicit Dirt(float sample_rate);

  void update(float dist, float filter, float volume, bool on) noexcept;
  float process(float x) noexcept;
  // A block in place: the same, sample for sample, as process on each, with
  // the drive's antiderivatives computed for the whole block at once.
  void process(std::span<float> block) noexcept;

  float volume() const noexcept { return volume_.current; }

 private:
  Biquad pre_filter_;
  Biquad post_filter_;
  Smoothed volume_;
  float drive_ = 0.0f;
  ScaledTanh curve_{1.0f, 1.0f};
  float sample_rate_;
  AntiAlias anti_alias_;
  bool on_ = false;
};

}  // namespace tarrow_dsp
