#pragma once

// Transposer: a two-head granular pitch shifter whose grain is sized from the
// detected pitch period (a whole number of period pairs), so the splice
// points line up with the waveform and pitched notes stay smooth.

#include <cstddef>
#include <cstdint>

#include "tarrow_dsp/primitives/delay_line.hpp"

namespace tarrow_dsp {

class Transposer {
 public:
  explicit Transposer(float sample_rate);

  // Block start while transposing: counts the block's m frames off the pitch
  // countdown and says whether the pitch must be detected now (the countdown
  // has then been reloaded).
  bool detection_due(std::size_t frames) noexcept;

  // Sizes the pending grain from a detected fundamental (0: none).
  void set_pitch(float f0_hz) noexcept;

  // One sample at pitch ratio r (only called while transposing).
  float process(float x, float ratio) noexcept;

  float grain() const noexcept { return grain_; }
  float pending_grain() const noexcept { return pending_grain_; }
  float phase() const noexcept { return phase_; }
  std::uint64_t countdown() const noexcept { return countdown_; }

 private:
  DelayLine line_;
  float sample_rate_;
  float phase_ = 0.0f;
  float grain_;
  float base_grain_;
  float pending_grain_;
  std::uint64_t countdown_ = 0;
  std::uint64_t reload_;
};

}  // namespace tarrow_dsp
