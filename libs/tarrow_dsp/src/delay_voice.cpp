#include "tarrow_dsp/delay_voice.hpp"

#include <cmath>
#include <numbers>

#include "tarrow_dsp/curves.hpp"
#include "tarrow_dsp/float_safety.hpp"

namespace tarrow_dsp {

namespace {
// Keeps an LFO phase in [0, 1): one subtraction in the normal case, a full
// fold when an increment of a cycle or more (or a NaN) got in.
float wrap_phase(float phase) noexcept {
  if (phase >= 1.0f) phase -= 1.0f;
  if (!(phase >= 0.0f && phase < 1.0f)) {
    phase = std::isfinite(phase) ? phase - std::floor(phase) : 0.0f;
    if (phase >= 1.0f) phase = 0.0f;  // floor rounding on tiny negatives
  }
  return phase;
}
}  // namespace

DelayVoice::Output DelayVoice::read() noexcept {
  const float gain = wet.step();
  const float seconds = time.step();
  feedback_copy = feedback.step();

  lfo_phase = wrap_phase(lfo_phase + lfo_increment);

  const float t = std::sin(2.0f * std::numbers::pi_v<float> * lfo_phase) * depth * kModulationSeconds * sample_rate +
                  seconds * sample_rate;
  const float y = line.read_cubic(t);

  float f = tone.process(y);
  if (drive > kMinDrive) {
    const float k = 0.5f * drive;
    f = ScaledTanh{24.0f * k + 1.0f, 0.6f * k + 1.0f}.f(f);
  }
  // Whatever reached the tone filter, the line write never receives a NaN.
  return {gain * y, finite_or_zero(flush_tiny(f))};
}

}  // namespace tarrow_dsp
