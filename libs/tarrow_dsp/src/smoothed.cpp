/*
 * Turns a time constant in seconds into a per-sample coefficient exp(-1/(tau·rate)). When that
 * product is not positive and finite it returns 0; for example, 25 ms at 48 kHz gives exp(-1/1200)
 * ≈ 0.99917.
 */
#include "tarrow_dsp/primitives/smoothed.hpp"

#include <cmath>

namespace tarrow_dsp {

float smoothing_coefficient(float tau_seconds, float sample_rate) noexcept {
  const double samples = static_cast<double>(tau_seconds) * static_cast<double>(sample_rate);
  if (!(samples > 0.0) || !std::isfinite(samples)) return 0.0f;
  return static_cast<float>(std::exp(-1.0 / samples));
}

}  // namespace tarrow_dsp
