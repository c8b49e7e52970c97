#include "tarrow_dsp/stages/delay_voice.hpp"

#include <cmath>
#include <limits>
#include <numbers>

#include "tarrow_dsp/primitives/curves.hpp"
#include "tarrow_dsp/primitives/float_safety.hpp"
#include "tarrow_dsp/primitives/sine.hpp"
#include "tarrow_dsp/primitives/simd.hpp"

namespace tarrow_dsp {

DelayVoice::TapeDrive::TapeDrive(float drive) noexcept
    : gain(24.0f * (0.5f * drive) + 1.0f), ceiling_divisor(0.6f * (0.5f * drive) + 1.0f) {}

float DelayVoice::TapeDrive::f(float x, float feedback) const noexcept {
  // The curve's slope at zero is gain / ceiling_divisor (over 4 at the
  // default Tape Sat). Times the feedback it is the echo loop's small-signal
  // gain, and above 1 a single note recirculates as a drone for ever. The
  // drive into the curve is therefore held to at most ceiling_divisor /
  // feedback: the loop then stays at or below the owner's feedback scale
  // (the tone low-pass never gains), every tail dies away, and the curve is
  // left exactly as it is wherever it was stable, with the same ceiling on
  // loud repeats everywhere.
  const float g = feedback * gain > ceiling_divisor ? ceiling_divisor / feedback : gain;
  return tanh_float(g * x) / ceiling_divisor;
}

namespace {
// Keeps an LFO phase in [0, 1): one subtraction in the normal case, a full
// fold when an increment of a cycle or more (or a NaN) got in.
float wrap_phase(float phase) noexcept {
  if (phase >= 1.0f) phase -= 1.0f;
  if (!(phase >= 0.0f && phase < 1.0f)) {
    phase = std::isfinite(phase) ? phase - std::floor(phase) : 0.0f;
    if (phase >= 1.0f) phase = 0.0f;  // floor rounding on tiny negatives
  }
  return phase;
}

#if TARROW_DSP_HAVE_SSE2
// Smoothed::step on both voices' smoothers at once.
struct SmoothedLanes {
  __m128 current, target, coefficient;
  SmoothedLanes(const Smoothed& left, const Smoothed& right) noexcept
      : current(pair_lanes(left.current, right.current)),
        target(pair_lanes(left.target, right.target)),
        coefficient(pair_lanes(left.coefficient, right.coefficient)) {}
  __m128 step() noexcept {
    current = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(current, target), coefficient), target);
    return current;
  }
  void store(Smoothed& left, Smoothed& right) const noexcept {
    left.current = left_lane(current);
    right.current = right_lane(current);
  }
};
#endif
}  // namespace

DelayVoice::Output DelayVoice::read() noexcept {
  const float gain = wet.step();
  const float seconds = time.step();
  feedback_copy = feedback.step();

  lfo_phase = wrap_phase(lfo_phase + lfo_increment);

  const float t = sine(2.0f * std::numbers::pi_v<float> * lfo_phase) * depth * kModulationSeconds * sample_rate +
                  seconds * sample_rate;
  const float y = line.read_cubic(t);

  float f = tone.process(y);
  if (drive > kMinDrive) f = TapeDrive(drive).f(f, feedback_copy);
  // Whatever reached the tone filter, the line write never receives a NaN.
  return {gain * y, finite_or_zero(flush_tiny(f))};
}

namespace {
// The loop run_pair stands for, one voice after the other.
void run_pair_scalar(DelayVoice& left, DelayVoice& right, bool pingpong, float feedback_scale, float* out_left,
                     float* out_right, std::size_t frames) noexcept {
  for (std::size_t i = 0; i < frames; ++i) {
    const DelayVoice::Output echo_l = left.read();
    const DelayVoice::Output echo_r = right.read();
    const float back_l = pingpong ? echo_r.feedback : echo_l.feedback;
    const float back_r = pingpong ? echo_l.feedback : echo_r.feedback;
    left.line.push(flush_tiny(out_left[i] + back_l * left.feedback_copy * feedback_scale));
    right.line.push(flush_tiny(out_right[i] + back_r * right.feedback_copy * feedback_scale));
    out_left[i] += echo_l.wet;
    out_right[i] += echo_r.wet;
  }
}
}  // namespace

