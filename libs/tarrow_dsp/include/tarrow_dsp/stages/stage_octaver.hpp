#pragma once

// Analog-style octave divider: flip-flops clocked by upward zero crossings
// give square waves one and two octaves below, shaped by the input envelope
// and rounded off by low-pass filters.

#include <cstdint>

#include "tarrow_dsp/primitives/biquad.hpp"

namespace tarrow_dsp {

class Octaver {
 public:
  explicit Octaver(float sample_rate);

  // One sample with the block-rate levels (only called while the octaver is on).
  float process(float x, float one_down, float two_down, float direct) noexcept;

  float envelope() const noexcept { return envelope_; }
  float sign_one() const noexcept { return s1_; }
  float sign_two() const noexcept { return s2_; }

 private:
  float envelope_ = 0.0f;
  float s1_ = 1.0f;
  float s2_ = 1.0f;
  float previous_ = 0.0f;
  std::uint32_t crossings_ = 0;
  Biquad low_one_;
  Biquad low_two_;
};

}  // namespace tarrow_dsp
