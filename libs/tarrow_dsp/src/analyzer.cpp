/*
 * Turns the latest window of mono samples into one AnalysisFrame of level and spectral features
 * and stores it in a ring of frames. compute_frame reads the sample ring oldest first from pos_.
 * In that pass it measures RMS, peak and zero crossings and fills the FFT input with windowed
 * samples. It then derives band shares, centroid, spread, rolloff, flatness and flux from the
 * magnitude spectrum. Flux compares against the magnitudes kept from the frame before, so each
 * frame's result depends on the one computed just ahead of it.
 */
#include "tarrow_dsp/analysis/analyzer.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tarrow_dsp/primitives/float_safety.hpp"

namespace tarrow_dsp {

namespace {
constexpr double kLowHz = 150.0;
constexpr double kLowMidHz = 600.0;
constexpr double kMidHz = 2500.0;
constexpr double kRolloffShare = 0.85;
}  // namespace

Analyzer::Analyzer(float sample_rate) noexcept : fs_(sample_rate) {
  // Hann window with denominator kWindow - 1, so the first and last taps are exactly zero; it is
  // computed in double and stored as float.
  for (std::size_t n = 0; n < kWindow; ++n) {
    window_[n] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) /
                                                         static_cast<double>(kWindow - 1)));
  }
}

void Analyzer::compute_frame() noexcept {
  // Offline callers (the room abilities) have no processing guard of their own.
  const ScopedFlushDenormals no_denormals;
  AnalysisFrame frame;

  // Time domain, oldest sample first. Zero crossings: sign changes between
  // non-zero samples; exact zeros neither count nor reset the last sign.
  double sum_sq = 0.0;
  float peak = 0.0f;
  int last_sign = 0;
  unsigned crossings = 0;
  for (std::size_t i = 0; i < kWindow; ++i) {
    // The mask wraps the index, so kWindow must be a power of two; starting at pos_ walks from
    // oldest to newest.
    const float x = ring_[(pos_ + i) & (kWindow - 1)];
    sum_sq += static_cast<double>(x) * x;
    peak = std::max(peak, std::fabs(x));
    if (x != 0.0f) {
      const int sign = x > 0.0f ? 1 : -1;
      // Example: samples 0.2, 0, -0.1 count one crossing, because the zero leaves last_sign at 1.
      if (last_sign != 0 && sign != last_sign) ++crossings;
      last_sign = sign;
    }
    re_[i] = x * window_[i];
    im_[i] = 0.0f;
  }
  const double rms = std::sqrt(sum_sq / static_cast<double>(kWindow));
  frame.rms = static_cast<float>(rms);
  frame.peak = peak;
  // A near-silent window gets crest 0 instead of a huge or infinite ratio.
  frame.crest = rms > 1e-9 ? static_cast<float>(peak / rms) : 0.0f;
  frame.zcr = static_cast<float>(crossings) / static_cast<float>(kWindow);

  fft1024(fft_, re_, im_);
  double total = 0.0;
  for (std::size_t k = 0; k < kBins; ++k) {
    magnitude_[k] = std::sqrt(re_[k] * re_[k] + im_[k] * im_[k]);
    total += magnitude_[k];
  }

  // Near-silent or empty spectra skip every spectral feature, leaving the default-constructed
  // values, and never divide by a zero total.
  if (!(rms < 1e-7 || total <= 1e-12)) {
    const double bin_hz = static_cast<double>(fs_) / static_cast<double>(kWindow);
    double bands[4] = {0.0, 0.0, 0.0, 0.0};
    double weighted = 0.0;
    double log_sum = 0.0;
    for (std::size_t k = 0; k < kBins; ++k) {
      const double f = static_cast<double>(k) * bin_hz;
      const double m = magnitude_[k];
      // Example: at 48 kHz with a 1024-point window, bin_hz is 46.875, so bin 3 (140.6 Hz) goes to
      // the low band and bin 4 (187.5 Hz) to the low-mid band.
      bands[f < kLowHz ? 0 : f < kLowMidHz ? 1 : f < kMidHz ? 2 : 3] += m;
      weighted += f * m;
      log_sum += std::log(m + 1e-10);
    }
    const double centroid = weighted / total;
    double spread_sum = 0.0;
    double running = 0.0;
    double rolloff = 0.0;
    bool rolloff_found = false;
    double rise = 0.0;
    for (std::size_t k = 0; k < kBins; ++k) {
      const double f = static_cast<double>(k) * bin_hz;
      const double m = magnitude_[k];
      spread_sum += (f - centroid) * (f - centroid) * m;
      running += m;
      // Rolloff is the frequency of the first bin where the running magnitude sum reaches 85 % of
      // the total.
      if (!rolloff_found && running >= kRolloffShare * total) {
        rolloff = f;
        rolloff_found = true;
      }
      rise += std::max(0.0, m - static_cast<double>(previous_magnitude_[k]));
    }
    const double n_bins = static_cast<double>(kBins);
    frame.centroid = static_cast<float>(centroid);
    frame.spread = static_cast<float>(std::sqrt(spread_sum / total));
    frame.rolloff = static_cast<float>(rolloff);
    // Geometric over arithmetic mean of the magnitudes, capped at 1; the 1e-10 offset keeps empty
    // bins from sending the log to minus infinity.
    frame.flatness = static_cast<float>(std::min(1.0, std::exp(log_sum / n_bins) / (total / n_bins)));
    // The first frame has no earlier spectrum, so its flux is 0; after that, only rising bins
    // count.
    frame.flux = has_previous_ ? static_cast<float>(std::clamp(rise / total, 0.0, 1.0)) : 0.0f;
    frame.low = static_cast<float>(bands[0] / total);
    frame.lowMid = static_cast<float>(bands[1] / total);
    frame.mid = static_cast<float>(bands[2] / total);
    frame.high = static_cast<float>(bands[3] / total);
  }

  // Frames are overwritten in a ring, so kFrameRing must be a power of two.
  frames_[frame_count_ & (kFrameRing - 1)] = frame;
  previous_magnitude_ = magnitude_;
  has_previous_ = true;
  ++frame_count_;
}

}  // namespace tarrow_dsp
