#include "tarrow_dsp/stage_phaser.hpp"

#include <cmath>
#include <numbers>

#include "tarrow_dsp/float_safety.hpp"

namespace tarrow_dsp {

namespace {
constexpr float kMinMix = 1e-4f;
constexpr float kBaseHz = 200.0f;
constexpr float kFeedback = 0.45f;
}  // namespace

Phaser::Phaser(float sample_rate)
    : sample_rate_(sample_rate),
      depth_(0.0f, 0.0f, smoothing_coefficient(0.030f, sample_rate)),
      mix_(0.0f, 0.0f, smoothing_coefficient(0.030f, sample_rate)) {}

void Phaser::update(float rate, bool on) noexcept {
  increment_ = (6.0f * rate + 0.05f) / sample_rate_;
  depth_.target = 0.85f;
  mix_.target = on ? 1.0f : 0.0f;
}

float Phaser::process(float x) noexcept {
  const float depth = depth_.step();
  const float mix = mix_.step();
  if (mix < kMinMix) return x;  // LFO and sections hold where they are
  phase_ += increment_;
  if (phase_ >= 1.0f) phase_ -= 1.0f;
  const float sweep = 0.5f + 0.5f * std::sin(2.0f * std::numbers::pi_v<float> * phase_);
  const float f = kBaseHz * std::exp2(4.0f * depth * sweep);
  // The four sections share one design; compute it once and copy the
  // coefficients (each section keeps its own state).
  Biquad& first = sections_[0];
  first.design(BiquadKind::AllPass, sample_rate_, f, 0.7f, 0.0f);
  for (std::size_t k = 1; k < sections_.size(); ++k) {
    sections_[k].b0 = first.b0;
    sections_[k].b1 = first.b1;
    sections_[k].b2 = first.b2;
    sections_[k].a1 = first.a1;
    sections_[k].a2 = first.a2;
  }
  float v = x + kFeedback * feedback_;
  for (Biquad& s : sections_) v = s.process(v);
  feedback_ = flush_tiny(v);
  return x + mix * (v - x);
}

}  // namespace tarrow_dsp
