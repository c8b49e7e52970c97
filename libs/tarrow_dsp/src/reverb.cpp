#include "tarrow_dsp/reverb.hpp"

#include <cmath>
#include <cstddef>

#include "tarrow_dsp/float_safety.hpp"

namespace tarrow_dsp {
namespace {

template <std::size_t N>
std::array<DelayLine, N> lines_from_ms(const std::array<float, N>& ms, float fs) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<DelayLine, N>{DelayLine::from_ms(ms[I], fs)...};
  }(std::make_index_sequence<N>{});
}

// Room for floor(seconds * fs) samples plus the interpolator's margin of 8.
std::size_t samples_plus_margin(double seconds, float fs) {
  return saturating_cast<std::size_t>(seconds * static_cast<double>(fs)) + 8;
}

// Fractional read length of a line given in milliseconds.
float ms_to_samples(float milliseconds, float fs) {
  return static_cast<float>(static_cast<double>(fs) * static_cast<double>(milliseconds) * 0.001);
}

}  // namespace

Reverb::Reverb(float sample_rate)
    : lines_(lines_from_ms(kLineMs, sample_rate)),
      diffusers_(lines_from_ms(kDiffuserMs, sample_rate)),
      predelay_line_(samples_plus_margin(0.25, sample_rate)),
      shimmer_(0.062f * sample_rate, 2 * saturating_cast<std::size_t>(0.062 * static_cast<double>(sample_rate)) + 8),
      fs_(sample_rate),
      feedback_(0.0f, smoothing_coefficient(0.060f, sample_rate)),
      mix_(0.0f, smoothing_coefficient(0.040f, sample_rate)),
      predelay_(1.0f, smoothing_coefficient(0.120f, sample_rate)),
      shimmer_level_(0.0f, smoothing_coefficient(0.150f, sample_rate)) {
  damping_.set(Biquad{});
  for (std::size_t i = 0; i < kLines; ++i) {
    line_len_[i] = ms_to_samples(kLineMs[i], sample_rate);
    line_tap_[i] = lines_[i].tap(line_len_[i]);
  }
  for (std::size_t k = 0; k < kDiffusers; ++k) {
    diffuser_len_[k] = ms_to_samples(kDiffuserMs[k], sample_rate);
    diffuser_tap_[k] = diffusers_[k].tap(diffuser_len_[k]);
  }
}

void Reverb::update(float decay, float tone, float predelay, float mix, ReverbVoice voice) noexcept {
  decay = clamp_nan_low(decay, 0.0f, 1.0f);
  tone = clamp_nan_low(tone, 0.0f, 1.0f);
  predelay = clamp_nan_low(predelay, 0.0f, 1.0f);
  mix = clamp_nan_low(mix, 0.0f, 1.0f);

  // The mean line length (43.755 ms at every rate) sets the per-pass loss
  // that reaches -60 dB after the decay time.
  float sum = 0.0f;
  for (float len : line_len_) sum += len;
  const float mean_seconds = sum * 0.125f / fs_;
  const float t60 = 0.4f + 5.6f * decay;
  feedback_.target = clamp_nan_low(std::pow(10.0f, -3.0f * mean_seconds / t60), 0.0f, kMaxFeedback);

  const float cutoff = 1400.0f + 12000.0f * tone;
  damping_.set(Biquad::designed(BiquadKind::LowPass, fs_, cutoff, 0.707f, 0.0f));

  predelay_.target = std::fmax(predelay * 0.12f * fs_, 1.0f);
  mix_.target = mix;
  voice_ = static_cast<std::uint8_t>(voice) <= 2 ? voice : ReverbVoice::Plain;
  shimmer_level_.target = voice_ == ReverbVoice::Plain ? 0.0f : kShimmerLevel;
}

std::pair<float, float> Reverb::process(float left, float right) noexcept {
  const float mix = mix_.step();
  const float g = feedback_.step();
  const float predelay = predelay_.step();

  // A non-finite input must not reach the recirculating lines.
  const float x = finite_or_zero((left + right) * 0.5f);
  predelay_line_.push(x);
  if (mix < kSilentMix) return {left, right};

  float p = predelay_line_.read_cubic(predelay);

  for (std::size_t k = 0; k < kDiffusers; ++k) {
    const float d = diffusers_[k].read_cubic(diffuser_tap_[k]);
    const float v = p - kDiffusion * d;
    diffusers_[k].push(flush_tiny(v));
    p = d + kDiffusion * v;
  }

  std::array<float, kLines> y;
  for (std::size_t i = 0; i < kLines; ++i) y[i] = lines_[i].read_cubic(line_tap_[i]);
  damping_.process(y);
  float s = 0.0f;
  for (std::size_t i = 0; i < kLines; ++i) s += y[i];

  const float level = shimmer_level_.step();
  float sh = 0.0f;
  if (level > kSilentMix) {
    sh = level * shimmer_.process(s * 0.125f, kVoiceFactor[static_cast<std::size_t>(voice_)]);
  } else {
    // Keep the shifter's line current so a later shimmer starts from the
    // present signal rather than a stale one.
    shimmer_.process(s * 0.125f, 1.0f);
  }
  const float u = p + sh;

  // Householder mixing: y - (2/N) * sum, with N = 8.
  const float quarter = s * 0.25f;
  for (std::size_t i = 0; i < kLines; ++i) {
    const float sign = (i & 1u) == 0 ? 1.0f : -1.0f;
    lines_[i].push(flush_tiny((y[i] - quarter) * g + sign * kInjection * u));
  }

  const float wet_left = kInjection * mix * (y[0] + y[2] + y[4] + y[6]);
  const float wet_right = kInjection * mix * (y[1] + y[3] + y[5] + y[7]);
  return {left + wet_left, right + wet_right};
}

}  // namespace tarrow_dsp
