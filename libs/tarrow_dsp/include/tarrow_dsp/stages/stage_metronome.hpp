#pragma once

// Metronome click at the chain's fixed tempo: a decaying sine burst per beat,
// 1500 Hz on the downbeat and 1000 Hz on the other three beats of the bar,
// panned with the chain's constant-power law.

#include <cstdint>

#include "tarrow_dsp/primitives/smoothed.hpp"
#include "tarrow_dsp/stages/stage_pan.hpp"

namespace tarrow_dsp {

class Metronome {
 public:
  explicit Metronome(float sample_rate);

  // Refresh: `on` starts counting from zero when it was off before.
  void update(bool on, float volume_db, float pan);

  StereoSample process();

  std::uint32_t beat_index() const { return beat_index_; }

 private:
  float sample_rate_;
  float period_;
  float counter_ = 0.0f;
  std::uint32_t beat_index_ = 0;
  float phase_ = 0.0f;
  float increment_ = 0.0f;
  float envelope_ = 0.0f;
  float decay_;
  Smoothed volume_;
  Smoothed pan_;
  PanGains pan_gains_;
  bool on_ = false;
};

}  // namespace tarrow_dsp
