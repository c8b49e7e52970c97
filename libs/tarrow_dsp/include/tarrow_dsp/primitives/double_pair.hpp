#pragma once

// Two doubles worked on side by side, for the drive curves' antiderivatives.
// On x86-64 the pair is one SSE2 register (every x86-64 processor has SSE2);
// elsewhere it is two plain doubles. Every operation rounds exactly as the
// same scalar double operation does, so a formula written once as a template
// gives bit-identical results for `double` and for `DoublePair`.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "tarrow_dsp/primitives/simd.hpp"

namespace tarrow_dsp {

namespace log_detail {
// The minimax polynomial of the classic fdlibm logarithm: 2 atanh(s) =
// 2s + s (Lg1 s^2 + Lg2 s^4 + ... + Lg7 s^14) for |s| <= 0.1716.
inline constexpr double kLg1 = 6.666666666666735130e-01;
inline constexpr double kLg2 = 3.999999999940941908e-01;
inline constexpr double kLg3 = 2.857142874366239149e-01;
inline constexpr double kLg4 = 2.222219843214978396e-01;
inline constexpr double kLg5 = 1.818357216161805012e-01;
inline constexpr double kLg6 = 1.531383769920937332e-01;
inline constexpr double kLg7 = 1.479819860511658591e-01;
// ln 2 split so that k ln2_hi is exact for the exponents a double has.
inline constexpr double kLn2Hi = 6.93147180369123816490e-01;
inline constexpr double kLn2Lo = 1.90821492927058770002e-10;
inline constexpr double kSqrt2 = 1.4142135623730951;
inline constexpr std::uint64_t kMantissaBits = 0x000FFFFFFFFFFFFFull;
inline constexpr std::uint64_t kOneBits = 0x3FF0000000000000ull;

// ln(m) + k ln 2 from the reduced mantissa m in [sqrt(2)/2, sqrt(2)) and the
// exponent k, with f = m - 1 and s = f / (2 + f). Shared by both forms.
template <class V>
inline V combine(const V& f, const V& dk) noexcept {
  const V s = f / (V(2.0) + f);
  const V z = s * s;
  const V w = z * z;
  const V t1 = w * (V(kLg2) + w * (V(kLg4) + w * V(kLg6)));
  const V t2 = z * (V(kLg1) + w * (V(kLg3) + w * (V(kLg5) + w * V(kLg7))));
  const V r = t2 + t1;
  const V hfsq = V(0.5) * f * f;
  return dk * V(kLn2Hi) - ((hfsq - (s * (hfsq + r) + dk * V(kLn2Lo))) - f);
}
}  // namespace log_detail

// Natural logarithm for x >= 1 (the only arguments the curves have), within
// about one unit in the last place; +infinity and NaN come back unchanged.
// Unlike the library call it inlines and runs on a pair at once.
inline double log_at_least_one(double x) noexcept {
  using namespace log_detail;
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  double dk = static_cast<double>(static_cast<std::int64_t>(bits >> 52) - 1023);
  const std::uint64_t m_bits = (bits & kMantissaBits) | kOneBits;
  double m;
  std::memcpy(&m, &m_bits, sizeof m);
  if (m > kSqrt2) {
    m *= 0.5;
    dk += 1.0;
  }
  const double r = combine(m - 1.0, dk);
  return x < std::numeric_limits<double>::infinity() ? r : x;
}

namespace exp_detail {
// The classic fdlibm exponential: x = k ln 2 + r with |r| <= ln 2 / 2, and
// e^r from the rational form 1 + 2r / (R(r) - r) with the minimax
// polynomial R below.
inline constexpr double kP1 = 1.66666666666666019037e-01;
inline constexpr double kP2 = -2.77777777770155933842e-03;
inline constexpr double kP3 = 6.61375632143793436117e-05;
inline constexpr double kP4 = -1.65339022054652515390e-06;
inline constexpr double kP5 = 4.13813679705723846039e-08;
inline constexpr double kInvLn2 = 1.44269504088896338700e+00;
// Adding this to a double below 2^51 in magnitude rounds it to an integer,
// which then sits in the low bits of the sum's mantissa.
inline constexpr double kRoundingShift = 6755399441055744.0;  // 1.5 * 2^52
// Below this e^x is under the smallest normal double; the curves then only
// add it to 1 or to much larger values, so 0 gives the same sums.
inline constexpr double kLowest = -708.0;

// e^r 2^k from the reduced argument hi - lo = r; shared by every form.
template <class V>
inline V combine(const V& hi, const V& lo) noexcept {
  const V r = hi - lo;
  const V t = r * r;
  const V c = r - t * (V(kP1) + t * (V(kP2) + t * (V(kP3) + t * (V(kP4) + t * V(kP5)))));
  return V(1.0) - ((lo - (r * c) / (V(2.0) - c)) - hi);
}
}  // namespace exp_detail

// e^x for x <= 0 (the only arguments the curves have), within about one unit
// in the last place; results that would fall below the smallest normal
// double come back as 0, and NaN comes back unchanged.
inline double exp_non_positive(double x) noexcept {
  using namespace exp_detail;
  if (!(x >= kLowest)) return x < kLowest ? 0.0 : x;
  const double shifted = x * kInvLn2 + kRoundingShift;
  const double k = shifted - kRoundingShift;
  const double hi = x - k * log_detail::kLn2Hi;
  const double lo = k * log_detail::kLn2Lo;
  const double y = combine(hi, lo);
  // 2^k for -1022 <= k <= 0, built from its exponent field.
  const std::uint64_t scale_bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(k) + 1023) << 52;
  double scale;
  std::memcpy(&scale, &scale_bits, sizeof scale);
  return y * scale;
}

