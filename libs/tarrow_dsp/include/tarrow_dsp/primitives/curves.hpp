#pragma once

// The waveshaping curves of the drive stages, each with the antiderivative
// that AntiAlias needs. Curve parameters are fixed per refresh; constructing a
// curve is cheap enough to do per block.

#include <cmath>
#include <cstddef>

#include "tarrow_dsp/primitives/double_pair.hpp"

namespace tarrow_dsp {

// ln(1 + x) for x >= 0 as the logarithm of 1 + x rather than log1p: the
// antiderivatives only need it to an absolute error near 1e-16 (the rounding
// of 1 + x), far below the float they are reduced to. The drive curves'
// antiderivatives are the hottest code of the drive stages, so this is our
// own inline logarithm (like exp_non_positive, our own exponential), for one
// value (`V` = double) or two at once (DoublePair), with identical results.
template <class V>
inline V log_one_plus(const V& x) noexcept {
  return log_at_least_one(V(1.0) + x);
}

// tanh of a float, evaluated in double and rounded once. The float library
// tanh costs about three times as much (it is the slowest call of the delay's
// feedback drive), and this form is at least as accurate: it rounds
// correctly wherever the double evaluation is not within 1e-14 of a float
// halfway point. Below |x| = 1/32 an odd series replaces 1 - e^(-2|x|),
// which would cancel; its first omitted term is below 1e-13 relative there.
inline float tanh_float(float x) noexcept {
  const double xd = x;
  const double ax = std::fabs(xd);
  if (ax < 0.03125) {
    const double x2 = xd * xd;
    return static_cast<float>(xd * (1.0 + x2 * (-1.0 / 3.0 + x2 * (2.0 / 15.0 + x2 * (-17.0 / 315.0)))));
  }
  const double e = std::exp(-2.0 * ax);  // NaN stays NaN, infinities give +-1
  return static_cast<float>(std::copysign((1.0 - e) / (1.0 + e), xd));
}

// Asymmetric soft clipper (d + 1) w / (1 + d |w|) with w = u + bias, shifted so
// that f(0) = 0. The bias makes the two half-waves clip differently (even
// harmonics); `d` >= 1 sets the hardness. Used by the overdrive (bias 0.03)
// and the two amplifier stages (0.06 and -0.04).
struct BiasedSoftClip {
  float d;
  float bias;
  float offset;  // raw curve value at u = 0
  // The antiderivative's double constants, computed once per curve rather
  // than with two divisions per evaluation (same values, same rounding).
  double dd;
  double linear;       // (d + 1) / d
  double logarithmic;  // (d + 1) / d^2
  double slope;        // offset
  double bias_d;

  BiasedSoftClip(float hardness, float bias_) noexcept
      : d(hardness),
        bias(bias_),
        offset((hardness + 1.0f) * bias_ / (1.0f + hardness * std::fabs(bias_))),
        dd(hardness),
        linear((dd + 1.0) / dd),
        logarithmic((dd + 1.0) / (dd * dd)),
        slope(offset),
        bias_d(bias_) {}

  float f(float u) const noexcept {
    const float w = u + bias;
    return (d + 1.0f) * w / (1.0f + d * std::fabs(w)) - offset;
  }
  double F(float u) const noexcept { return antiderivative(static_cast<double>(u)); }
  // F of a widened float, one value (double) or two (DoublePair).
  template <class V>
  V antiderivative(const V& u) const noexcept {
    const V aw = magnitude(u + V(bias_d));
    return V(linear) * aw - V(logarithmic) * log_one_plus(V(dd) * aw) - V(slope) * u;
  }
};

// tanh(g u) / h. Its antiderivative ln(cosh(g u)) / (g h) is written as
// |q| + ln(1 + e^(-2|q|)) - ln 2 so that it cannot overflow for large inputs.
// Used by the dirt stage, the delay's feedback drive and the amplifier's power
// stage.
struct ScaledTanh {
  float g;
  float h;
  double gd;  // g in double
  double gh;  // g h in double, the antiderivative's divisor

  ScaledTanh(float g_, float h_) noexcept
      : g(g_), h(h_), gd(g_), gh(static_cast<double>(g_) * static_cast<double>(h_)) {}

  float f(float u) const noexcept { return tanh_float(g * u) / h; }
  double F(float u) const noexcept { return antiderivative(static_cast<double>(u)); }
  template <class V>
  V antiderivative(const V& u) const noexcept {
    const V q = magnitude(V(gd) * u);
    return (q + log_one_plus(exp_non_positive(V(-2.0) * q)) - V(0.6931472)) / V(gh);
  }
};

// The saturator's gentle "Warmth" curve u / (1 + 0.4 |u|).
struct WarmthCurve {
  float f(float u) const noexcept { return u / (1.0f + 0.4f * std::fabs(u)); }
  double F(float u) const noexcept { return antiderivative(static_cast<double>(u)); }
  template <class V>
  V antiderivative(const V& u) const noexcept {
    const V v = V(0.4) * magnitude(u);
    return V(3.125) * (V(2.0) * v - V(2.0) * log_one_plus(v));
  }
};

#if TARROW_DSP_HAVE_AVX2
// F of `count` values, four at a time: the AVX2 forms of the curves'
// antiderivatives, for processors that have it (see has_avx2()). Each value
// is exactly curve.F(value).
void antiderivatives_avx2(const BiasedSoftClip& curve, const float* values, double* F, std::size_t count) noexcept;
void antiderivatives_avx2(const WarmthCurve& curve, const float* values, double* F, std::size_t count) noexcept;
void antiderivatives_avx2(const ScaledTanh& curve, const float* values, double* F, std::size_t count) noexcept;
#endif

// The saturator's "Iron" curve (t + 0.25 t^2) * 0.87 with t = tanh(1.15 u): the
// squared term adds even harmonics (and DC, removed after decimation). It runs
// without anti-aliasing.
inline float iron_curve(float u) noexcept {
  const float t = tanh_float(1.15f * u);
  return (t + 0.25f * t * t) * 0.87f;
}

}  // namespace tarrow_dsp
