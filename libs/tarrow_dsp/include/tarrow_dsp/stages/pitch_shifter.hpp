#pragma once

// Two-head granular pitch shifter (the reverb's shimmer). Two read heads sweep
// a delay line half a grain apart; each fades in and out with a half-sine over
// one grain, so the moments a head jumps back are always silent.

#include <cstddef>

#include "tarrow_dsp/primitives/delay_line.hpp"

namespace tarrow_dsp {

class PitchShifter {
 public:
  // `grain` is in samples and not rounded; it is kept at 1 or more (NaN gives
  // 1) so the phase step never divides by zero. `line_length` is the minimum
  // line length; the line rounds it up to a power of two.
  PitchShifter(float grain, std::size_t line_length);

  // Writes x and returns one sample shifted by `ratio` (2 an octave up, 0.5 an
  // octave down, 1 no shift). A ratio that is not a number holds the heads
  // where they are.
  float process(float x, float ratio) noexcept;

  float grain() const noexcept { return grain_; }
  float phase() const noexcept { return phase_; }
  const DelayLine& line() const noexcept { return line_; }

 private:
  DelayLine line_;
  float grain_;
  float phase_ = 0.0f;
};

}  // namespace tarrow_dsp
