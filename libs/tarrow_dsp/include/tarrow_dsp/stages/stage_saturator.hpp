#pragma once

// Saturator of the front loop with three characters: Warmth (gentle, 4x
// oversampled with anti-aliasing), Iron (asymmetric tanh, 4x oversampled, DC
// blocked afterwards) and Squash (an envelope-driven level squeeze).

#include <cstdint>
#include <span>

#include "tarrow_dsp/primitives/biquad.hpp"
#include "tarrow_dsp/primitives/oversampler.hpp"
#include "tarrow_dsp/primitives/smoothed.hpp"

namespace tarrow_dsp {

enum class SaturatorMode : std::uint8_t { Warmth = 0, Iron = 1, Squash = 2 };

// sat.mode rounded half away from zero; anything that is not 1 or 2 (NaN
// included) is Warmth.
SaturatorMode saturator_mode(float value) noexcept;

class Saturator {
 public:
  explicit Saturator(float sample_rate);

  void update(float mix, float mode, bool on) noexcept;
  float process(float x) noexcept;
  // A block in place, the same as process on each sample.
  void process(std::span<float> block) noexcept;

  SaturatorMode mode() const noexcept { return mode_; }
  float mix() const noexcept { return mix_.current; }

 private:
  float process(float x, float mix) noexcept;

  Smoothed mix_;
  SaturatorMode mode_ = SaturatorMode::Warmth;
  bool on_ = false;
  Oversampler oversampler_;  // shared by Warmth and Iron: a mode change keeps its state
  Biquad dc_blocker_;
  float squash_envelope_ = 0.0f;
  float squash_attack_;
  float squash_release_;
};

}  // namespace tarrow_dsp
