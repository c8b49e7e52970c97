#include "tarrow_plugin/track_analysis.hpp"

#include <algorithm>
#include <cmath>

#include "tarrow_dsp/primitives/simd.hpp"

namespace tarrow_plugin {
namespace {

constexpr float kSilentDb = -200.0f;
constexpr float kPi = 3.1415927f;
constexpr float kDamping = 0.2315887f;
// The band filter's recurrence grows without bound once its coefficient
// reaches sqrt(damping^2 + 4) - damping (about 1.78, a centre near 0.35 fs):
// at 44.1 kHz the 16 kHz band would run off to infinity and then NaN within a
// second, and read -200 dB from then on. Bands above the limit sit just under
// it instead (2 % below, where the filter still settles quickly); from 48 kHz
// up no band comes near it.
const float kStableCoef = 0.98f * (std::sqrt(kDamping * kDamping + 4.0f) - kDamping);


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
  const float fmax = 0.5f * fs * 0.95f;
  for (std::size_t i = 0; i < ANALYSIS_BAND_COUNT; ++i) {
    const float coef = 2.0f * std::sin(std::min(ANALYSIS_BAND_CENTRES[i], fmax) * kPi / fs);
    a.bands_[i].coef = std::min(coef, kStableCoef);
    a.bands_[i].damping = kDamping;
  }
  a.smoothing_ = 1.0f - std::exp(-1.0f / (fs * 0.3f));
  return a;
}

void TrackAnalyzer::feed(std::span<const float> left, std::span<const float> right) {
  const std::size_t n = std::min(left.size(), right.size());
#if TARROW_DSP_HAVE_SSE2
  // The bands side by side, four to a register (the sixteenth lane idles with
  // zero coefficients): each lane makes exactly the scalar band's operations.
  constexpr std::size_t kGroups = (ANALYSIS_BAND_COUNT + 3) / 4;
  alignas(16) float field[5][kGroups * 4] = {};
  for (std::size_t k = 0; k < ANALYSIS_BAND_COUNT; ++k) {
    field[0][k] = bands_[k].low;
    field[1][k] = bands_[k].band;
    field[2][k] = bands_[k].coef;
    field[3][k] = bands_[k].damping;
    field[4][k] = bands_[k].energy;
  }
  __m128 low[kGroups], band[kGroups], coef[kGroups], damping[kGroups], energy[kGroups];
  for (std::size_t g = 0; g < kGroups; ++g) {
    low[g] = _mm_load_ps(&field[0][4 * g]);
    band[g] = _mm_load_ps(&field[1][4 * g]);
    coef[g] = _mm_load_ps(&field[2][4 * g]);
    damping[g] = _mm_load_ps(&field[3][4 * g]);
    energy[g] = _mm_load_ps(&field[4][4 * g]);
  }
  const __m128 smoothing = _mm_set1_ps(smoothing_);
#endif
  for (std::size_t i = 0; i < n; ++i) {
    const float l = std::isfinite(left[i]) ? left[i] : 0.0f;
    const float r = std::isfinite(right[i]) ? right[i] : 0.0f;
    const float m = (l + r) * 0.5f;
#if TARROW_DSP_HAVE_SSE2
    const __m128 mono = _mm_set1_ps(m);
    for (std::size_t g = 0; g < kGroups; ++g) {
      low[g] = _mm_add_ps(low[g], _mm_mul_ps(coef[g], band[g]));
      band[g] = _mm_add_ps(band[g],
                           _mm_mul_ps(coef[g], _mm_sub_ps(_mm_sub_ps(mono, low[g]), _mm_mul_ps(damping[g], band[g]))));
      energy[g] = _mm_add_ps(energy[g], _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(band[g], band[g]), energy[g]), smoothing));
    }
#else
    for (Band& b : bands_) {
      b.low = b.low + b.coef * b.band;
      b.band = b.band + b.coef * (m - b.low - b.damping * b.band);
      b.energy = b.energy + (b.band * b.band - b.energy) * smoothing_;
    }
#endif
    peak_ = std::max(peak_, std::fabs(m));
    sum_mono_sq_ += static_cast<double>(m) * m;
    sum_lr_ += static_cast<double>(l) * r;
    sum_ll_ += static_cast<double>(l) * l;
    sum_rr_ += static_cast<double>(r) * r;
    ++frames_;
  }
#if TARROW_DSP_HAVE_SSE2
  for (std::size_t g = 0; g < kGroups; ++g) {
    _mm_store_ps(&field[0][4 * g], low[g]);
    _mm_store_ps(&field[1][4 * g], band[g]);
    _mm_store_ps(&field[4][4 * g], energy[g]);
  }
  for (std::size_t k = 0; k < ANALYSIS_BAND_COUNT; ++k) {
    bands_[k].low = field[0][k];
    bands_[k].band = field[1][k];
    bands_[k].energy = field[4][k];
  }
#endif
}

TrackAnalysis analysis_snapshot(TrackAnalyzer& a) {
  TrackAnalysis out;
  a.revision_ += 1;
  out.revision = a.revision_;
  for (std::size_t i = 0; i < ANALYSIS_BAND_COUNT; ++i) {
    const float e = a.bands_[i].energy;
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
