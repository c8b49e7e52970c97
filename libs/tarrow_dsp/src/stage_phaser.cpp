#include "tarrow_dsp/stages/stage_phaser.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tarrow_dsp/primitives/float_safety.hpp"
#include "tarrow_dsp/primitives/sine.hpp"

namespace tarrow_dsp {

namespace {
constexpr float kMinMix = 1e-4f;
constexpr float kBaseHz = 200.0f;
constexpr float kFeedback = 0.45f;
constexpr float kQ = 0.7f;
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
  Biquad& design = sections_[0];
  design.design_all_pass(sample_rate_, sweep_frequency(depth), kQ);
  return filter(x, mix, design);
}

float Phaser::sweep_frequency(float depth) noexcept {
  phase_ += increment_;
  if (phase_ >= 1.0f) phase_ -= 1.0f;
  const float sweep = 0.5f + 0.5f * sine(2.0f * std::numbers::pi_v<float> * phase_);
  return kBaseHz * std::exp2(4.0f * depth * sweep);
}

float Phaser::filter(float x, float mix, const Biquad& design) noexcept {
  // The four sections share one design: each runs it on its own state,
  // exactly as Biquad::process.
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
  // In runs: first the smoothing and the LFO, sample by sample, then the
  // designs of the run's sweeping samples, two at a time (they depend on
  // the LFO alone), then the filter, which carries its state sample to
  // sample.
  constexpr std::size_t kRun = 64;
  float mix[kRun];
  float frequency[kRun];
  float b0[kRun];
  float b1[kRun];
  for (std::size_t start = 0; start < block.size(); start += kRun) {
    const std::span<float> run = block.subspan(start, std::min(kRun, block.size() - start));
    std::size_t sweeping = 0;
    for (std::size_t i = 0; i < run.size(); ++i) {
      const float depth = depth_.step();
      mix[i] = mix_.step();
      if (mix[i] >= kMinMix) frequency[sweeping++] = sweep_frequency(depth);
    }
    if (sweeping == 0) continue;  // LFO and sections hold where they are
    const bool designed = all_pass_coefficients(sample_rate_, kQ, frequency, sweeping, b0, b1);
    Biquad design;  // pass-through where the rate is refused, as design_all_pass leaves it
    std::size_t k = 0;
    for (std::size_t i = 0; i < run.size(); ++i) {
      if (mix[i] < kMinMix) continue;
      if (designed) {
        design.b0 = design.a2 = b0[k];
        design.b1 = design.a1 = b1[k];
        design.b2 = 1.0f;
      }
      run[i] = filter(run[i], mix[i], design);
      ++k;
    }
  }
}

}  // namespace tarrow_dsp
