#pragma once

// Doubler: a short delayed copy of the left channel added to the right, which
// widens the image like a second take.

#include "tarrow_dsp/primitives/delay_line.hpp"
#include "tarrow_dsp/primitives/smoothed.hpp"

namespace tarrow_dsp {

class Doubler {
 public:
  explicit Doubler(float sample_rate);

  void update(float delay_ms, bool on) noexcept;

  // Feeds `left` into the line and returns the right channel with the copy added.
  float process(float left, float right) noexcept;

 private:
  DelayLine line_;
  float sample_rate_;
  Smoothed mix_;
  float delay_ms_ = 6.0f;
};

}  // namespace tarrow_dsp
