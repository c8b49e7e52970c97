#pragma once

// Second-order filter section (RBJ cookbook designs), run in transposed direct
// form II. Every tone control, crossover and voicing filter is built from it.

#include <complex>
#include <cstddef>
#include <cstdint>

namespace tarrow_dsp {

enum class BiquadKind : std::uint8_t {
  LowPass = 0,
  HighPass = 1,
  BandPass = 2,
  Peak = 3,
  LowShelf = 4,
  HighShelf = 5,
  AllPass = 6,
  Notch = 7,
};

struct Biquad {
  // Coefficients already divided by a0; a fresh section passes its input through.
  float b0 = 1.0f;
  float b1 = 0.0f;
  float b2 = 0.0f;
  float a1 = 0.0f;
  float a2 = 0.0f;
  // Filter state; a redesign never touches it, so coefficient changes do not
  // reset a running filter.
  float z1 = 0.0f;
  float z2 = 0.0f;

  static constexpr float kMinFrequency = 10.0f;
  static constexpr float kMaxFrequencyRatio = 0.49f;  // of the sample rate
  static constexpr float kMinQ = 1e-4f;

  // Designs the section and returns the raw a0. Frequencies are kept within
  // [10 Hz, 0.49 fs] and q at or above 1e-4. The gain (dB) matters only for
  // Peak and the shelves. Arguments that are not numbers, or a design whose
  // coefficients would not be finite, leave a pass-through section instead of
  // poisoning the signal path.
  float design(BiquadKind kind, float sample_rate, float frequency, float q, float gain_db) noexcept;

  // design(BiquadKind::AllPass, sample_rate, frequency, q, any gain) with the
  // same roundings, coefficients and return value, without the branches and
  // quotients the other kinds need: the phaser redesigns every sample.
  float design_all_pass(float sample_rate, float frequency, float q) noexcept;

  // A fresh section with a design applied, for members built designed.
  static Biquad designed(BiquadKind kind, float sample_rate, float frequency, float q, float gain_db) noexcept {
    Biquad b;
    b.design(kind, sample_rate, frequency, q, gain_db);
    return b;
  }

  float process(float x) noexcept {
    const float y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
  }

  void set_pass_through() noexcept {
    b0 = 1.0f;
    b1 = b2 = a1 = a2 = 0.0f;
  }

  // Complex response of the stored coefficients at `frequency` Hz; used to
  // check designs and to draw curves, never on the audio path.
  std::complex<double> response(double frequency, double sample_rate) const noexcept;
  double magnitude_db(double frequency, double sample_rate) const noexcept;
};

// For each of `count` frequencies, the two distinct coefficients of
// design_all_pass(sample_rate, frequency, q): b0 (also a2) and b1 (also a1);
// b2 is 1. Bit for bit that design, with two designs sharing each vector
// division. False, with nothing written, for a sample rate design_all_pass
// refuses (it would leave a pass-through section).
bool all_pass_coefficients(float sample_rate, float q, const float* frequencies, std::size_t count, float* b0,
                           float* b1) noexcept;

// Two chains of `count` sections in series (count at most
// kMaxSectionsSideBySide), run over two signals side by side: `first[k]`
// filters `a` and `second[k]` filters `b`, sample by sample. Each signal's
// result and each section's state are exactly those of calling
// Biquad::process in order; the two channels of the output equaliser, or two
// microphones, just share the vector instructions.
inline constexpr std::size_t kMaxSectionsSideBySide = 16;
void process_side_by_side(Biquad* const* first, Biquad* const* second, std::size_t count, float* a, float* b,
                          std::size_t frames) noexcept;

}  // namespace tarrow_dsp
