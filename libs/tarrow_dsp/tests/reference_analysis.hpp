#pragma once

// References for the analysis side of the engine, written from the formulas
// and sharing no code with it: the pitch detector's normalised difference
// function with its threshold, fallback and parabolic refinement, the
// analyser's frame (window, transform, level, shape and band measures) and
// the tone features and distance that tone matching compares.

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace reference {

// The fundamental of the last 2048 samples `x` (oldest first) in Hz, or 0.
inline double yin_pitch(std::span<const float> x, double fs) {
  double energy = 0;
  for (float v : x) energy += static_cast<double>(v) * v;
  if (!(std::sqrt(energy / 2048) >= 0.004)) return 0;
  const auto tau_min = std::max<std::size_t>(2, static_cast<std::size_t>(std::floor(fs / 1400)));
  const auto tau_max = std::min<std::size_t>(static_cast<std::size_t>(std::floor(fs / 60)), 1023);
  if (tau_min >= tau_max) return 0;
  std::vector<double> d(tau_max, 0.0);
  for (std::size_t tau = tau_min; tau < tau_max; ++tau) {
    for (std::size_t i = 0; i < 1024; ++i) d[tau] += (static_cast<double>(x[i]) - x[i + tau]) * (x[i] - x[i + tau]);
  }
  d[tau_min] = 1;
  double running = 0;
  for (std::size_t tau = tau_min + 1; tau < tau_max; ++tau) {
    running += d[tau];
    d[tau] = d[tau] * static_cast<double>(tau - tau_min) / std::max(running, 1e-12);
  }
  const std::size_t first = tau_min + 1, last = tau_max - 2;
  if (first > last) return 0;
  std::size_t chosen = 0;
  for (std::size_t tau = first; tau <= last && chosen == 0; ++tau) {
    if (d[tau] < 0.15 && d[tau] < d[tau + 1] && d[tau] <= d[tau - 1]) chosen = tau;
  }
  if (chosen == 0) {
    std::size_t best = first;
    for (std::size_t tau = first + 1; tau <= last; ++tau) {
      if (d[tau] < d[best]) best = tau;
    }
    if (d[best] > 0.5) return 0;
    // The engine also refuses a deepest value that is no dip (it lies on a
    // slope running out of the lag range): refining it would extrapolate.
    if (!(d[best] <= d[best - 1] && d[best] <= d[best + 1])) return 0;
    chosen = best;
  }
  const double a = d[chosen - 1], b = d[chosen], c = d[chosen + 1];
  const double twice = 2 * (2 * b - a - c);
  // The engine keeps the vertex within half a sample of the chosen lag.
  const double offset = std::fabs(twice) < 1e-12 ? 0.0 : std::clamp((c - a) / twice, -0.5, 0.5);
  return fs / (static_cast<double>(chosen) + offset);
}

// In-place radix-2 transform of a power-of-two length, X[k] = sum x[n]
// e^(-2 pi i k n / N).
inline void dft(std::vector<std::complex<double>>& x) {
  const std::size_t n = x.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    for (std::size_t base = 0; base < n; base += len) {
      for (std::size_t k = 0; k < len / 2; ++k) {
        const auto w = std::polar(1.0, -2 * 3.14159265358979323846 * static_cast<double>(k) / static_cast<double>(len));
        const auto t = w * x[base + k + len / 2];
        x[base + k + len / 2] = x[base + k] - t;
        x[base + k] += t;
      }
    }
  }
}

// One analysis frame of the last 1024 samples, in the order of the frame
// record: rms, peak, crest, zcr, centroid, spread, rolloff, flatness, flux,
// low, lowMid, mid, high.
struct SpectralFrames {
  double fs;
  std::vector<double> previous;  // magnitudes of the frame before, once there is one

