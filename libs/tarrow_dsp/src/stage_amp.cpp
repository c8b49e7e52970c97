/*
 * Models an amplifier as a fixed chain. A 72 Hz high-pass and a bright shelf run under a smoothed
 * input gain, followed by two anti-aliased soft-clip stages with a 130 Hz high-pass between them.
 * Next come a six-section tone stack, a supply-sag divider and an anti-aliased power curve, and
 * finally a smoothed master. update maps 0..10 knobs onto curves, filters and gain targets,
 * rebuilding the curves only when gain changes. process runs each stage across the whole block
 * before the next.
 */
#include "tarrow_dsp/stages/stage_amp.hpp"

#include <cmath>

#include "tarrow_dsp/primitives/curves.hpp"

namespace tarrow_dsp {

namespace {
constexpr float kStage1Bias = 0.06f;
constexpr float kStage2Bias = -0.04f;
// Sag follower, per sample and independent of the rate on purpose: it models
// a supply, not a control.
constexpr float kSagAttack = 0.002f;
constexpr float kSagRelease = 0.99985f;
constexpr float kSagDepth = 0.35f;

// Curve gain grows with drive; at g = 0.5, stage 1 gets 28.5 and stage 2 gets 43.5.
BiasedSoftClip stage1_curve(float g) { return BiasedSoftClip(55.0f * g + 1.0f, kStage1Bias); }
BiasedSoftClip stage2_curve(float g) { return BiasedSoftClip(85.0f * g + 1.0f, kStage2Bias); }
ScaledTanh power_curve(float g) {
  const float k = 0.3f * g;
  // At g = 1, k is 0.3, which gives ScaledTanh{8.2, 1.18}.
  return ScaledTanh{24.0f * k + 1.0f, 0.6f * k + 1.0f};
}
}  // namespace

BuiltinAmp::BuiltinAmp(float sample_rate)
    : input_gain_(1.0f, 1.0f, smoothing_coefficient(0.025f, sample_rate)),
      master_(0.5f, 0.5f, smoothing_coefficient(0.025f, sample_rate)),
      drive_(0.5f),
      sample_rate_(sample_rate),
      stage1_curve_(stage1_curve(drive_)),
      stage2_curve_(stage2_curve(drive_)),
      power_curve_(power_curve(drive_)) {
  input_high_pass_.design(BiquadKind::HighPass, sample_rate, 72.0f, 0.707f, 0.0f);
  bright_.design(BiquadKind::HighShelf, sample_rate, 2000.0f, 0.707f, 0.0f);
  inter_stage_.design(BiquadKind::HighPass, sample_rate, 130.0f, 0.707f, 0.0f);
}

void BuiltinAmp::update(const AmpSettings& s) noexcept {
  // A knob of 0..10 becomes g in 0..1; the default drive_ of 0.5 corresponds to gain 5.
  const float g = s.gain / 10.0f;
  // Exact comparison means an unchanged gain keeps the curves and the anti-aliasers' running
  // state. A changed gain forgets that state, which was built against the old curves.
  if (g != drive_) {
    drive_ = g;
    stage1_curve_ = stage1_curve(g);
    stage2_curve_ = stage2_curve(g);
    power_curve_ = power_curve(g);
    stage1_.anti_alias().forget_antiderivative();
    stage2_.anti_alias().forget_antiderivative();
    power_anti_alias_.forget_antiderivative();
  }
  // Input gain runs from 0.5 at g = 0 to 4.0 at g = 1.
  input_gain_.target = 3.5f * g + 0.5f;
  // Level in dB is 2.4·master - 18, so master 5 gives -6 dB ≈ 0.501 and master 10 gives +6 dB.
  master_.target = std::pow(10.0f, (2.4f * s.master - 18.0f) / 20.0f);
  const float fs = sample_rate_;
  bright_.design(BiquadKind::HighShelf, fs, 2000.0f, 0.707f, s.bright ? 6.0f : 0.0f);
  // Each tone knob gives 0 dB at 5 and moves 2.4 dB per step, spanning ±12 dB. Presence and depth
  // below move 1.8 dB per step, spanning ±9 dB.
  tone_stack_[0].design(BiquadKind::LowShelf, fs, 120.0f, 0.707f, (s.bass - 5.0f) * 2.4f);
  tone_stack_[1].design(BiquadKind::Peak, fs, 750.0f, 0.8f, (s.mid - 5.0f) * 2.4f);
  tone_stack_[2].design(BiquadKind::HighShelf, fs, 3200.0f, 0.707f, (s.treble - 5.0f) * 2.4f);
  // This dip is fixed and does not depend on any setting.
  tone_stack_[3].design(BiquadKind::Peak, fs, 480.0f, 1.1f, -2.5f);
  tone_stack_[4].design(BiquadKind::Peak, fs, 3800.0f, 0.7f, (s.presence - 5.0f) * 1.8f);
  tone_stack_[5].design(BiquadKind::Peak, fs, 95.0f, 0.9f, (s.depth - 5.0f) * 1.8f);
}

void BuiltinAmp::process(std::span<float> block) noexcept {
  // Stage by stage over the block rather than sample by sample: each stage
  // keeps its own state, so the result is the same, and the oversamplers
  // work on runs of samples (see Oversampler).
  for (float& x : block) {
    const float s = input_gain_.step();
    x = s * bright_.process(input_high_pass_.process(x));
  }
  stage1_.process_anti_aliased(block, stage1_curve_);
  for (float& x : block) x = inter_stage_.process(x);
  stage2_.process_anti_aliased(block, stage2_curve_);
  for (float& x : block) x = tone_and_sag(x);
  power_anti_alias_.apply(power_curve_, block.data(), block.size());
  for (float& x : block) x = master_.step() * x;
}

float BuiltinAmp::tone_and_sag(float y) noexcept {
  const float g = drive_;
  for (Biquad& section : tone_stack_) y = section.process(y);

  const float a = std::fabs(y);
  // The envelope moves 0.2% of the way toward a higher peak each sample. Otherwise it decays by
  // 0.99985 per sample, halving in about 4620 samples at any rate.
  sag_envelope_ = a > sag_envelope_ ? sag_envelope_ + (a - sag_envelope_) * kSagAttack : sag_envelope_ * kSagRelease;
  // At g = 1 with the envelope at 1, the signal is divided by 1.35.
  return y / (1.0f + kSagDepth * g * sag_envelope_);
}

}  // namespace tarrow_dsp
