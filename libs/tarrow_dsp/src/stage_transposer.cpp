/*
 * Shifts pitch with two cubic read heads on a delay line, half a grain apart, crossfaded by sine
 * windows. Each sample the read phase drifts by 1 − ratio and wraps within the grain. set_pitch
 * proposes a grain built from whole pitch periods, and process adopts it only when the second head
 * nears the write point. detection_due paces how often the caller runs pitch detection.
 */
#include "tarrow_dsp/stages/stage_transposer.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tarrow_dsp/primitives/float_safety.hpp"
#include "tarrow_dsp/primitives/sine.hpp"

namespace tarrow_dsp {

namespace {
constexpr float kBaseGrainSeconds = 0.05f;
constexpr float kDetectIntervalSeconds = 0.15f;
// Periods shorter than this many samples are too short to splice on.
constexpr float kMinPeriod = 8.0f;
// The grain may change only while the second head is this close to the
// write point, where its weight is near zero.
constexpr float kRegrainWindow = 32.0f;

// Places the second head half a grain from the first, wrapped into [0, grain).
float half_grain_partner(float phase, float grain) {
  return phase < grain * 0.5f ? phase + grain * 0.5f : phase - grain * 0.5f;
}
}  // namespace

Transposer::Transposer(float sample_rate)
    : line_(saturating_cast<std::size_t>(kBaseGrainSeconds * sample_rate) + 8),
      sample_rate_(sample_rate),
      grain_(kBaseGrainSeconds * sample_rate),
      base_grain_(kBaseGrainSeconds * sample_rate),
      pending_grain_(kBaseGrainSeconds * sample_rate),
      reload_(saturating_cast<std::uint64_t>(kDetectIntervalSeconds * sample_rate)) {}

// Counts down by each block's length. When the count would reach zero or below, it reloads (7200
// samples at 48 kHz) and reports that detection is due.
bool Transposer::detection_due(std::size_t frames) noexcept {
  if (countdown_ > frames) {
    countdown_ -= frames;
    return false;
  }
  countdown_ = reload_;
  return true;
}

void Transposer::set_pitch(float f0_hz) noexcept {
  const float period = f0_hz > 0.0f ? sample_rate_ / f0_hz : 0.0f;
  // At 48 kHz and 110 Hz the period is 436.4 samples and the base grain 2400, so pairs =
  // floor(2400 / 872.7) = 2 and the grain becomes 1745.5. Half a grain is then two whole periods,
  // so the heads splice in phase.
  const float pairs = period > 0.0f ? std::floor(base_grain_ / (2.0f * period)) : 0.0f;
  pending_grain_ = (period >= kMinPeriod && pairs >= 1.0f) ? 2.0f * pairs * period : base_grain_;
}

float Transposer::process(float x, float ratio) noexcept {
  line_.push(x);
  phase_ += 1.0f - ratio;
  if (phase_ >= grain_) {
    phase_ -= grain_;
  } else if (phase_ < 0.0f) {
    phase_ += grain_;
  }
  float partner = half_grain_partner(phase_, grain_);
  if (pending_grain_ != grain_ && partner < kRegrainWindow) {
    // Rescaling keeps the head at the same fraction of the grain, so the window weights do not
    // jump.
    phase_ = phase_ * pending_grain_ / grain_;
    grain_ = pending_grain_;
    partner = half_grain_partner(phase_, grain_);
  }
  const float y1 = line_.read_cubic(phase_ + 1.0f);
  const float y2 = line_.read_cubic(partner + 1.0f);
  const float w1 = sine(std::numbers::pi_v<float> * phase_ / grain_);
  const float w2 = sine(std::numbers::pi_v<float> * partner / grain_);
  // The two sine weights do not sum to a constant, so the output is divided by their sum; the
  // floor guards the case where both are zero.
  return (w1 * y1 + w2 * y2) / std::max(w1 + w2, 1e-6f);
}

}  // namespace tarrow_dsp
