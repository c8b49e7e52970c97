#pragma once

// Power-of-two circular delay line. Every wrap is a mask, so reads and writes
// cost the same wherever the write index stands. The line allocates once, at
// construction, and never again.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tarrow_dsp/primitives/float_safety.hpp"
#include "tarrow_dsp/primitives/simd.hpp"

namespace tarrow_dsp {

// Four-point cubic (Catmull-Rom) interpolation between x0 and x1: `xm1` is the
// sample after x0 in time (newer), x1 and x2 the two before it (older), and
// `u` in [0, 1) moves from x0 toward x1.
inline float cubic_interpolate(float xm1, float x0, float x1, float x2, float u) noexcept {
  const float c0 = x0;
  const float c1 = 0.5f * (x1 - xm1);
  const float c2 = xm1 - 2.5f * x0 + 2.0f * x1 - 0.5f * x2;
  const float c3 = 0.5f * (x2 - xm1) + 1.5f * (x0 - x1);
  return ((c3 * u + c2) * u + c1) * u + c0;
}

#if TARROW_DSP_HAVE_SSE2
// cubic_interpolate on four lanes at once, the same operations per lane in
// the same order, so each lane's result is cubic_interpolate's bit for bit.
inline __m128 cubic_interpolate_lanes(__m128 xm1, __m128 x0, __m128 x1, __m128 x2, __m128 u) noexcept {
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 c1 = _mm_mul_ps(half, _mm_sub_ps(x1, xm1));
  const __m128 c2 = _mm_sub_ps(
      _mm_add_ps(_mm_sub_ps(xm1, _mm_mul_ps(_mm_set1_ps(2.5f), x0)), _mm_mul_ps(_mm_set1_ps(2.0f), x1)),
      _mm_mul_ps(half, x2));
  const __m128 c3 = _mm_add_ps(_mm_mul_ps(half, _mm_sub_ps(x2, xm1)), _mm_mul_ps(_mm_set1_ps(1.5f), _mm_sub_ps(x0, x1)));
  return _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(c3, u), c2), u), c1), u), x0);
}
#endif

class DelayLine {
 public:
  static constexpr std::size_t kMinLength = 4;

  // The smallest power of two that is at least `min_length`, and at least 4.
  // Requests beyond the largest power of two in size_t stop there (and the
  // allocation then fails, which is fatal like any allocation failure here).
  static std::size_t length_for(std::size_t min_length) noexcept;

  // Length for a line of `milliseconds` at `sample_rate`: n = trunc(ms * fs /
  // 1000) (NaN or negative gives 0, too large saturates), then room for n + 8
  // samples, the extra eight covering the interpolator's taps and the
  // modulation around the nominal delay. The addition wraps like the unsigned
  // arithmetic it models; a wrap to 0 or 1 asks for one slot.
  static std::size_t length_for_ms(float milliseconds, float sample_rate) noexcept;

  // A zeroed line of length_for(min_length) slots.
  explicit DelayLine(std::size_t min_length = kMinLength);
  static DelayLine from_ms(float milliseconds, float sample_rate) {
    return DelayLine(length_for_ms(milliseconds, sample_rate));
  }

  std::size_t size() const noexcept { return data_.size(); }
  std::size_t mask() const noexcept { return mask_; }
  // Index of the most recently written sample.
  std::size_t write_index() const noexcept { return w_; }

  // Moves the write index on by one slot; the sample there is the oldest.
  void advance() noexcept { w_ = (w_ + 1) & mask_; }
  // Overwrites the sample at the write index.
  void write(float x) noexcept { data_[w_] = x; }
  // advance() then write(x): the usual way to feed a line.
  void push(float x) noexcept {
    advance();
    write(x);
  }

  // The sample written `delay` writes before the most recent one (0 is the
  // most recent); positions wrap with the mask.
  float at(std::size_t delay) const noexcept { return data_[(w_ - delay) & mask_]; }

  // Fractional read `delay` samples back with cubic interpolation. The delay
  // is kept in [1, L - 3] (NaN reads at 1) so all four taps stay inside the
  // history and never touch the slot about to be overwritten.
  float read_cubic(float delay) const noexcept { return read_cubic(tap(delay)); }

