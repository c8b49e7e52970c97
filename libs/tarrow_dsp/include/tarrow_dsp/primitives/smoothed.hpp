#pragma once

// One-pole parameter smoothing: every control that reaches the audio path
// glides toward its new value instead of jumping, so knob moves never click.

namespace tarrow_dsp {

// Per-sample coefficient for a time constant of `tau_seconds` at `sample_rate`:
// exp(-1 / (tau * fs)). A time constant or rate that is not positive, or not a
// number, gives 0, which makes the value jump straight to its target.
float smoothing_coefficient(float tau_seconds, float sample_rate) noexcept;

struct Smoothed {
  float current = 0.0f;
  float target = 0.0f;
  float coefficient = 0.0f;

  constexpr Smoothed() = default;
  constexpr Smoothed(float start, float coeff) noexcept : current(start), target(start), coefficient(coeff) {}
  constexpr Smoothed(float start, float goal, float coeff) noexcept
      : current(start), target(goal), coefficient(coeff) {}

  // Written as (current - target) * k + target so that a coefficient of 0 lands
  // exactly on the target and a settled value stays bit-identical.
  float step() noexcept {
    current = (current - target) * coefficient + target;
    return current;
  }
};

}  // namespace tarrow_dsp
