#pragma once

// Noise gate of the front loop: instant-attack envelope follower, 6 dB of
// hysteresis between opening and closing, and a gain that moves toward open
// or shut with separate attack and release time constants.

namespace tarrow_dsp {

class NoiseGate {
 public:
  explicit NoiseGate(float sample_rate);

  // One sample. `threshold_db` and `enabled` are the block-rate gate controls.
  float process(float x, float threshold_db, bool enabled);

  float gain() const { return gain_; }
  bool is_open() const { return open_; }
  float envelope() const { return envelope_; }

 private:
  float envelope_ = 0.0f;
  float gain_ = 1.0f;
  float attack_;
  float release_;
  bool open_ = false;
};

}  // namespace tarrow_dsp
