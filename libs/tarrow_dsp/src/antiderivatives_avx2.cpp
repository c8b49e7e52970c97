// The AVX2 forms of the oversampled drive curves' antiderivatives. Only the
// functions in this file are compiled for AVX2 (by attribute, never for the
// whole file, so that no shared inline function is built for it), and only
// they pass 256-bit registers to one another. Each step is the one the
// scalar and pair forms in curves.hpp and double_pair.hpp take, with the same
// rounding, so every lane's result is identical to theirs.

#include "tarrow_dsp/primitives/curves.hpp"

#if TARROW_DSP_HAVE_AVX2

#include <limits>

namespace tarrow_dsp {

namespace {

// Each helper is built for AVX2 by attribute alone and kept inline inside this file's anonymous
// namespace.
#define TARROW_DSP_AVX2_FN __attribute__((target("avx2"))) inline

// Loads four unaligned floats and widens them to double; every float is exactly representable as a
// double.
TARROW_DSP_AVX2_FN __m256d widen4(const float* four) noexcept { return _mm256_cvtps_pd(_mm_loadu_ps(four)); }

TARROW_DSP_AVX2_FN __m256d broadcast(double x) noexcept { return _mm256_set1_pd(x); }

// Clears only the sign bit, so -0.0 becomes 0.0 and a NaN stays NaN.
TARROW_DSP_AVX2_FN __m256d magnitude4(__m256d x) noexcept { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), x); }

// log_at_least_one on four lanes.
TARROW_DSP_AVX2_FN __m256d log_at_least_one4(__m256d x) noexcept {
  using namespace log_detail;
  // Assumes a positive finite input of at least 1: a set sign bit would be shifted into the
  // exponent field.
  const __m256i bits = _mm256_castpd_si256(x);
  const __m256i exponent = _mm256_srli_epi64(bits, 52);
  const __m256d two52 = _mm256_castsi256_pd(_mm256_set1_epi64x(0x4330000000000000ll));
  // ORing the biased exponent into the bits of two52 and subtracting two52 plus the bias of 1023
  // turns the exponent into the double k.
  __m256d dk = _mm256_sub_pd(_mm256_or_pd(_mm256_castsi256_pd(exponent), two52), broadcast(4503599627370496.0 + 1023.0));
  // Keeps the mantissa and sets the exponent of 1, giving m in [1, 2).
  const __m256i m_bits =
      _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi64x(static_cast<long long>(kMantissaBits))),
                      _mm256_set1_epi64x(static_cast<long long>(kOneBits)));
  __m256d m = _mm256_castsi256_pd(m_bits);
  // Lanes with m above sqrt 2 are halved and get k + 1, so m lies in (sqrt2/2, sqrt2] and f = m -
  // 1 stays small for the series.
  const __m256d big = _mm256_cmp_pd(m, broadcast(kSqrt2), _CMP_GT_OQ);
  m = _mm256_blendv_pd(m, _mm256_mul_pd(m, broadcast(0.5)), big);
  dk = _mm256_add_pd(dk, _mm256_and_pd(big, broadcast(1.0)));
  // combine(): ln(m) + k ln 2.
  const __m256d f = _mm256_sub_pd(m, broadcast(1.0));
  const __m256d s = _mm256_div_pd(f, _mm256_add_pd(broadcast(2.0), f));
  const __m256d z = _mm256_mul_pd(s, s);
  const __m256d w = _mm256_mul_pd(z, z);
  // The series in s is split into even and odd powers of w = s^4, which shortens the dependency
  // chain.
  const __m256d t1 = _mm256_mul_pd(
      w, _mm256_add_pd(broadcast(kLg2), _mm256_mul_pd(w, _mm256_add_pd(broadcast(kLg4), _mm256_mul_pd(w, broadcast(kLg6))))));
  const __m256d t2 = _mm256_mul_pd(
      z, _mm256_add_pd(broadcast(kLg1),
                       _mm256_mul_pd(w, _mm256_add_pd(broadcast(kLg3),
                                                      _mm256_mul_pd(w, _mm256_add_pd(broadcast(kLg5),
                                                                                     _mm256_mul_pd(w, broadcast(kLg7))))))));
  const __m256d r = _mm256_add_pd(t2, t1);
  const __m256d hfsq = _mm256_mul_pd(_mm256_mul_pd(broadcast(0.5), f), f);
  const __m256d inner = _mm256_add_pd(_mm256_mul_pd(s, _mm256_add_pd(hfsq, r)), _mm256_mul_pd(dk, broadcast(kLn2Lo)));
  const __m256d result =
      _mm256_sub_pd(_mm256_mul_pd(dk, broadcast(kLn2Hi)), _mm256_sub_pd(_mm256_sub_pd(hfsq, inner), f));
  // Infinity and NaN fail the ordered compare, so those lanes return x unchanged.
  const __m256d finite = _mm256_cmp_pd(x, broadcast(std::numeric_limits<double>::infinity()), _CMP_LT_OQ);
  return _mm256_blendv_pd(x, result, finite);
}

// Callers pass only non-negative values, so 1 + x is at least 1, as log_at_least_one4 requires.
TARROW_DSP_AVX2_FN __m256d log_one_plus4(__m256d x) noexcept { return log_at_least_one4(_mm256_add_pd(broadcast(1.0), x)); }

