/*
 * Blends a shaped copy of the signal with the dry signal in one of three modes. Iron runs an
 * oversampled curve followed by a 12 Hz high-pass; Warmth runs an anti-aliased oversampled curve;
 * Squash is an envelope-driven gain with no oversampling. update sets the smoothed mix's target,
 * and every processed sample steps that smoother once, so the block path and the single-sample
 * path see the same mix values. Below kMinMix a sample passes dry and no filter state advances.
 */
#include "tarrow_dsp/stages/stage_saturator.hpp"

#include <algorithm>
#include <cmath>

#include "tarrow_dsp/primitives/curves.hpp"

namespace tarrow_dsp {

namespace {
// Below this mix the wet path is skipped, so the oversampler, DC blocker and squash envelope hold
// still while the stage is faded out.
constexpr float kMinMix = 1e-4f;
constexpr float kSquashKnee = 0.126f;
constexpr float kSquashMakeup = 2.2f;
}  // namespace

// Any value that rounds to neither 1 nor 2 falls to Warmth, for example 0.4, 2.6, -3 or NaN.
SaturatorMode saturator_mode(float value) noexcept {
  const float r = std::round(value);  // halves away from zero; NaN stays NaN
  if (r == 1.0f) return SaturatorMode::Iron;
  if (r == 2.0f) return SaturatorMode::Squash;
  return SaturatorMode::Warmth;
}

Saturator::Saturator(float sample_rate)
    : mix_(0.0f, 0.0f, smoothing_coefficient(0.030f, sample_rate)),
      squash_attack_(smoothing_coefficient(0.002f, sample_rate)),
      squash_release_(smoothing_coefficient(0.120f, sample_rate)) {
  dc_blocker_.design(BiquadKind::HighPass, sample_rate, 12.0f, 0.707f, 0.0f);
}

void Saturator::update(float mix, float mode, bool on) noexcept {
  mode_ = saturator_mode(mode);
  on_ = on;
  // Switching off ramps the mix to zero over the smoothing time instead of cutting, and samples go
  // dry once it falls below kMinMix.
  mix_.target = on ? mix : 0.0f;
}

float Saturator::process(float x) noexcept { return process(x, mix_.step()); }

void Saturator::process(std::span<float> block) noexcept {
  // Runs of samples that all saturate go through the oversampler as a block;
  // a run in which the mix fades below audibility (the oversampler must then
  // skip exactly the samples it skips one by one) or Squash goes sample by
  // sample.
  constexpr std::size_t kRun = 64;
  for (std::size_t start = 0; start < block.size(); start += kRun) {
    const std::span<float> run = block.subspan(start, std::min(kRun, block.size() - start));
    // The run's mix values are stepped before the branch, so both branches blend with exactly the
    // values the single-sample route would use.
    float mix[kRun];
    bool all_mixed = true;
    for (std::size_t i = 0; i < run.size(); ++i) {
      mix[i] = mix_.step();
      all_mixed = all_mixed && !(mix[i] < kMinMix);
    }
    if (!all_mixed || mode_ == SaturatorMode::Squash) {
      for (std::size_t i = 0; i < run.size(); ++i) run[i] = process(run[i], mix[i]);
      continue;
    }
    float wet[kRun];
    const std::span<float> y(wet, run.size());
    std::copy(run.begin(), run.end(), y.begin());
    if (mode_ == SaturatorMode::Iron) {
      oversampler_.process(y, iron_curve);
      for (float& v : y) v = dc_blocker_.process(v);
    } else {
      oversampler_.process_anti_aliased(y, WarmthCurve{});
    }
    // A linear crossfade per sample: a mix of 0.5 gives half dry plus half wet.
    for (std::size_t i = 0; i < run.size(); ++i) run[i] = run[i] * (1.0f - mix[i]) + y[i] * mix[i];
  }
}

float Saturator::process(float x, float m) noexcept {
  if (m < kMinMix) return x;
  float y;
  switch (mode_) {
    case SaturatorMode::Iron:
      y = dc_blocker_.process(oversampler_.process(x, iron_curve));
      break;
    case SaturatorMode::Squash: {
      const float a = std::fabs(x);
      // This is a one-pole follower that uses the fast coefficient while the level rises and the
      // slow one while it falls.
      const float k = a > squash_envelope_ ? squash_attack_ : squash_release_;
      squash_envelope_ = a + (squash_envelope_ - a) * k;
      // Above the knee the gain falls as (knee/envelope)^0.75, so the output grows only as
      // envelope^0.25. For an envelope 16 times the knee, the gain is 2.2 × 16^-0.75 = 0.275.
      y = squash_envelope_ > kSquashKnee
              ? x * kSquashMakeup * std::pow(kSquashKnee / squash_envelope_, 0.75f)
              : x * kSquashMakeup;
      break;
    }
    case SaturatorMode::Warmth:
    default:
      y = oversampler_.process_anti_aliased(x, WarmthCurve{});
      break;
  }
  return x * (1.0f - m) + y * m;
}

}  // namespace tarrow_dsp
