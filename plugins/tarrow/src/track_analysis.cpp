/*
 * Measures a stereo track block by block. feed folds left and right into a mono sum, accumulates
 * the peak, the mono energy and the channel cross sums, and runs the mono through a band filter
 * bank in stack-held chunks. analysis_snapshot turns those sums into decibel figures and a width
 * value, bumps a revision and resets the sums, so each snapshot covers only the frames fed since
 * the previous one. process_track_analysis does both steps for each block and publishes the result
 * into a slot.
 */
#include "tarrow_plugin/track_analysis.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "tarrow_dsp/primitives/simd.hpp"

namespace tarrow_plugin {
namespace {

// Reported in place of the logarithm of zero, which would be minus infinity.
constexpr float kSilentDb = -200.0f;
// The mono sum goes to the filter bank in chunks of this many frames, held on
// the stack.
constexpr std::size_t kMonoChunk = 256;

float to_float(double x) {
  // Keep a double outside the float range from becoming undefined behaviour.
  if (!std::isfinite(x)) return static_cast<float>(x);
  // 3e38 lies just under the float maximum (about 3.4e38), so the cast stays defined; infinities
  // and NaN pass through unchanged.
  return static_cast<float>(std::clamp(x, -3.0e38, 3.0e38));
}

}  // namespace

TrackAnalyzer analysis_band_filters(float fs) {
  TrackAnalyzer a;
  a.bank_.prepare(fs);
  return a;
}

void TrackAnalyzer::feed(std::span<const float> left, std::span<const float> right) {
  const std::size_t n = std::min(left.size(), right.size());
  std::array<float, kMonoChunk> mono;
  for (std::size_t start = 0; start < n; start += kMonoChunk) {
    const std::size_t count = std::min(kMonoChunk, n - start);
    for (std::size_t j = 0; j < count; ++j) {
      const std::size_t i = start + j;
      // A non-finite sample counts as silence, so one NaN or infinity cannot poison the running
      // sums.
      const float l = std::isfinite(left[i]) ? left[i] : 0.0f;
      const float r = std::isfinite(right[i]) ? right[i] : 0.0f;
      const float m = (l + r) * 0.5f;
      mono[j] = m;
      peak_ = std::max(peak_, std::fabs(m));
      sum_mono_sq_ += static_cast<double>(m) * m;
      sum_lr_ += static_cast<double>(l) * r;
      sum_ll_ += static_cast<double>(l) * l;
      sum_rr_ += static_cast<double>(r) * r;
      ++frames_;
    }
    bank_.process(std::span<const float>(mono.data(), count));
  }
}

TrackAnalysis analysis_snapshot(TrackAnalyzer& a) {
  TrackAnalysis out;
  a.revision_ += 1;
  out.revision = a.revision_;
  for (std::size_t i = 0; i < kAnalysisBandCount; ++i) {
    const float e = a.bank_.bands()[i].energy;
    out.bands_db[i] = e > 1e-20f ? 10.0f * std::log10(e) : kSilentDb;
  }
  const double rms = a.frames_ > 0 ? std::sqrt(a.sum_mono_sq_ / static_cast<double>(a.frames_)) : 0.0;
  // This is the plain RMS of the mono sum in dB: a steady 0.5 gives 20·log10(0.5) ≈ -6.02.
  out.lufs = rms > 1e-10 ? to_float(20.0 * std::log10(rms)) : kSilentDb;
  out.peak_db = a.peak_ > 1e-10f ? 20.0f * std::log10(a.peak_) : kSilentDb;
  // Crest is clamped at zero, so it never goes negative.
  out.crest_db = std::max(out.peak_db - out.lufs, 0.0f);
  const double s = std::sqrt(a.sum_rr_ * a.sum_ll_);
  // sum_lr / s is the channel correlation r, and width = (1 − r) / 2. Identical channels give 0,
  // uncorrelated channels 0.5, and opposite polarity 1. A silent channel makes s zero and gives 0.
  const double width = s > 1e-20 ? (1.0 - a.sum_lr_ / s) * 0.5 : 0.0;
  out.width = to_float(std::clamp(width, 0.0, 1.0));
  // The sums are reset after reading, so the next snapshot starts from an empty window.
  a.peak_ = 0.0f;
  a.sum_mono_sq_ = 0.0;
  a.frames_ = 0;
  a.sum_lr_ = 0.0;
  a.sum_ll_ = 0.0;
  a.sum_rr_ = 0.0;
  return sanitize_analysis(out);
}

void process_track_analysis(TrackAnalyzer& analyzer, AnalysisSlot& slot, std::span<const float> left,
                            std::span<const float> right) {
  analyzer.feed(left, right);
  slot.publish(analysis_snapshot(analyzer));
}

}  // namespace tarrow_plugin
