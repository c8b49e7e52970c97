/*
 * Computes level statistics for mono float samples. The samples are cut into windows of 0.05 ×
 * rate samples, and each window's RMS is kept. Peak, the clipping count and the overall sum of
 * squares are gathered in the same pass. The floor and top levels are the means of the lowest and
 * highest tenth of the window RMS values. Every level is converted to dB, with -200 as the lower
 * bound.
 */
#include "service_proto/level_stats.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace service_proto {
namespace {

constexpr float kFloorDb = -200.0f;

// Zero, negative or NaN magnitudes give the floor. For example, 0.5 gives about -6.02 dB.
float level_db(float magnitude) {
  if (!(magnitude > 0.0f)) return kFloorDb;
  return std::max(20.0f * std::log10(magnitude), kFloorDb);
}

float finite_or_zero(float x) { return std::isfinite(x) ? x : 0.0f; }

}  // namespace

LevelStats level_stats(std::span<const float> samples, float rate) {
  LevelStats stats;
  const std::size_t n = samples.size();
  // An empty input, or a rate that is not positive or is NaN, returns the default-constructed
  // stats.
  if (n == 0 || !(rate > 0.0f)) return stats;

  // At 48000 Hz a window is 2400 samples. Rates that give less than one sample use 1, and huge
  // values saturate.
  const float w_float = 0.05f * rate;
  std::size_t w = 1;
  if (w_float >= static_cast<float>(std::numeric_limits<std::size_t>::max())) {
    w = std::numeric_limits<std::size_t>::max();
  } else if (w_float >= 1.0f) {
    w = static_cast<std::size_t>(w_float);
  }

  std::vector<float> window_rms;
  window_rms.reserve(n / w + 1);
  float peak = 0.0f;
  std::size_t clipped = 0;
  double total = 0.0;
  // The last window may be shorter, and its RMS divides by its own length.
  for (std::size_t start = 0; start < n; start += std::min(w, n - start)) {
    const std::size_t len = std::min(w, n - start);
    double sum = 0.0;
    for (std::size_t i = start; i < start + len; ++i) {
      // Non-finite samples count as silence in every statistic.
      const float x = finite_or_zero(samples[i]);
      const float m = std::fabs(x);
      peak = std::max(peak, m);
      if (m >= 0.985f) ++clipped;
      sum += static_cast<double>(x) * static_cast<double>(x);
    }
    total += sum;
    window_rms.push_back(static_cast<float>(std::sqrt(sum / static_cast<double>(len))));
  }

  std::sort(window_rms.begin(), window_rms.end());
  // k is a tenth of the window count, at least 1: 25 windows give 2, and fewer than 20 give 1.
  const std::size_t k = std::max<std::size_t>(1, window_rms.size() / 10);
  float low = 0.0f;
  for (std::size_t i = 0; i < k; ++i) low += window_rms[i];
  float high = 0.0f;
  for (std::size_t i = window_rms.size() - k; i < window_rms.size(); ++i) high += window_rms[i];
  const float kf = static_cast<float>(k);
  low /= kf;
  high /= kf;

  stats.floor_db = level_db(low);
  const float top_db = level_db(high);
  stats.peak_db = level_db(peak);
  stats.rms_db = level_db(static_cast<float>(std::sqrt(total / static_cast<double>(n))));
  // When the floor sits at the -200 bound, the range reports 0, and it is never negative.
  stats.dynamic_range_db = stats.floor_db > kFloorDb ? std::max(top_db - stats.floor_db, 0.0f) : 0.0f;
  stats.duration_s = static_cast<float>(n) / rate;
  stats.clip_ratio = static_cast<float>(clipped) / static_cast<float>(n);
  return stats;
}

}  // namespace service_proto