// exp_non_positive on four lanes.
TARROW_DSP_AVX2_FN __m256d exp_non_positive4(__m256d x) noexcept {
  using namespace exp_detail;
  // A NaN fails both compares, so its lane is neither in range nor below.
  const __m256d in_range = _mm256_cmp_pd(x, broadcast(kLowest), _CMP_GE_OQ);  // false for NaN too
  const __m256d below = _mm256_cmp_pd(x, broadcast(kLowest), _CMP_LT_OQ);
  // Out-of-range lanes are zeroed before the arithmetic, so they cannot produce stray values in
  // the discarded result.
  const __m256d xs = _mm256_and_pd(in_range, x);
  // Adding and subtracting the shift rounds x / ln 2 to the nearest integer k.
  const __m256d shifted = _mm256_add_pd(_mm256_mul_pd(xs, broadcast(kInvLn2)), broadcast(kRoundingShift));
  const __m256d k = _mm256_sub_pd(shifted, broadcast(kRoundingShift));
  // ln 2 is split into a high and a low part, so r = x - k ln 2 keeps its low bits.
  const __m256d hi = _mm256_sub_pd(xs, _mm256_mul_pd(k, broadcast(log_detail::kLn2Hi)));
  const __m256d lo = _mm256_mul_pd(k, broadcast(log_detail::kLn2Lo));
  // combine(): e^r from hi - lo = r.
  const __m256d r = _mm256_sub_pd(hi, lo);
  const __m256d t = _mm256_mul_pd(r, r);
  const __m256d poly = _mm256_add_pd(
      broadcast(kP1),
      _mm256_mul_pd(t, _mm256_add_pd(broadcast(kP2),
                                     _mm256_mul_pd(t, _mm256_add_pd(broadcast(kP3),
                                                                    _mm256_mul_pd(t, _mm256_add_pd(broadcast(kP4),
                                                                                                   _mm256_mul_pd(t, broadcast(kP5)))))))));
  const __m256d c = _mm256_sub_pd(r, _mm256_mul_pd(t, poly));
  const __m256d quotient = _mm256_div_pd(_mm256_mul_pd(r, c), _mm256_sub_pd(broadcast(2.0), c));
  const __m256d y = _mm256_sub_pd(broadcast(1.0), _mm256_sub_pd(_mm256_sub_pd(lo, quotient), hi));
  // The integer k sits in the low bits of shifted, so subtracting the shift's bit pattern recovers
  // it.
  const __m256i k_int = _mm256_sub_epi64(_mm256_castpd_si256(shifted), _mm256_castpd_si256(broadcast(kRoundingShift)));
  // Builds 2^k by writing k + 1023 straight into the exponent field.
  const __m256d scale = _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_add_epi64(k_int, _mm256_set1_epi64x(1023)), 52));
  const __m256d result = _mm256_mul_pd(y, scale);
  // In-range lanes take the result, lanes below kLowest give 0, and NaN lanes pass through.
  return _mm256_or_pd(_mm256_and_pd(in_range, result), _mm256_andnot_pd(_mm256_or_pd(in_range, below), x));
}

}  // namespace

// q = |gd * x|, and F = (q + ln(1 + e^(-2q)) - constant) / gh. Since e^(-2q) is at most 1, nothing
// overflows for large inputs.
__attribute__((target("avx2"))) void antiderivatives_avx2(const ScaledTanh& curve, const float* values, double* F,
                                                          std::size_t count) noexcept {
  const __m256d gd = broadcast(curve.gd);
  const __m256d gh = broadcast(curve.gh);
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m256d q = magnitude4(_mm256_mul_pd(gd, widen4(values + i)));
    const __m256d log_term = log_one_plus4(exp_non_positive4(_mm256_mul_pd(broadcast(-2.0), q)));
    _mm256_storeu_pd(F + i, _mm256_div_pd(_mm256_sub_pd(_mm256_add_pd(q, log_term), broadcast(0.6931472)), gh));
  }
  // The scalar form finishes the count % 4 leftover values; for a count of 10, the vector loop
  // covers 0 to 7 and curve.F covers 8 and 9.
  for (; i < count; ++i) F[i] = curve.F(values[i]);
}

// With a = |u + bias|, F = linear * a - logarithmic * ln(1 + dd * a) - slope * u.
__attribute__((target("avx2"))) void antiderivatives_avx2(const BiasedSoftClip& curve, const float* values, double* F,
                                                          std::size_t count) noexcept {
  const __m256d bias = broadcast(curve.bias_d);
  const __m256d linear = broadcast(curve.linear);
  const __m256d logarithmic = broadcast(curve.logarithmic);
  const __m256d dd = broadcast(curve.dd);
  const __m256d slope = broadcast(curve.slope);
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m256d u = widen4(values + i);
    const __m256d aw = magnitude4(_mm256_add_pd(u, bias));
    const __m256d log_term = _mm256_mul_pd(logarithmic, log_one_plus4(_mm256_mul_pd(dd, aw)));
    _mm256_storeu_pd(F + i, _mm256_sub_pd(_mm256_sub_pd(_mm256_mul_pd(linear, aw), log_term), _mm256_mul_pd(slope, u)));
  }
  for (; i < count; ++i) F[i] = curve.F(values[i]);
}

// With v = 0.4 |x|, F = 3.125 * (2v - 2 ln(1 + v)), an even function of x.
__attribute__((target("avx2"))) void antiderivatives_avx2(const WarmthCurve& curve, const float* values, double* F,
                                                          std::size_t count) noexcept {
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m256d v = _mm256_mul_pd(broadcast(0.4), magnitude4(widen4(values + i)));
    const __m256d difference =
        _mm256_sub_pd(_mm256_mul_pd(broadcast(2.0), v), _mm256_mul_pd(broadcast(2.0), log_one_plus4(v)));
    _mm256_storeu_pd(F + i, _mm256_mul_pd(broadcast(3.125), difference));
  }
  for (; i < count; ++i) F[i] = curve.F(values[i]);
}

}  // namespace tarrow_dsp

#endif
