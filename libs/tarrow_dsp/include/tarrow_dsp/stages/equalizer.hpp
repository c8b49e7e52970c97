#pragma once

// The eleven-section output equaliser: a sweepable high-pass, nine octave-
// spaced peaks and a sweepable low-pass. Switched off it still runs, flat
// between 20 Hz and 20 kHz, so toggling it never reshapes the low and high
// extremes abruptly.

#include <array>
#include <span>

#include "tarrow_dsp/primitives/biquad.hpp"

namespace tarrow_dsp {

class Equalizer {
 public:
  static constexpr std::size_t kBands = 9;
  static constexpr std::array<float, kBands> kCentres = {65.0f,   125.0f,  250.0f,  500.0f, 1000.0f,
                                                         2000.0f, 4000.0f, 8000.0f, 16000.0f};
  static constexpr float kBandQ = 1.4f;
  static constexpr float kEdgeQ = 0.707f;
  // Amounts at or below this leave the high-pass at 20 Hz and the low-pass at
  // 20 kHz.
  static constexpr float kMinAmount = 0.001f;

  // Starts flat and off.
  explicit Equalizer(float sample_rate) noexcept;

  // `band_db` holds the nine band gains (missing entries count as 0 dB).
  // High-pass at 20 + 480 * hpf Hz and low-pass at 20000 - 16000 * lpf Hz;
  // everything flat when `on` is false.
  void update(std::span<const float> band_db, float hpf, float lpf, bool on) noexcept;

  float process(float x) noexcept {
    x = high_pass_.process(x);
    for (Biquad& band : bands_) x = band.process(x);
    return low_pass_.process(x);
  }

  // The left and right equalisers over a block side by side, each channel
  // exactly as its own process() would leave it.
  static void process_pair(Equalizer& left, Equalizer& right, float* left_samples, float* right_samples,
                           std::size_t frames) noexcept;

  const std::array<Biquad, kBands>& bands() const noexcept { return bands_; }
  const Biquad& high_pass() const noexcept { return high_pass_; }
  const Biquad& low_pass() const noexcept { return low_pass_; }
  // Combined response of the eleven sections' stored coefficients, in dB.
  double magnitude_db(double frequency) const noexcept;

 private:
  std::array<Biquad, kBands> bands_;
  Biquad high_pass_;
  Biquad low_pass_;
  float fs_;
};

}  // namespace tarrow_dsp
