/*
 * Generates metronome clicks. A fractional period of 60/kChainTempoBpm seconds starts a sine burst
 * on each beat: 1500 Hz at full level on the first of every four beats, and 1000 Hz at 0.7
 * otherwise. Each burst decays with a 35 ms time constant, and smoothed volume and pan place it in
 * stereo through pan_gains_.
 */
#include "tarrow_dsp/stages/stage_metronome.hpp"

#include <cmath>
#include <numbers>

#include "tarrow_dsp/chain_keys.hpp"
#include "tarrow_dsp/primitives/float_safety.hpp"


namespace tarrow_dsp {

namespace {
constexpr std::uint32_t kBeatsPerBar = 4;
constexpr float kDownbeatHz = 1500.0f;
constexpr float kBeatHz = 1000.0f;
constexpr float kSilentEnvelope = 1e-5f;
}  // namespace

// Keeping the period fractional and subtracting it on each beat carries the remainder forward, so
// beats do not drift. For example, 120 bpm at 48 kHz would give 24000 samples.
Metronome::Metronome(float sample_rate)
    : sample_rate_(sample_rate),
      period_(60.0f / kChainTempoBpm * sample_rate),
      decay_(smoothing_coefficient(0.035f, sample_rate)),
      volume_(0.0f, 0.0f, smoothing_coefficient(0.025f, sample_rate)),
      pan_(0.0f, 0.0f, smoothing_coefficient(0.025f, sample_rate)) {}

void Metronome::update(bool on, float volume_db, float pan) {
  const float clamped_pan = clamp_nan_low(pan, -1.0f, 1.0f);
  if (on) {
    volume_.target = std::pow(10.0f, volume_db / 20.0f);
    pan_.target = clamped_pan;
    // Switching on from off restarts the bar, so the first click comes one full period later and
    // is a downbeat.
    if (!on_) {
      counter_ = 0.0f;
      beat_index_ = 0;
    }
  } else {
    volume_.target = 0.0f;
    pan_.target = clamped_pan;
  }
  on_ = on;
}

StereoSample Metronome::process() {
  const float volume = volume_.step();
  const float pan = pan_.step();
  // The smoothers step even while off, so they stay current.
  if (!on_) return {};
  counter_ += 1.0f;
  if (counter_ >= period_) {
    counter_ -= period_;
    const bool downbeat = beat_index_ == 0;
    envelope_ = downbeat ? 1.0f : 0.7f;
    increment_ = (downbeat ? kDownbeatHz : kBeatHz) / sample_rate_;
    phase_ = 0.0f;
    beat_index_ = (beat_index_ + 1) % kBeatsPerBar;
  } else if (envelope_ < kSilentEnvelope) {
    return {};
  }
  phase_ += increment_;
  if (phase_ >= 1.0f) phase_ -= 1.0f;
  const float osc = std::sin(2.0f * std::numbers::pi_v<float> * phase_);
  envelope_ *= decay_;
  const float click = volume * envelope_ * osc;
  return pan_gains_.apply(click, pan);
}

}  // namespace tarrow_dsp