#if TARROW_DSP_HAVE_SSE2

struct DoublePair {
  __m128d v;

  DoublePair(__m128d x) noexcept : v(x) {}  // NOLINT: a pair is its register
  DoublePair(double x) noexcept : v(_mm_set1_pd(x)) {}  // NOLINT: constants broadcast
  // Two floats widened, two[0] into the low lane.
  static DoublePair widen(const float* two) noexcept {
    return {_mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(two))))};
  }
  void store(double* two) const noexcept { _mm_storeu_pd(two, v); }

  friend DoublePair operator+(DoublePair a, DoublePair b) noexcept { return {_mm_add_pd(a.v, b.v)}; }
  friend DoublePair operator-(DoublePair a, DoublePair b) noexcept { return {_mm_sub_pd(a.v, b.v)}; }
  friend DoublePair operator*(DoublePair a, DoublePair b) noexcept { return {_mm_mul_pd(a.v, b.v)}; }
  friend DoublePair operator/(DoublePair a, DoublePair b) noexcept { return {_mm_div_pd(a.v, b.v)}; }
  friend DoublePair magnitude(DoublePair a) noexcept { return {_mm_andnot_pd(_mm_set1_pd(-0.0), a.v)}; }
};

inline DoublePair log_at_least_one(DoublePair x) noexcept {
  using namespace log_detail;
  const __m128i bits = _mm_castpd_si128(x.v);
  // The exponent field as a double: OR it into the mantissa of 2^52 and take
  // 2^52 + 1023 away again (both exact).
  const __m128i exponent = _mm_srli_epi64(bits, 52);
  const __m128d two52 = _mm_castsi128_pd(_mm_set1_epi64x(0x4330000000000000ll));
  __m128d dk = _mm_sub_pd(_mm_or_pd(_mm_castsi128_pd(exponent), two52), _mm_set1_pd(4503599627370496.0 + 1023.0));
  const __m128i m_bits = _mm_or_si128(_mm_and_si128(bits, _mm_set1_epi64x(static_cast<long long>(kMantissaBits))),
                                      _mm_set1_epi64x(static_cast<long long>(kOneBits)));
  __m128d m = _mm_castsi128_pd(m_bits);
  const __m128d big = _mm_cmpgt_pd(m, _mm_set1_pd(kSqrt2));
  m = _mm_or_pd(_mm_and_pd(big, _mm_mul_pd(m, _mm_set1_pd(0.5))), _mm_andnot_pd(big, m));
  dk = _mm_add_pd(dk, _mm_and_pd(big, _mm_set1_pd(1.0)));
  const DoublePair r = combine(DoublePair{m} - DoublePair{1.0}, DoublePair{dk});
  const __m128d finite = _mm_cmplt_pd(x.v, _mm_set1_pd(std::numeric_limits<double>::infinity()));
  return {_mm_or_pd(_mm_and_pd(finite, r.v), _mm_andnot_pd(finite, x.v))};
}

