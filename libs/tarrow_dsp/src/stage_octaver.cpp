/*
 * Derives sub-octaves from zero crossings. Each upward crossing flips s1_, making a square wave at
 * half the input frequency, and every second crossing flips s2_, giving a quarter. Each square is
 * scaled by a peak envelope, low-passed at 380 Hz and 260 Hz respectively, and mixed with the dry
 * signal.
 */
#include "tarrow_dsp/stages/stage_octaver.hpp"

#include <cmath>

namespace tarrow_dsp {

Octaver::Octaver(float sample_rate) {
  low_one_.design(BiquadKind::LowPass, sample_rate, 380.0f, 0.707f, 0.0f);
  low_two_.design(BiquadKind::LowPass, sample_rate, 260.0f, 0.707f, 0.0f);
}

float Octaver::process(float x, float one_down, float two_down, float direct) noexcept {
  const float a = std::fabs(x);
  // The envelope follows peaks instantly and otherwise decays by 0.9997 per sample.
  envelope_ = a > envelope_ ? a : envelope_ * 0.9997f;
  if (x > 0.0f && previous_ <= 0.0f) {
    s1_ = -s1_;
    // crossings_ is tested before it is incremented, so s2_ flips on the 2nd, 4th, 6th crossing
    // and so on.
    if ((crossings_ & 1u) != 0) s2_ = -s2_;
    ++crossings_;
  }
  previous_ = x;
  const float one = low_one_.process(s1_ * envelope_);
  const float two = low_two_.process(s2_ * envelope_);
  return two_down * two * 0.5f + one_down * one * 0.6f + direct * x;
}

}  // namespace tarrow_dsp
