#pragma once

// Two-voice chorus: two taps of one short line, each swept by its own LFO
// (the second 13 % faster and 30 % further back), averaged back to mono.

#include <span>

#include "tarrow_dsp/primitives/delay_line.hpp"
#include "tarrow_dsp/primitives/smoothed.hpp"

namespace tarrow_dsp {

class Chorus {
 public:
  explicit Chorus(float sample_rate);

  void update(float rate, float depth, float mix, float feedback, bool on) noexcept;
  float process(float x) noexcept;
  // The block in place: the same as process(x) on each sample in turn.
  void process(std::span<float> block) noexcept;

  const DelayLine& line() const noexcept { return line_; }

 private:
  DelayLine line_;
  float phase1_ = 0.0f;
  float phase2_ = 0.0f;
  float increment1_ = 0.0f;
  float increment2_ = 0.0f;
  float sample_rate_;
  Smoothed depth_;
  Smoothed mix_;
  Smoothed feedback_;
  float last_ = 0.0f;

  // One sample, given the two taps' nominal delays (the same every sample).
  float step(float x, float base, float far_base) noexcept;
};

}  // namespace tarrow_dsp
