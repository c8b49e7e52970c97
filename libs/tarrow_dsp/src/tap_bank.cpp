#include "tarrow_dsp/primitives/tap_bank.hpp"

#include "tarrow_dsp/primitives/simd.hpp"

namespace tarrow_dsp {

// One slot more than the three copied ones keeps the lines' starts apart by a
// size that is not a power of two, so the lines' read positions do not all
// fall in the same cache sets.
TapBank::TapBank(std::size_t lines, std::size_t min_length)
    : lines_(lines < kMaxLines ? lines : kMaxLines),
      mask_(DelayLine::length_for(min_length) - 1),
      stride_(mask_ + 1 + 4),
      data_(lines_ * stride_, 0.0f) {
  tap_.fill(DelayLine::Tap{1, 0.0f});
}

void TapBank::read(float* out) const noexcept {
  const float* data = data_.data();
  std::size_t i = 0;
#if TARROW_DSP_HAVE_SSE2
  for (; i + 4 <= lines_; i += 4) {
    // Each load holds one line's taps oldest first: x2, x1, x0, xm1.
    __m128 x2 = _mm_loadu_ps(data + i * stride_ + ((w_ - tap_[i].whole - 2) & mask_));
    __m128 x1 = _mm_loadu_ps(data + (i + 1) * stride_ + ((w_ - tap_[i + 1].whole - 2) & mask_));
    __m128 x0 = _mm_loadu_ps(data + (i + 2) * stride_ + ((w_ - tap_[i + 2].whole - 2) & mask_));
    __m128 xm1 = _mm_loadu_ps(data + (i + 3) * stride_ + ((w_ - tap_[i + 3].whole - 2) & mask_));
    _MM_TRANSPOSE4_PS(x2, x1, x0, xm1);
    const __m128 u = _mm_setr_ps(tap_[i].fraction, tap_[i + 1].fraction, tap_[i + 2].fraction, tap_[i + 3].fraction);
    const __m128 r = cubic_interpolate_lanes(xm1, x0, x1, x2, u);
    _mm_storeu_ps(out + i, r);
  }
#endif
  for (; i < lines_; ++i) {
    const float* t = data + i * stride_ + ((w_ - tap_[i].whole - 2) & mask_);
    out[i] = cubic_interpolate(t[3], t[2], t[1], t[0], tap_[i].fraction);
  }
}

}  // namespace tarrow_dsp
