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
  // The four sections share one design: the first section holds it and each
  // section runs it on its own state, exactly as Biquad::process would with
  // the coefficients copied in.
  Biquad& design = sections_[0];
  design.design_all_pass(sample_rate_, f, 0.7f);
  const float b0 = design.b0, b1 = design.b1, b2 = design.b2, a1 = design.a1, a2 = design.a2;
  float v = x + kFeedback * feedback_;
  for (Biquad& s : sections_) {
    const float y = b0 * v + s.z1;
    s.z1 = b1 * v - a1 * y + s.z2;
    s.z2 = b2 * v - a2 * y;
    v = y;
  }
  feedback_ = flush_tiny(v);
  return x + mix * (v - x);
}

void Phaser::process(std::span<float> block) noexcept {
  for (float& x : block) x = process(x);
}

}  // namespace tarrow_dsp