  std::array<double, 13> frame(std::span<const float> x) {
    double sum = 0, peak = 0;
    int sign = 0, crossings = 0;
    std::vector<std::complex<double>> spectrum(1024);
    for (std::size_t i = 0; i < 1024; ++i) {
      sum += static_cast<double>(x[i]) * x[i];
      peak = std::max(peak, std::fabs(static_cast<double>(x[i])));
      if (x[i] != 0) {
        const int s = x[i] > 0 ? 1 : -1;
        if (sign != 0 && s != sign) ++crossings;
        sign = s;
      }
      const double hann = 0.5 - 0.5 * std::cos(2 * 3.14159265358979323846 * static_cast<double>(i) / 1023);
      spectrum[i] = x[i] * hann;
    }
    const double rms = std::sqrt(sum / 1024);
    std::array<double, 13> f{rms, peak, rms > 1e-9 ? peak / rms : 0, crossings / 1024.0};
    dft(spectrum);
    std::vector<double> m(513);
    double total = 0;
    for (std::size_t k = 0; k < 513; ++k) total += m[k] = std::abs(spectrum[k]);
    if (!(rms < 1e-7 || total <= 1e-12)) {
      const double bin = fs / 1024;
      double centroid = 0, log_sum = 0, rise = 0;
      for (std::size_t k = 0; k < 513; ++k) {
        const double hz = static_cast<double>(k) * bin;
        centroid += hz * m[k] / total;
        log_sum += std::log(m[k] + 1e-10);
        f[hz < 150 ? 9 : hz < 600 ? 10 : hz < 2500 ? 11 : 12] += m[k] / total;
        if (!previous.empty()) rise += std::max(0.0, m[k] - previous[k]);
      }
      double spread = 0, running = 0, rolloff = -1;
      for (std::size_t k = 0; k < 513; ++k) {
        const double hz = static_cast<double>(k) * bin;
        spread += (hz - centroid) * (hz - centroid) * m[k] / total;
        running += m[k];
        if (rolloff < 0 && running >= 0.85 * total) rolloff = hz;
      }
      f[4] = centroid;
      f[5] = std::sqrt(spread);
      f[6] = std::max(rolloff, 0.0);
      f[7] = std::min(std::exp(log_sum / 513) / (total / 513), 1.0);
      f[8] = std::clamp(rise / total, 0.0, 1.0);
    }
    previous = m;
    return f;
  }
};

// Tone features of analysis frames (fields in frame order): crest, zcr,
// centroid, spread, rolloff, flatness, flux, low, lowMid, mid, high, as
// rms-weighted means over the frames with a centroid above 0.
inline std::optional<std::array<double, 11>> tone_features(std::span<const std::array<double, 13>> frames) {
  // 40 Hz to 0, 12 kHz to 1 on a log scale (8.228819 is log2(12000 / 40));
  // 0 for no frequency at all.
  const auto log_hz = [](double hz) { return hz <= 0 ? 0.0 : std::clamp(std::log2(hz / 40) / 8.228819, 0.0, 1.0); };
  std::array<double, 11> sum{};
  double weights = 0;
  for (const auto& f : frames) {
    if (!(f[4] > 0)) continue;
    const double feature[11] = {std::min(std::log2(std::max(f[2], 1.0)) / 5, 1.0), f[3], log_hz(f[4]), log_hz(f[5]),
                                log_hz(f[6]), f[7], f[8], f[9], f[10], f[11], f[12]};
    for (std::size_t i = 0; i < 11; ++i) sum[i] += f[0] * feature[i];
    weights += f[0];
  }
  if (!(weights > 0)) return std::nullopt;
  for (double& v : sum) v /= weights;
  return sum;
}

// Weighted distance between two tones' features.
inline double tone_distance(const std::array<double, 11>& a, const std::array<double, 11>& b) {
  constexpr double kWeights[11] = {0.6, 0.4, 1.2, 0.6, 1.0, 1.2, 0.4, 1.2, 1.2, 1.2, 1.2};
  double sum = 0;
  for (std::size_t i = 0; i < 11; ++i) sum += kWeights[i] * (a[i] - b[i]) * (a[i] - b[i]);
  return std::sqrt(sum / 10.2);
}

}  // namespace reference
