#pragma once

// What the processor offers the engine, in one place: which instruction sets
// the kernels may use (decided at compile time for SSE2, at load time for
// AVX2), the spin-wait hint, and the small lane helpers the two-voice and
// four-lane kernels share.
//
// Every x86-64 processor has SSE2, so the SSE2 forms are the baseline there;
// elsewhere each kernel keeps a plain scalar form that makes the same
// roundings. Some kernels have a second form for processors with AVX2,
// compiled for it function by function (GCC and Clang can; other compilers
// use the SSE2 forms alone) and chosen at run time with has_avx2(). The two
// forms make the same roundings in the same order, so their results are
// identical.

#include <limits>

#include "tarrow_dsp/primitives/float_safety.hpp"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define TARROW_DSP_HAVE_SSE2 1
#else
#define TARROW_DSP_HAVE_SSE2 0
#endif

// The control register that holds flush-to-zero and denormals-are-zero.
#if defined(__SSE__) || defined(_M_X64) || defined(__x86_64__)
#include <xmmintrin.h>
#define TARROW_DSP_HAVE_MXCSR 1
#else
#define TARROW_DSP_HAVE_MXCSR 0
#endif

#if TARROW_DSP_HAVE_SSE2 && (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#include <immintrin.h>
#define TARROW_DSP_HAVE_AVX2 1
#else
#define TARROW_DSP_HAVE_AVX2 0
#endif

namespace tarrow_dsp {

// Whether this processor (and its operating system) can run the AVX2 forms.
// Decided once when the library loads; TARROW_DSP_NO_AVX2 set to anything but
// "0" keeps to the SSE2 forms.
bool has_avx2() noexcept;

// Tells the processor that the caller spins on a value another thread sets.
inline void cpu_relax() noexcept {
#if TARROW_DSP_HAVE_SSE2
  _mm_pause();
#endif
}

#if TARROW_DSP_HAVE_SSE2
// Two voices side by side: lane 0 is the left voice, lane 1 the right; lanes
// 2 and 3 idle at 0.
inline __m128 pair_lanes(float left, float right) noexcept {
  return _mm_unpacklo_ps(_mm_set_ss(left), _mm_set_ss(right));
}
inline float left_lane(__m128 v) noexcept { return _mm_cvtss_f32(v); }
inline float right_lane(__m128 v) noexcept { return _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1))); }

inline __m128 magnitude_lanes(__m128 x) noexcept {
  return _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
}
// flush_tiny per lane: NaN compares false and stays.
inline __m128 flush_tiny_lanes(__m128 x) noexcept {
  return _mm_andnot_ps(_mm_cmplt_ps(magnitude_lanes(x), _mm_set1_ps(kFlushThreshold)), x);
}
// finite_or_zero per lane: only finite magnitudes are below infinity.
inline __m128 finite_or_zero_lanes(__m128 x) noexcept {
  return _mm_and_ps(_mm_cmplt_ps(magnitude_lanes(x), _mm_set1_ps(std::numeric_limits<float>::infinity())), x);
}
#endif

}  // namespace tarrow_dsp
