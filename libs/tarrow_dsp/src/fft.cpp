/*
 * Precomputes twiddle and bit-reversal tables for power-of-two sizes, and runs an in-place
 * iterative radix-2 transform on separate real and imaginary arrays. The inverse is built from the
 * forward transform by conjugation. fill_fft_tables must fill the tables before either transform
 * runs. Each transform returns with its buffers untouched when the table and buffer sizes
 * disagree.
 */
#include "tarrow_dsp/primitives/fft.hpp"

#include <cmath>
#include <numbers>
#include <utility>

#include "tarrow_dsp/primitives/simd.hpp"

namespace tarrow_dsp {
namespace {

bool is_power_of_two(std::size_t n) { return n >= 2 && (n & (n - 1)) == 0; }

bool shapes_match(std::size_t twiddles, std::size_t n, std::size_t re, std::size_t im) {
  return is_power_of_two(n) && twiddles == n / 2 && re == n && im == n;
}

}  // namespace

void fill_fft_tables(std::span<Twiddle> twiddles, std::span<std::uint16_t> bitrev) noexcept {
  const std::size_t n = bitrev.size();
  // The 65536 cap keeps every bit-reversed index within uint16_t; on a bad size the tables are
  // left as they were.
  if (!is_power_of_two(n) || n > 65536 || twiddles.size() != n / 2) return;
  // Angles in double so the float tables are correctly rounded at both sizes.
  for (std::size_t k = 0; k < n / 2; ++k) {
    const double theta = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
    twiddles[k] = {static_cast<float>(std::cos(theta)), static_cast<float>(std::sin(theta))};
  }
  // bits is log2(n): for n = 8 it is 3, and index 1 (001) maps to 4 (100).
  unsigned bits = 0;
  while ((std::size_t{1} << bits) < n) ++bits;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t r = 0;
    for (unsigned b = 0; b < bits; ++b) r |= ((i >> b) & 1u) << (bits - 1 - b);
    bitrev[i] = static_cast<std::uint16_t>(r);
  }
}

void fft_radix2(std::span<const Twiddle> twiddles, std::span<const std::uint16_t> bitrev,
                std::span<float> re, std::span<float> im) noexcept {
  const std::size_t n = bitrev.size();
  if (!shapes_match(twiddles.size(), n, re.size(), im.size())) return;

  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t j = bitrev[i];
    // Swapping only when j > i exchanges each pair once; swapping at both i and j would undo the
    // exchange.
    if (j > i) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }

  // Raw pointers: re and im never overlap, and saying so lets the compiler
  // keep the butterflies in registers.
  float* __restrict xr = re.data();
  float* __restrict xi = im.data();
  const Twiddle* __restrict tw = twiddles.data();
  for (std::size_t span = 2; span <= n; span <<= 1) {
    const std::size_t half = span / 2;
    // A stage with span s reads every (n/s)-th twiddle, so the half-size table serves all stages:
    // for n = 8 and span 4, k = 1 reads tw[2], the angle -pi/2.
    const std::size_t stride = n / span;
    for (std::size_t base = 0; base < n; base += span) {
      std::size_t k = 0;
#if TARROW_DSP_HAVE_SSE2
      // Four butterflies at a time, each lane making the same operations as
      // the one-butterfly loop below.
      for (; k + 4 <= half; k += 4) {
        // The four lanes take twiddles stride entries apart. The loads at a and at b = a + half
        // cannot overlap, because k + 4 <= half.
        const Twiddle* w = tw + k * stride;
        const __m128 wc = _mm_setr_ps(w[0].cos, w[stride].cos, w[2 * stride].cos, w[3 * stride].cos);
        const __m128 ws = _mm_setr_ps(w[0].sin, w[stride].sin, w[2 * stride].sin, w[3 * stride].sin);
        const std::size_t a = base + k;
        const std::size_t b = a + half;
        const __m128 br = _mm_loadu_ps(xr + b);
        const __m128 bi = _mm_loadu_ps(xi + b);
        const __m128 ar = _mm_loadu_ps(xr + a);
        const __m128 ai = _mm_loadu_ps(xi + a);
        const __m128 tr = _mm_sub_ps(_mm_mul_ps(wc, br), _mm_mul_ps(ws, bi));
        const __m128 ti = _mm_add_ps(_mm_mul_ps(wc, bi), _mm_mul_ps(ws, br));
        _mm_storeu_ps(xr + b, _mm_sub_ps(ar, tr));
        _mm_storeu_ps(xi + b, _mm_sub_ps(ai, ti));
        _mm_storeu_ps(xr + a, _mm_add_ps(ar, tr));
        _mm_storeu_ps(xi + a, _mm_add_ps(ai, ti));
      }
#endif
      for (; k < half; ++k) {
        const Twiddle w = tw[k * stride];
        const std::size_t a = base + k;
        const std::size_t b = a + half;
        const float tr = w.cos * xr[b] - w.sin * xi[b];
        const float ti = w.cos * xi[b] + w.sin * xr[b];
        xr[b] = xr[a] - tr;
        xi[b] = xi[a] - ti;
        xr[a] = xr[a] + tr;
        xi[a] = xi[a] + ti;
      }
    }
  }
}

void ifft_radix2(std::span<const Twiddle> twiddles, std::span<const std::uint16_t> bitrev,
                 std::span<float> re, std::span<float> im) noexcept {
  const std::size_t n = bitrev.size();
  if (!shapes_match(twiddles.size(), n, re.size(), im.size())) return;
  // Negating im before and after the forward pass gives conj(FFT(conj(x))) / n, the inverse; the
  // final -scale does the second negation and the division by n at once.
  for (float& v : im) v = -v;
  fft_radix2(twiddles, bitrev, re, im);
  const float scale = 1.0f / static_cast<float>(n);
  for (float& v : re) v *= scale;
  for (float& v : im) v *= -scale;
}

}  // namespace tarrow_dsp