  // A fractional read position split into whole samples and the fraction,
  // for a delay that does not change: read_cubic(tap(d)) is read_cubic(d)
  // without the clamping and splitting at every read.
  struct Tap {
    std::size_t whole;
    float fraction;
  };
  // The clamp's upper end, L - 3, as a float.
  float longest_read() const noexcept { return longest_read_; }
  Tap tap(float delay) const noexcept {
    const float d = clamp_nan_low(delay, 1.0f, longest_read_);
    // d is in [1, 2^62], so the signed conversions (one instruction each way,
    // where the unsigned ones need range checks) give the same whole part and
    // the same float back.
    const auto a = static_cast<std::int64_t>(d);
    return {static_cast<std::size_t>(a), d - static_cast<float>(a)};
  }
  float read_cubic(Tap t) const noexcept {
    const std::size_t a = t.whole;
    const float u = t.fraction;
    const std::size_t base = w_ - a;
    return cubic_interpolate(data_[(base + 1) & mask_], data_[base & mask_], data_[(base - 1) & mask_],
                             data_[(base - 2) & mask_], u);
  }

  // Two fractional reads, of this line and of `other` (which may be this line
  // too), interpolated side by side: exactly {read_cubic(mine),
  // other.read_cubic(theirs)}, with the arithmetic of both in one register.
  struct Pair {
    float first;
    float second;
  };
  Pair read_cubic_pair(Tap mine, const DelayLine& other, Tap theirs) const noexcept {
#if TARROW_DSP_HAVE_SSE2
    const __m128 u = _mm_unpacklo_ps(_mm_set_ss(mine.fraction), _mm_set_ss(theirs.fraction));
    const __m128 y = read_cubic_lanes(mine.whole, other, theirs.whole, u);
    return {_mm_cvtss_f32(y), _mm_cvtss_f32(_mm_shuffle_ps(y, y, _MM_SHUFFLE(1, 1, 1, 1)))};
#else
    return {read_cubic(mine), other.read_cubic(theirs)};
#endif
  }

#if TARROW_DSP_HAVE_SSE2
  // The same with the taps already split: lane 0 reads this line `whole`
  // samples back, lane 1 `other` `other_whole` back, each moved on by the
  // fraction in its lane of `u` (lanes 2 and 3 of the result are 0).
  __m128 read_cubic_lanes(std::size_t whole, const DelayLine& other, std::size_t other_whole,
                          __m128 u) const noexcept {
    const std::size_t p = w_ - whole;
    const std::size_t q = other.w_ - other_whole;
    const float* const a = data_.data();
    const float* const b = other.data_.data();
    const std::size_t ma = mask_;
    const std::size_t mb = other.mask_;
    const __m128 xm1 = _mm_unpacklo_ps(_mm_load_ss(a + ((p + 1) & ma)), _mm_load_ss(b + ((q + 1) & mb)));
    const __m128 x0 = _mm_unpacklo_ps(_mm_load_ss(a + (p & ma)), _mm_load_ss(b + (q & mb)));
    const __m128 x1 = _mm_unpacklo_ps(_mm_load_ss(a + ((p - 1) & ma)), _mm_load_ss(b + ((q - 1) & mb)));
    const __m128 x2 = _mm_unpacklo_ps(_mm_load_ss(a + ((p - 2) & ma)), _mm_load_ss(b + ((q - 2) & mb)));
    return cubic_interpolate_lanes(xm1, x0, x1, x2, u);
  }
#endif

 private:
  std::vector<float> data_;
  std::size_t mask_;
  std::size_t w_ = 0;
  // L - 3 as a float (at most 2^62), the clamp's upper end: the conversion
  // from a 64-bit unsigned count costs a branch and several instructions, and
  // the length never changes.
  float longest_read_;
};

// One line per length in milliseconds, in the same order.
std::vector<DelayLine> make_delay_lines(std::span<const float> lengths_ms, float sample_rate);

}  // namespace tarrow_dsp
