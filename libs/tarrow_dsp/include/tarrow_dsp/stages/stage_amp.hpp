#pragma once

// The built-in amplifier: input high-pass with bright switch, two 4x
// oversampled biased soft-clipping stages, a six-section tone stack, supply
// sag, a tanh power stage and the master volume.

#include <array>
#include <cstddef>
#include <span>

#include "tarrow_dsp/primitives/biquad.hpp"
#include "tarrow_dsp/chain_keys.hpp"
#include "tarrow_dsp/primitives/curves.hpp"
#include "tarrow_dsp/primitives/oversampler.hpp"
#include "tarrow_dsp/primitives/smoothed.hpp"

namespace tarrow_dsp {

// The amplifier's controls on the 0..10 knob scale, and its bright switch.
struct AmpSettings {
  float gain = 0.0f;
  float bass = 0.0f;
  float mid = 0.0f;
  float treble = 0.0f;
  float presence = 0.0f;
  float depth = 0.0f;
  float master = 0.0f;
  bool bright = false;
};

class BuiltinAmp {
 public:
  // Pure delay of the amplifier in samples: its two oversampled stages each
  // hold the signal back by the up/down filter pair's latency. Everything
  // else in it is minimum phase.
  static constexpr std::size_t kLatency = 2 * Oversampler::kLatency;

  explicit BuiltinAmp(float sample_rate);

  void update(const AmpSettings& settings) noexcept;
  void process(std::span<float> block) noexcept;

  float drive() const noexcept { return drive_; }
  float input_gain() const noexcept { return input_gain_.current; }
  float master() const noexcept { return master_.current; }
  const Biquad& bright_filter() const noexcept { return bright_; }

 private:
  // Tone stack and sag of one sample: the power stage's input.
  float tone_and_sag(float y) noexcept;

  Oversampler stage1_;
  Oversampler stage2_;
  Biquad input_high_pass_;
  Biquad bright_;
  Biquad inter_stage_;
  // bass, mid, treble, fixed dip, presence, depth
  std::array<Biquad, 6> tone_stack_{};
  float sag_envelope_ = 0.0f;
  AntiAlias power_anti_alias_;
  Smoothed input_gain_;
  Smoothed master_;
  float drive_;
  float sample_rate_;
  // Curves of the current drive, rebuilt when it changes.
  BiasedSoftClip stage1_curve_;
  BiasedSoftClip stage2_curve_;
  ScaledTanh power_curve_;
};

}  // namespace tarrow_dsp
