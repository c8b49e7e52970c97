#include "tarrow_dsp/stages/reverb.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "tarrow_dsp/control_laws.hpp"
#include "tarrow_dsp/primitives/float_safety.hpp"

namespace tarrow_dsp {
namespace {

// Room for floor(seconds * fs) samples plus the interpolator's margin of 8.
std::size_t samples_plus_margin(double seconds, float fs) {
  return saturating_cast<std::size_t>(seconds * static_cast<double>(fs)) + 8;
}

// Fractional read length of a line given in milliseconds.
float ms_to_samples(float milliseconds, float fs) {
  return static_cast<float>(static_cast<double>(fs) * static_cast<double>(milliseconds) * 0.001);
}

// The bank's lines all take the longest line's size (a longer line keeps every
// sample a shorter one would, so the reads do not change).
std::size_t longest_line(float fs) {
  std::size_t n = 0;
  for (float ms : Reverb::kLineMs) n = std::max(n, DelayLine::length_for_ms(ms, fs));
  for (float ms : Reverb::kDiffuserMs) n = std::max(n, DelayLine::length_for_ms(ms, fs));
  return n;
}

}  // namespace

Reverb::Reverb(float sample_rate)
    : bank_(kLines + kDiffusers, longest_line(sample_rate)),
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
    // Each read position is clamped to its own line's length, as it always was.
    bank_.set_tap(i, DelayLine::from_ms(kLineMs[i], sample_rate).tap(line_len_[i]));
  }
  for (std::size_t k = 0; k < kDiffusers; ++k) {
    diffuser_len_[k] = ms_to_samples(kDiffuserMs[k], sample_rate);
    bank_.set_tap(kLines + k, DelayLine::from_ms(kDiffuserMs[k], sample_rate).tap(diffuser_len_[k]));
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
  const float t60 = reverb_decay_seconds(decay);
  feedback_.target = clamp_nan_low(std::pow(10.0f, -3.0f * mean_seconds / t60), 0.0f, kMaxFeedback);

  const float cutoff = 1400.0f + 12000.0f * tone;
  damping_.set(Biquad::designed(BiquadKind::LowPass, fs_, cutoff, 0.707f, 0.0f));

  predelay_.target = std::fmax(reverb_predelay_seconds(predelay) * fs_, 1.0f);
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

  // Every line and diffuser is read at a fixed position at least one sample
  // back, so none of this sample's writes can change a read: all are taken
  // first, together (lines 0..7 then diffusers 0..3).
  std::array<float, kLines + kDiffusers> taps;
  bank_.read(taps.data());
  bank_.advance();

  for (std::size_t k = 0; k < kDiffusers; ++k) {
    const float d = taps[kLines + k];
    const float v = p - kDiffusion * d;
    bank_.write(kLines + k, flush_tiny(v));
    p = d + kDiffusion * v;
  }

  std::array<float, kLines> y;
  for (std::size_t i = 0; i < kLines; ++i) y[i] = taps[i];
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
    bank_.write(i, flush_tiny((y[i] - quarter) * g + sign * kInjection * u));
  }

  const float wet_left = kInjection * mix * (y[0] + y[2] + y[4] + y[6]);
  const float wet_right = kInjection * mix * (y[1] + y[3] + y[5] + y[7]);
  return {left + wet_left, right + wet_right};
}

}  // namespace tarrow_dsp
