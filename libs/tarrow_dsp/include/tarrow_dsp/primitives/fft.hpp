#pragma once

// In-place radix-2 decimation-in-time FFT on split real/imaginary float
// arrays. The engine only ever needs two fixed sizes (128 points for the
// cabinet convolution, 1024 for the spectral analyser), so the tables are
// fixed-size members that the owner builds once at construction; the
// transform itself never allocates and is safe on the audio thread.
//
// Forward transform: X[k] = sum_n x[n] * exp(-2*pi*i*k*n/N), unscaled.
// Inverse transform: conj(FFT(conj(X))) / N, so inverse(forward(x)) == x.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tarrow_dsp {

// One twiddle factor, cos(theta_k) and sin(theta_k) with theta_k = -2*pi*k/N.
struct Twiddle {
  float cos;
  float sin;
};

// Fills `twiddles` (N/2 entries) and `bitrev` (N entries, the log2(N)-bit
// reversal of 0..N-1), N = bitrev.size(). N must be a power of two of at least
// 2 with twiddles.size() == N/2; anything else leaves both spans untouched.
void fill_fft_tables(std::span<Twiddle> twiddles, std::span<std::uint16_t> bitrev) noexcept;

// The transform over tables made by fill_fft_tables, N = bitrev.size().
// re and im must hold N values each; mismatched sizes leave the data untouched.
void fft_radix2(std::span<const Twiddle> twiddles, std::span<const std::uint16_t> bitrev,
                std::span<float> re, std::span<float> im) noexcept;

// Inverse of fft_radix2 on the same tables: conj(FFT(conj(X))) / N.
void ifft_radix2(std::span<const Twiddle> twiddles, std::span<const std::uint16_t> bitrev,
                 std::span<float> re, std::span<float> im) noexcept;

// Precomputed tables for one fixed power-of-two size N (16-bit reversal
// indices, so N is at most 65536).
template <std::size_t N>
struct FftTables {
  static_assert(N >= 2 && (N & (N - 1)) == 0 && N <= 65536, "FFT size must be a power of two");
  static constexpr std::size_t kSize = N;

  std::array<Twiddle, N / 2> twiddles{};
  std::array<std::uint16_t, N> bitrev{};

  FftTables() noexcept { fill_fft_tables(twiddles, bitrev); }

  void forward(std::span<float, N> re, std::span<float, N> im) const noexcept {
    fft_radix2(twiddles, bitrev, re, im);
  }
  void inverse(std::span<float, N> re, std::span<float, N> im) const noexcept {
    ifft_radix2(twiddles, bitrev, re, im);
  }
};

using Fft128Tables = FftTables<128>;
using Fft1024Tables = FftTables<1024>;

// The 128-point forward transform used by the partitioned convolution.
inline void fft128(const Fft128Tables& tables, std::span<float, 128> re,
                   std::span<float, 128> im) noexcept {
  tables.forward(re, im);
}

// The 1024-point forward transform used by the spectral analyser.
inline void fft1024(const Fft1024Tables& tables, std::span<float, 1024> re,
                    std::span<float, 1024> im) noexcept {
  tables.forward(re, im);
}

}  // namespace tarrow_dsp
