#include "tarrow_dsp/stages/stage_gate.hpp"

#include <cmath>

namespace tarrow_dsp {

namespace {
constexpr float kHysteresisDb = 6.0f;
// Release of the envelope follower per sample; deliberately fixed rather
// than tied to the sample rate.
constexpr float kEnvelopeRelease = 0.9995f;
// When the gate is switched off its gain returns to unity by this share of
// the remaining distance per sample.
constexpr float kBypassReturn = 0.01f;
}  // namespace

NoiseGate::NoiseGate(float sample_rate)
    : attack_(std::exp(-1.0f / (0.002f * sample_rate))),
      release_(std::exp(-1.0f / (0.080f * sample_rate))) {}

float NoiseGate::process(float x, float threshold_db, bool enabled) {
  if (!enabled) {
    gain_ = gain_ + (1.0f - gain_) * kBypassReturn;
    return x * gain_;
  }
  const float a = std::fabs(x);
  envelope_ = a > envelope_ ? a : a + (envelope_ - a) * kEnvelopeRelease;
  const float level_db = 20.0f * std::log10(envelope_ + 1e-9f);
  const float threshold = open_ ? threshold_db - kHysteresisDb : threshold_db;
  open_ = level_db > threshold;
  const float target = open_ ? 1.0f : 0.0f;
  const float k = target > gain_ ? attack_ : release_;
  gain_ = target + (gain_ - target) * k;
  return x * gain_;
}

}  // namespace tarrow_dsp