inline DoublePair exp_non_positive(DoublePair x) noexcept {
  using namespace exp_detail;
  const __m128d in_range = _mm_cmpge_pd(x.v, _mm_set1_pd(kLowest));  // false for NaN too
  const __m128d below = _mm_cmplt_pd(x.v, _mm_set1_pd(kLowest));
  // Lanes out of range compute on 0 and are replaced at the end.
  const __m128d xs = _mm_and_pd(in_range, x.v);
  const __m128d shifted = _mm_add_pd(_mm_mul_pd(xs, _mm_set1_pd(kInvLn2)), _mm_set1_pd(kRoundingShift));
  const __m128d k = _mm_sub_pd(shifted, _mm_set1_pd(kRoundingShift));
  const DoublePair hi = DoublePair{xs} - DoublePair{k} * DoublePair{log_detail::kLn2Hi};
  const DoublePair lo = DoublePair{k} * DoublePair{log_detail::kLn2Lo};
  const DoublePair y = combine(hi, lo);
  // k as a 64-bit integer is the difference of the two sums' bit patterns.
  const __m128i k_int = _mm_sub_epi64(_mm_castpd_si128(shifted), _mm_castpd_si128(_mm_set1_pd(kRoundingShift)));
  const __m128d scale = _mm_castsi128_pd(_mm_slli_epi64(_mm_add_epi64(k_int, _mm_set1_epi64x(1023)), 52));
  const __m128d result = _mm_mul_pd(y.v, scale);
  // In range: the result; below: 0; NaN: the NaN itself.
  return {_mm_or_pd(_mm_and_pd(in_range, result), _mm_andnot_pd(_mm_or_pd(in_range, below), x.v))};
}

#else

struct DoublePair {
  double lo;
  double hi;

  DoublePair(double x) noexcept : lo(x), hi(x) {}  // NOLINT: constants broadcast
  DoublePair(double a, double b) noexcept : lo(a), hi(b) {}
  static DoublePair widen(const float* two) noexcept { return {static_cast<double>(two[0]), static_cast<double>(two[1])}; }
  void store(double* two) const noexcept {
    two[0] = lo;
    two[1] = hi;
  }

  friend DoublePair operator+(DoublePair a, DoublePair b) noexcept { return {a.lo + b.lo, a.hi + b.hi}; }
  friend DoublePair operator-(DoublePair a, DoublePair b) noexcept { return {a.lo - b.lo, a.hi - b.hi}; }
  friend DoublePair operator*(DoublePair a, DoublePair b) noexcept { return {a.lo * b.lo, a.hi * b.hi}; }
  friend DoublePair operator/(DoublePair a, DoublePair b) noexcept { return {a.lo / b.lo, a.hi / b.hi}; }
  friend DoublePair magnitude(DoublePair a) noexcept { return {std::fabs(a.lo), std::fabs(a.hi)}; }
};

inline DoublePair log_at_least_one(DoublePair x) noexcept {
  return {log_at_least_one(x.lo), log_at_least_one(x.hi)};
}

inline DoublePair exp_non_positive(DoublePair x) noexcept {
  return {exp_non_positive(x.lo), exp_non_positive(x.hi)};
}

#endif

inline double magnitude(double x) noexcept { return std::fabs(x); }

}  // namespace tarrow_dsp
