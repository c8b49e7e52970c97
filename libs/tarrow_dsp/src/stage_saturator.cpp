#include "tarrow_dsp/stage_saturator.hpp"

#include <cmath>

#include "tarrow_dsp/curves.hpp"

namespace tarrow_dsp {

namespace {
constexpr float kMinMix = 1e-4f;
constexpr float kSquashKnee = 0.126f;
constexpr float kSquashMakeup = 2.2f;
}  // namespace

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
  mix_.target = on ? mix : 0.0f;
}

float Saturator::process(float x) noexcept {
  const float m = mix_.step();
  if (m < kMinMix) return x;
  float y;
  switch (mode_) {
    case SaturatorMode::Iron:
      y = dc_blocker_.process(oversampler_.process(x, iron_curve));
      break;
    case SaturatorMode::Squash: {
      const float a = std::fabs(x);
      const float k = a > squash_envelope_ ? squash_attack_ : squash_release_;
      squash_envelope_ = a + (squash_envelope_ - a) * k;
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
