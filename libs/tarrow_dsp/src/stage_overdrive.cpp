/*
 * Implements an overdrive pedal. The input passes a 720 Hz high-pass and a +6 dB peak at 900 Hz,
 * then a biased soft clip inside the oversampler with anti-aliasing, then a low-pass tone control.
 * A 0.35 share of the clean input is added before the smoothed level. The block form works in runs
 * of 64 and keeps the single-sample order of every stateful step.
 */
#include "tarrow_dsp/stages/stage_overdrive.hpp"

#include <algorithm>

#include "tarrow_dsp/primitives/curves.hpp"

namespace tarrow_dsp {

namespace {
constexpr float kCleanBlend = 0.35f;
constexpr float kClipBias = 0.03f;
}  // namespace

Overdrive::Overdrive(float sample_rate)
    : level_(1.0f, 1.0f, smoothing_coefficient(0.025f, sample_rate)),
      clip_(1.0f, kClipBias),
      sample_rate_(sample_rate) {
  high_pass_.design(BiquadKind::HighPass, sample_rate, 720.0f, 0.707f, 0.0f);
  mid_peak_.design(BiquadKind::Peak, sample_rate, 900.0f, 0.9f, 6.0f);
}

void Overdrive::update(float dist, float tone, float level, bool on) noexcept {
  if (dist != drive_) {
    drive_ = dist;
    // Clip gain runs from 1 at dist 0 to 101 at dist 1.
    clip_ = BiasedSoftClip(100.0f * dist + 1.0f, kClipBias);
    oversampler_.anti_alias().forget_antiderivative();
  }
  on_ = on;
  // Tone 0 gives a 700 Hz cutoff and tone 1 gives 9700 Hz.
  tone_.design(BiquadKind::LowPass, sample_rate_, tone * 9000.0f + 700.0f, 0.707f, 0.0f);
  // Off moves the level to unity so the pedal fades out without a jump.
  level_.target = on ? level + 0.4f : 1.0f;
}

float Overdrive::process(float x) noexcept {
  if (on_) {
    const float v = mid_peak_.process(high_pass_.process(x));
    x = tone_.process(oversampler_.process_anti_aliased(v, clip_)) + kCleanBlend * x;
  }
  return level_.step() * x;
}

void Overdrive::process(std::span<float> block) noexcept {
  if (!on_) {
    // While off, the filters and oversampler keep their state; only the level moves.
    for (float& x : block) x = level_.step() * x;
    return;
  }
  // Filter, clip (oversampled as a run) and blend in runs; the clean input
  // stays in the block until the blend.
  constexpr std::size_t kRun = 64;
  for (std::size_t start = 0; start < block.size(); start += kRun) {
    const std::span<float> run = block.subspan(start, std::min(kRun, block.size() - start));
    // The clipped copy lives on the stack, so the clean input is still in run for the blend.
    float clipped[kRun];
    const std::span<float> v(clipped, run.size());
    for (std::size_t i = 0; i < run.size(); ++i) v[i] = mid_peak_.process(high_pass_.process(run[i]));
    oversampler_.process_anti_aliased(v, clip_);
    // The level steps once per sample, at the same point as in process(float).
    for (std::size_t i = 0; i < run.size(); ++i) run[i] = level_.step() * (tone_.process(v[i]) + kCleanBlend * run[i]);
  }
}

}  // namespace tarrow_dsp
