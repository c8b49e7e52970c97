#pragma once

// The track analysis filter bank: fifteen band-pass filters at third-octave
// spaced centres from 25 Hz to 16 kHz, each followed by a one-pole smoother
// of its output's energy (0.3 s). The bands run side by side in vector
// registers where the processor has them, each lane making exactly the
// operations of the plain per-band recurrence, so results do not depend on
// the instruction set or on how the signal is sliced.

#include <array>
#include <cstddef>
#include <span>

namespace tarrow_dsp {

class BandFilterBank {
 public:
  static constexpr std::size_t kBands = 15;
  static constexpr std::array<float, kBands> kCentres = {25.0f,   40.0f,   63.0f,   100.0f,  160.0f,
                                                         250.0f,  400.0f,  630.0f,  1000.0f, 1600.0f,
                                                         2500.0f, 4000.0f, 6300.0f, 10000.0f, 16000.0f};

  // One band's recurrence: low += coef * band; band += coef * (x - low -
  // damping * band); energy += (band^2 - energy) * smoothing.
  struct Band {
    float low = 0.0f;
    float band = 0.0f;
    float coef = 0.0f;
    float damping = 0.0f;
    float energy = 0.0f;
  };

  // An idle bank (every coefficient 0); prepare() designs it for a rate.
  BandFilterBank() = default;
  explicit BandFilterBank(float sample_rate) { prepare(sample_rate); }

  // Designs every band for `sample_rate` and clears the state. Centres above
  // 0.95 times the Nyquist frequency move down to it, and coefficients stop
  // just inside the recurrence's stable range.
  void prepare(float sample_rate);

  // Runs every band over `mono`, sample by sample (finite input expected).
  void process(std::span<const float> mono) noexcept;

  const std::array<Band, kBands>& bands() const noexcept { return bands_; }
  float smoothing() const noexcept { return smoothing_; }

 private:
  std::array<Band, kBands> bands_{};
  float smoothing_ = 0.0f;
};

}  // namespace tarrow_dsp
