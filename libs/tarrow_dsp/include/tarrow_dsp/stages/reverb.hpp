#pragma once

// The chain's reverb: predelay, four Schroeder all-pass diffusers, an
// eight-line feedback delay network mixed by a Householder matrix with one
// damping low-pass per line, and a shimmer voice that feeds a pitch-shifted
// copy of the network's output back into it.
//
// It reads the mono average of the chain's two channels and adds a stereo wet
// signal; the dry signal always passes at unity. Every control is smoothed,
// so switching the reverb off (mix 0) fades it out. There is no clear: a tail
// left in the lines while the mix is off is heard again when it comes back.

#include <array>
#include <cstdint>
#include <utility>

#include "tarrow_dsp/primitives/biquad.hpp"
#include "tarrow_dsp/primitives/delay_line.hpp"
#include "tarrow_dsp/stages/pitch_shifter.hpp"
#include "tarrow_dsp/primitives/smoothed.hpp"
#include "tarrow_dsp/primitives/tap_bank.hpp"

namespace tarrow_dsp {

enum class ReverbVoice : std::uint8_t { Plain = 0, Shimmer = 1, Sub = 2 };

class Reverb {
 public:
  static constexpr std::size_t kLines = 8;
  static constexpr std::size_t kDiffusers = 4;
  static constexpr std::array<float, kLines> kLineMs = {23.1042f, 27.2292f, 32.1458f, 37.7292f,
                                                        44.3542f, 52.1458f, 61.2292f, 72.1042f};
  static constexpr std::array<float, kDiffusers> kDiffuserMs = {4.7708f, 6.8958f, 9.6042f, 13.6042f};
  static constexpr float kMaxFeedback = 0.985f;
  static constexpr float kDiffusion = 0.62f;
  static constexpr float kInjection = 0.35f;  // input gain into the lines, and wet output gain
  static constexpr float kShimmerLevel = 0.55f;
  static constexpr float kSilentMix = 1e-4f;
  // Pitch factor of the shimmer voice by ReverbVoice.
  static constexpr std::array<float, 3> kVoiceFactor = {1.0f, 2.0f, 0.5f};

  explicit Reverb(float sample_rate);

  // decay, tone, predelay and mix are 0..1 (clamped; NaN counts as 0). The
  // chain passes mix 0 while the reverb switch is off.
  void update(float decay, float tone, float predelay, float mix, ReverbVoice voice) noexcept;

  // One sample: returns the chain's left and right samples with the wet
  // signal added.
  std::pair<float, float> process(float left, float right) noexcept;

  float sample_rate() const noexcept { return fs_; }
  const Smoothed& feedback() const noexcept { return feedback_; }
  const Smoothed& mix() const noexcept { return mix_; }
  const Smoothed& predelay() const noexcept { return predelay_; }
  const Smoothed& shimmer_level() const noexcept { return shimmer_level_; }
  ReverbVoice voice() const noexcept { return voice_; }
  // Line i's damping section (coefficients and state), for inspection.
  Biquad damping(std::size_t i) const noexcept { return damping_.section(i); }
  float line_length(std::size_t i) const noexcept { return line_len_[i]; }
  const DelayLine& predelay_line() const noexcept { return predelay_line_; }
  const PitchShifter& shifter() const noexcept { return shimmer_; }

 private:
  // The eight network lines, then the four diffusers.
  TapBank bank_;
  DelayLine predelay_line_;
  PitchShifter shimmer_;
  std::array<float, kLines> line_len_{};
  // The lines' damping low-passes share one design. Kept as one array per
  // coefficient and state term so the eight sections run as a few vector
  // operations; each lane does exactly Biquad::process's arithmetic.
  struct DampingBank {
    std::array<float, kLines> b0, b1, b2, a1, a2, z1{}, z2{};

    void set(const Biquad& design) noexcept {
      b0.fill(design.b0);
      b1.fill(design.b1);
      b2.fill(design.b2);
      a1.fill(design.a1);
      a2.fill(design.a2);
    }
    Biquad section(std::size_t i) const noexcept {
      Biquad b;
      b.b0 = b0[i];
      b.b1 = b1[i];
      b.b2 = b2[i];
      b.a1 = a1[i];
      b.a2 = a2[i];
      b.z1 = z1[i];
      b.z2 = z2[i];
      return b;
    }
    void process(std::array<float, kLines>& x) noexcept {
      for (std::size_t i = 0; i < kLines; ++i) {
        const float y = b0[i] * x[i] + z1[i];
        z1[i] = b1[i] * x[i] - a1[i] * y + z2[i];
        z2[i] = b2[i] * x[i] - a2[i] * y;
        x[i] = y;
      }
    }
  };
  DampingBank damping_;
  std::array<float, kDiffusers> diffuser_len_{};
  float fs_;
  Smoothed feedback_;
  Smoothed mix_;
  Smoothed predelay_;
  Smoothed shimmer_level_;
  ReverbVoice voice_ = ReverbVoice::Plain;
};

}  // namespace tarrow_dsp