void DelayVoice::run_pair(DelayVoice& left, DelayVoice& right, bool pingpong, float feedback_scale, float* out_left,
                          float* out_right, std::size_t frames) noexcept {
#if TARROW_DSP_HAVE_SSE2
  // The taps' whole parts are split off in 32-bit lanes; lines too long for
  // that (never the echo's) take the one-voice-at-a-time loop.
  constexpr std::size_t kLaneLimit = std::size_t{1} << 30;
  if (left.line.size() > kLaneLimit || right.line.size() > kLaneLimit) {
    run_pair_scalar(left, right, pingpong, feedback_scale, out_left, out_right, frames);
    return;
  }
  // Everything below performs, lane by lane, the operations of read() and
  // of the loop above in their order; only the sines and the drive curve run
  // on one voice at a time.
  SmoothedLanes wet(left.wet, right.wet);
  SmoothedLanes time(left.time, right.time);
  SmoothedLanes feedback(left.feedback, right.feedback);
  const __m128 depth = pair_lanes(left.depth, right.depth);
  const __m128 swing = _mm_set1_ps(kModulationSeconds);
  const __m128 rate = pair_lanes(left.sample_rate, right.sample_rate);
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 longest = pair_lanes(left.line.longest_read(), right.line.longest_read());
  const __m128 scale = _mm_set1_ps(feedback_scale);
  const __m128 b0 = pair_lanes(left.tone.b0, right.tone.b0);
  const __m128 b1 = pair_lanes(left.tone.b1, right.tone.b1);
  const __m128 b2 = pair_lanes(left.tone.b2, right.tone.b2);
  const __m128 a1 = pair_lanes(left.tone.a1, right.tone.a1);
  const __m128 a2 = pair_lanes(left.tone.a2, right.tone.a2);
  __m128 z1 = pair_lanes(left.tone.z1, right.tone.z1);
  __m128 z2 = pair_lanes(left.tone.z2, right.tone.z2);
  const bool drive_left = left.drive > kMinDrive;
  const bool drive_right = right.drive > kMinDrive;
  const TapeDrive shape_left(left.drive);
  const TapeDrive shape_right(right.drive);
  float phase_left = left.lfo_phase;
  float phase_right = right.lfo_phase;
  constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

  for (std::size_t i = 0; i < frames; ++i) {
    const __m128 gain = wet.step();
    const __m128 seconds = time.step();
    const __m128 fb = feedback.step();
    phase_left = wrap_phase(phase_left + left.lfo_increment);
    phase_right = wrap_phase(phase_right + right.lfo_increment);
    const __m128 lfo = pair_lanes(sine(kTwoPi * phase_left), sine(kTwoPi * phase_right));
    const __m128 t = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(_mm_mul_ps(lfo, depth), swing), rate), _mm_mul_ps(seconds, rate));
    // DelayLine::tap: clamp_nan_low(t, 1, L - 3), then whole and fraction.
    const __m128 at_least_one = _mm_cmpge_ps(t, one);  // false for NaN
    __m128 d = _mm_or_ps(_mm_and_ps(at_least_one, t), _mm_andnot_ps(at_least_one, one));
    const __m128 too_far = _mm_cmpgt_ps(d, longest);
    d = _mm_or_ps(_mm_and_ps(too_far, longest), _mm_andnot_ps(too_far, d));
    const __m128i whole = _mm_cvttps_epi32(d);
    const __m128 fraction = _mm_sub_ps(d, _mm_cvtepi32_ps(whole));
    const auto whole_left = static_cast<std::size_t>(_mm_cvtsi128_si32(whole));
    const auto whole_right = static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(whole, 1)));
    const __m128 y = left.line.read_cubic_lanes(whole_left, right.line, whole_right, fraction);

    // The tone filters, as Biquad::process.
    const __m128 toned = _mm_add_ps(_mm_mul_ps(b0, y), z1);
    z1 = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(b1, y), _mm_mul_ps(a1, toned)), z2);
    z2 = _mm_sub_ps(_mm_mul_ps(b2, y), _mm_mul_ps(a2, toned));
    __m128 f = toned;
    if (drive_left || drive_right) {
      float f_left = left_lane(f);
      float f_right = right_lane(f);
      if (drive_left) f_left = shape_left.f(f_left, left_lane(fb));
      if (drive_right) f_right = shape_right.f(f_right, right_lane(fb));
      f = pair_lanes(f_left, f_right);
    }
    f = finite_or_zero_lanes(flush_tiny_lanes(f));

    const __m128 back = pingpong ? _mm_shuffle_ps(f, f, _MM_SHUFFLE(3, 2, 0, 1)) : f;
    const __m128 dry = pair_lanes(out_left[i], out_right[i]);
    const __m128 write = flush_tiny_lanes(_mm_add_ps(dry, _mm_mul_ps(_mm_mul_ps(back, fb), scale)));
    left.line.push(left_lane(write));
    right.line.push(right_lane(write));
    const __m128 out = _mm_add_ps(dry, _mm_mul_ps(gain, y));
    out_left[i] = left_lane(out);
    out_right[i] = right_lane(out);
  }

  wet.store(left.wet, right.wet);
  time.store(left.time, right.time);
  feedback.store(left.feedback, right.feedback);
  if (frames > 0) {
    left.feedback_copy = left.feedback.current;
    right.feedback_copy = right.feedback.current;
  }
  left.lfo_phase = phase_left;
  right.lfo_phase = phase_right;
  left.tone.z1 = left_lane(z1);
  right.tone.z1 = right_lane(z1);
  left.tone.z2 = left_lane(z2);
  right.tone.z2 = right_lane(z2);
#else
  run_pair_scalar(left, right, pingpong, feedback_scale, out_left, out_right, frames);
#endif
}

}  // namespace tarrow_dsp
