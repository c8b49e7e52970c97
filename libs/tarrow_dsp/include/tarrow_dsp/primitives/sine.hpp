#pragma once

// The float sine of the per-sample modulators (delay, chorus and phaser
// LFOs, the pitch shifters' grain windows).
//
// glibc's sinf is fast. The mingw-w64 runtime's sinf and sin go through the
// x87 unit (a long-double fsin per call, many times slower), which alone made
// the Windows chain run at half the Linux speed. There the sine is taken in
// double precision with our own reduction and series and rounded once to
// float: that is the correctly rounded float sine except where the true
// value lies within about 1e-16 of a rounding tie, the same answer glibc
// gives. Other runtimes keep std::sin, so their results do not move.

#include <cmath>

namespace tarrow_dsp {

namespace detail {

// sin(x) for a float x of magnitude up to a few thousand (the modulators
// pass at most 2 pi): x minus the nearest multiple k of pi/2, in two steps
// whose first product is exact for these k, then the sine or cosine series
// of the remainder (|r| <= pi/4, where the terms left out are below 1e-19)
// chosen and signed by k modulo 4.
inline double sine_by_series(double x) noexcept {
  constexpr double kTwoOverPi = 0.63661977236758134308;
  constexpr double kHalfPiHigh = 1.5707963267341256e+00;  // 33 bits of pi/2
  constexpr double kHalfPiLow = 6.0771005065061922e-11;   // the rest of pi/2
  // Rounded to the nearest integer by adding and taking away 1.5 * 2^52
  // (exact below 2^51; the runtime's nearbyint is as slow as its sine).
  constexpr double kRoundingShift = 6755399441055744.0;
  const double k = (x * kTwoOverPi + kRoundingShift) - kRoundingShift;
  const double r = (x - k * kHalfPiHigh) - k * kHalfPiLow;
  const double r2 = r * r;
  // Taylor terms 1/n! up to r^17 (sine) and r^18 (cosine), by Horner.
  const double sine =
      r * (1.0 + r2 * (-1.0 / 6 + r2 * (1.0 / 120 + r2 * (-1.0 / 5040 + r2 * (1.0 / 362880 +
      r2 * (-1.0 / 39916800 + r2 * (1.0 / 6227020800.0 + r2 * (-1.0 / 1307674368000.0 +
      r2 * (1.0 / 355687428096000.0)))))))));
  const double cosine =
      1.0 + r2 * (-1.0 / 2 + r2 * (1.0 / 24 + r2 * (-1.0 / 720 + r2 * (1.0 / 40320 + r2 * (-1.0 / 3628800 +
      r2 * (1.0 / 479001600.0 + r2 * (-1.0 / 87178291200.0 + r2 * (1.0 / 20922789888000.0 +
      r2 * (-1.0 / 6402373705728000.0)))))))));
  switch (static_cast<long long>(k) & 3) {
    case 0: return sine;
    case 1: return cosine;
    case 2: return -sine;
    default: return -cosine;
  }
}

}  // namespace detail

inline float sine(float x) noexcept {
#if defined(__MINGW32__)
  if (!(std::fabs(x) <= 4096.0f)) return std::sin(x);  // large, infinite or NaN: the runtime's answer
  return static_cast<float>(detail::sine_by_series(x));
#else
  return std::sin(x);
#endif
}

}  // namespace tarrow_dsp
