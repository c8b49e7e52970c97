#include "tarrow_plugin/track_analysis.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "tarrow_dsp/primitives/simd.hpp"

namespace tarrow_plugin {
namespace {

constexpr float kSilentDb = -200.0f;
// The mono sum goes to the filter bank in chunks of this many frames, held on
// the stack.
constexpr std::size_t kMonoChunk = 256;

float to_float(double x) {
  // Keep a double outside the float range from becoming undefined behaviour.
  if (!std::isfinite(x)) return static_cast<float>(x);
  return static_cast<float>(std::clamp(x, -3.0e38, 3.0e38));
}

}  // namespace

TrackAnalysis default_track_analysis() {
  TrackAnalysis a;
  a.bands_db.fill(kSilentDb);
  a.lufs = kSilentDb;
  a.peak_db = kSilentDb;
  return a;
}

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
  for (std::size_t i = 0; i < ANALYSIS_BAND_COUNT; ++i) {
    const float e = a.bank_.bands()[i].energy;
    out.bands_db[i] = e > 1e-20f ? 10.0f * std::log10(e) : kSilentDb;
  }
  const double rms = a.frames_ > 0 ? std::sqrt(a.sum_mono_sq_ / static_cast<double>(a.frames_)) : 0.0;
  out.lufs = rms > 1e-10 ? to_float(20.0 * std::log10(rms)) : kSilentDb;
  out.peak_db = a.peak_ > 1e-10f ? 20.0f * std::log10(a.peak_) : kSilentDb;
  out.crest_db = std::max(out.peak_db - out.lufs, 0.0f);
  const double s = std::sqrt(a.sum_rr_ * a.sum_ll_);
  const double width = s > 1e-20 ? (1.0 - a.sum_lr_ / s) * 0.5 : 0.0;
  out.width = to_float(std::clamp(width, 0.0, 1.0));
  a.peak_ = 0.0f;
  a.sum_mono_sq_ = 0.0;
  a.frames_ = 0;
  a.sum_lr_ = 0.0;
  a.sum_ll_ = 0.0;
  a.sum_rr_ = 0.0;
  return sanitize_analysis(out);
}

AnalysisSlot::AnalysisSlot() {
  {
    const TrackAnalysis d = default_track_analysis();
    for (std::size_t i = 0; i < ANALYSIS_BAND_COUNT; ++i) {
      bands_[i].store(std::bit_cast<std::uint32_t>(d.bands_db[i]), std::memory_order_relaxed);
    }
    lufs_.store(std::bit_cast<std::uint32_t>(d.lufs), std::memory_order_relaxed);
    peak_db_.store(std::bit_cast<std::uint32_t>(d.peak_db), std::memory_order_relaxed);
  }
}

void AnalysisSlot::publish(const TrackAnalysis& r) {
  // Odd while the record is being written. Each payload store is a release
  // (free on x86), so a reader that sees any new word also sees the odd
  // sequence number on its second look; ThreadSanitizer does not model
  // stand-alone fences, so none are used.
  const std::uint64_t q = seq_.load(std::memory_order_relaxed);
  seq_.store(q + 1, std::memory_order_relaxed);
  for (std::size_t i = 0; i < ANALYSIS_BAND_COUNT; ++i) {
    bands_[i].store(std::bit_cast<std::uint32_t>(r.bands_db[i]), std::memory_order_release);
  }
  lufs_.store(std::bit_cast<std::uint32_t>(r.lufs), std::memory_order_release);
  peak_db_.store(std::bit_cast<std::uint32_t>(r.peak_db), std::memory_order_release);
  crest_db_.store(std::bit_cast<std::uint32_t>(r.crest_db), std::memory_order_release);
  width_.store(std::bit_cast<std::uint32_t>(r.width), std::memory_order_release);
  revision_.store(r.revision, std::memory_order_release);
  seq_.store(q + 2, std::memory_order_release);
}

std::optional<TrackAnalysis> AnalysisSlot::read() const {
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (attempt > 0) tarrow_dsp::cpu_relax();
    const std::uint64_t s1 = seq_.load(std::memory_order_acquire);
    if (s1 & 1u) continue;
    TrackAnalysis copy;
    for (std::size_t i = 0; i < ANALYSIS_BAND_COUNT; ++i) {
      copy.bands_db[i] = std::bit_cast<float>(bands_[i].load(std::memory_order_acquire));
    }
    copy.lufs = std::bit_cast<float>(lufs_.load(std::memory_order_acquire));
    copy.peak_db = std::bit_cast<float>(peak_db_.load(std::memory_order_acquire));
    copy.crest_db = std::bit_cast<float>(crest_db_.load(std::memory_order_acquire));
    copy.width = std::bit_cast<float>(width_.load(std::memory_order_acquire));
    copy.revision = revision_.load(std::memory_order_acquire);
    if (seq_.load(std::memory_order_relaxed) == s1) return copy;
  }
  return std::nullopt;
}

void process_track_analysis(TrackAnalyzer& analyzer, AnalysisSlot& slot, std::span<const float> left,
                            std::span<const float> right) {
  analyzer.feed(left, right);
  slot.publish(analysis_snapshot(analyzer));
}

}  // namespace tarrow_plugin
