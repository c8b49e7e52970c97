#pragma once

// One side of the echo effect: a long delay line read with a slowly wobbling
// cubic tap, a tone filter and optional drive in the feedback path. The owner
// writes the line (input plus feedback, possibly crossed for ping-pong) after
// reading, so reading and writing stay separate steps.

#include <cstddef>

#include "tarrow_dsp/primitives/biquad.hpp"
#include "tarrow_dsp/primitives/delay_line.hpp"
#include "tarrow_dsp/primitives/smoothed.hpp"

namespace tarrow_dsp {

struct DelayVoice {
  struct Output {
    float wet;       // delayed sample scaled by the current wet gain
    float feedback;  // tone-filtered (and driven) sample for the line write
  };

  // Modulation swing in seconds at full depth.
  static constexpr float kModulationSeconds = 0.0022f;
  // Drive below this counts as off: the feedback path is the tone filter alone.
  static constexpr float kMinDrive = 1e-4f;

  // The tape saturation of the feedback path, tanh(g x) / h with
  // h = 0.6 k + 1 and k = drive / 2. g is 24 k + 1 unless that would make
  // feedback * g / h, the loop's small-signal gain before the owner's
  // feedback scale, exceed 1; then g = h / feedback.
  struct TapeDrive {
    float gain;             // 24 k + 1
    float ceiling_divisor;  // 0.6 k + 1
    explicit TapeDrive(float drive) noexcept;
    float f(float x, float feedback) const noexcept;
  };

  DelayLine line;
  float lfo_phase = 0.0f;      // cycles, [0, 1)
  float lfo_increment = 0.0f;  // cycles per sample
  Biquad tone;
  float sample_rate;
  Smoothed time;      // seconds
  Smoothed feedback;  // 0..1
  Smoothed wet;       // linear gain
  float drive = 0.0f;           // 0..1
  float depth = 0.0f;           // modulation depth 0..1
  float feedback_copy = 0.0f;   // feedback.current after the last read

  DelayVoice(std::size_t line_length, float fs) : line(line_length), sample_rate(fs) {}

  Output read() noexcept;

  // The echo of a stereo block, both voices side by side: per sample, each
  // voice read()s, each line is pushed its channel plus the feedback output
  // of its own voice (of the other one with ping-pong) times that voice's
  // feedback gain and `feedback_scale`, and each channel gets its voice's
  // wet sample added. Bit for bit that loop, with the arithmetic of the two
  // voices sharing vector instructions.
  static void run_pair(DelayVoice& left, DelayVoice& right, bool pingpong, float feedback_scale, float* out_left,
                       float* out_right, std::size_t frames) noexcept;
};

}  // namespace tarrow_dsp
