/*
 * Produces a chorus from one delay line read by two cubic taps. The taps sit at 11 ms and 14.3 ms,
 * each swept up to 4 ms·depth by its own sine LFO, with the second LFO running at 1.13 times the
 * first's rate. The near tap's output feeds back into the line. Depth, mix and feedback are
 * smoothed over 40 ms, and switching off fades mix to zero while the line keeps filling.
 */
#include "tarrow_dsp/stages/stage_chorus.hpp"

#include <cmath>
#include <numbers>

#include "tarrow_dsp/primitives/float_safety.hpp"
#include "tarrow_dsp/primitives/sine.hpp"

namespace tarrow_dsp {

namespace {
constexpr float kMinMix = 1e-4f;
constexpr float kBaseDelaySeconds = 0.011f;
constexpr float kSweepSeconds = 0.004f;

// One subtraction is enough while the increment stays below 1.
float advance_phase(float phase, float increment) {
  phase += increment;
  if (phase >= 1.0f) phase -= 1.0f;
  return phase;
}

// Maps phase to a sweep in [0, 1].
float sweep(float phase) { return 0.5f + 0.5f * sine(2.0f * std::numbers::pi_v<float> * phase); }
}  // namespace

Chorus::Chorus(float sample_rate)
    : line_(saturating_cast<std::size_t>(0.05f * sample_rate)),
      sample_rate_(sample_rate),
      depth_(0.0f, 0.0f, smoothing_coefficient(0.040f, sample_rate)),
      mix_(0.0f, 0.0f, smoothing_coefficient(0.040f, sample_rate)),
      feedback_(0.0f, 0.0f, smoothing_coefficient(0.040f, sample_rate)) {}

void Chorus::update(float rate, float depth, float mix, float feedback, bool on) noexcept {
  // Rate 0 gives 0.1 Hz and rate 1 gives 5.1 Hz.
  const float hz = 5.0f * rate + 0.1f;
  increment1_ = hz / sample_rate_;
  increment2_ = 1.13f * hz / sample_rate_;
  depth_.target = depth;
  mix_.target = on ? mix : 0.0f;
  feedback_.target = feedback;
}

float Chorus::process(float x) noexcept {
  // At 48 kHz, base is 528 samples and far is 686.4, well inside the 2400-sample line.
  const float base = kBaseDelaySeconds * sample_rate_;
  return step(x, base, 1.3f * base);
}

void Chorus::process(std::span<float> block) noexcept {
  const float base = kBaseDelaySeconds * sample_rate_;
  const float far_base = 1.3f * base;
  for (float& x : block) x = step(x, base, far_base);
}

float Chorus::step(float x, float base, float far_base) noexcept {
  const float depth = depth_.step();
  const float mix = mix_.step();
  const float feedback = feedback_.step();
  if (mix < kMinMix) {
    // Keep the line filled so switching on reads recent signal.
    line_.push(x);
    return x;
  }
  // The previous near output is fed back at 0.7·feedback. flush_tiny stops small values from
  // recirculating in the line.
  line_.push(flush_tiny(x + feedback * last_ * 0.7f));
  const float span = depth * kSweepSeconds * sample_rate_;
  phase1_ = advance_phase(phase1_, increment1_);
  const DelayLine::Tap near = line_.tap(base + span * sweep(phase1_));
  phase2_ = advance_phase(phase2_, increment2_);
  const DelayLine::Tap far = line_.tap(far_base + span * sweep(phase2_));
  const auto [y1, y2] = line_.read_cubic_pair(near, line_, far);
  last_ = flush_tiny(y1);
  // Averaging the two sides gives x + mix·((y1 + y2)/2 - x).
  const float left = x + mix * (y1 - x);
  const float right = x + mix * (y2 - x);
  return (left + right) / 2.0f;
}

}  // namespace tarrow_dsp
