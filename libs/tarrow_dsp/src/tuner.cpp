#include "tarrow_dsp/analysis/tuner.hpp"

#include <algorithm>
#include <cmath>

#include "tarrow_dsp/primitives/float_safety.hpp"

namespace tarrow_dsp {

float Tuner::detect() noexcept {
  const ScopedFlushDenormals no_denormals;
  for (std::size_t i = 0; i < kRingSize; ++i) unrolled_[i] = ring_[(pos_ + i) & (kRingSize - 1)];
  const float* x = unrolled_.data();

  float energy = 0.0f;
  for (std::size_t i = 0; i < kRingSize; ++i) energy += x[i] * x[i];
  const float rms = std::sqrt(energy / static_cast<float>(kRingSize));
  if (!(rms >= kMinRms)) return 0.0f;  // also a ring holding NaN

  const std::size_t tau_min = std::max<std::size_t>(2, saturating_cast<std::size_t>(std::floor(fs_ / kMaxFrequency)));
  const std::size_t tau_max = std::min<std::size_t>(saturating_cast<std::size_t>(std::floor(fs_ / kMinFrequency)), kMaxLag);
  if (tau_min >= tau_max) return 0.0f;

  float* d = diff_.data();
  for (std::size_t tau = tau_min; tau < tau_max; ++tau) {
    // Eight partial sums: the additions do not wait on one another and the
    // loop vectorises; this is the whole cost of an estimate.
    constexpr std::size_t kLanes = 8;
    float lane[kLanes] = {};
    const float* y = x + tau;
    for (std::size_t i = 0; i < kWindow; i += kLanes) {
      for (std::size_t l = 0; l < kLanes; ++l) {
        const float delta = x[i + l] - y[i + l];
        lane[l] += delta * delta;
      }
    }
    float sum = 0.0f;
    for (float part : lane) sum += part;
    d[tau] = sum;
  }

  // Cumulative mean normalisation, relative to the shortest lag considered.
  d[tau_min] = 1.0f;
  float running = 0.0f;
  for (std::size_t tau = tau_min + 1; tau < tau_max; ++tau) {
    running += d[tau];
    d[tau] = d[tau] * static_cast<float>(tau - tau_min) / std::max(running, 1e-12f);
  }

  // Candidates need both neighbours inside the range.
  const std::size_t first = tau_min + 1;
  if (tau_max < 2 || first > tau_max - 2) return 0.0f;
  const std::size_t last = tau_max - 2;

  std::size_t chosen = 0;
  for (std::size_t tau = first; tau <= last; ++tau) {
    if (d[tau] < kThreshold && d[tau] < d[tau + 1] && d[tau] <= d[tau - 1]) {
      chosen = tau;
      break;
    }
  }
  if (chosen == 0) {
    std::size_t best = first;
    for (std::size_t tau = first + 1; tau <= last; ++tau) {
      if (d[tau] < d[best]) best = tau;
    }
    if (!(d[best] <= kMaxFallback)) return 0.0f;
    // The deepest value may sit on a slope that runs out of the lag range
    // (a low E at 96 kHz has its period beyond the longest lag). That is not
    // a dip, and refining it extrapolates to a meaningless lag.
    if (!(d[best] <= d[best - 1] && d[best] <= d[best + 1])) return 0.0f;
    chosen = best;
  }

  // Parabolic refinement. Around a true minimum the vertex lies within half a
  // sample; the clamp only guards the flat and rounding cases.
  const float a = d[chosen - 1], b = d[chosen], c = d[chosen + 1];
  const float denom = 2.0f * (2.0f * b - a - c);
  float offset = std::fabs(denom) < 1e-12f ? 0.0f : (c - a) / denom;
  offset = clamp_nan_low(offset, -0.5f, 0.5f);
  const float hz = fs_ / (static_cast<float>(chosen) + offset);
  return std::isfinite(hz) && hz > 0.0f ? hz : 0.0f;
}

}  // namespace tarrow_dsp
