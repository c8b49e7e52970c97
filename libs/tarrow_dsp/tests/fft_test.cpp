/*
 * Checks the fixed-size radix-2 FFT against a double-precision direct DFT and against known bin
 * patterns. FftTables<N> holds a bit-reversal permutation and, at the sizes checked, N/2 twiddles.
 * forward and inverse transform the re and im arrays in place. The free function fft_radix2 takes
 * the twiddle and bit-reversal tables along with the data, and leaves the data alone when its size
 * does not match the tables.
 */
#include "tarrow_dsp/primitives/fft.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace {

using tarrow_dsp::FftTables;

// Reference transform using the negative exponent. Reducing k·t modulo n keeps the angle inside
// one turn, so large products lose no precision in cos and sin.
std::vector<std::complex<double>> direct_dft(const std::vector<float>& re, const std::vector<float>& im) {
  const std::size_t n = re.size();
  std::vector<std::complex<double>> out(n);
  for (std::size_t k = 0; k < n; ++k) {
    std::complex<double> acc{0.0, 0.0};
    for (std::size_t t = 0; t < n; ++t) {
      const double th = -2.0 * std::numbers::pi * static_cast<double>((k * t) % n) / static_cast<double>(n);
      acc += std::complex<double>(re[t], im[t]) * std::complex<double>(std::cos(th), std::sin(th));
    }
    out[k] = acc;
  }
  return out;
}

// Random complex input through the fixed-size transform, compared bin by bin
// with a double-precision direct DFT. The error bound scales with sqrt(N) times
// the float epsilon of the input's total magnitude.
template <std::size_t N>
void check_against_dft(std::uint32_t seed) {
  // The variable is static in each template instantiation, so each size builds its tables once.
  static const FftTables<N> tables;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::array<float, N> re{};
  std::array<float, N> im{};
  for (std::size_t i = 0; i < N; ++i) {
    re[i] = dist(rng);
    im[i] = dist(rng);
  }
  // The reference runs on copies, taken before forward overwrites re and im.
  const auto expected = direct_dft({re.begin(), re.end()}, {im.begin(), im.end()});
  tables.forward(re, im);
  // For N = 1024 this is 8e-7 × 32 × 10 × 2 ≈ 5.1e-4 per component.
  const double tol = 8e-7 * std::sqrt(static_cast<double>(N)) * std::log2(static_cast<double>(N)) * 2.0;
  for (std::size_t k = 0; k < N; ++k) {
    EXPECT_NEAR(re[k], expected[k].real(), tol) << "N=" << N << " bin " << k;
    EXPECT_NEAR(im[k], expected[k].imag(), tol) << "N=" << N << " bin " << k;
  }
}

TEST(Fft, MatchesDirectDftAtEverySizeUsed) {
  check_against_dft<2>(1);
  check_against_dft<8>(2);
  check_against_dft<128>(3);
  check_against_dft<1024>(4);
}

TEST(Fft, TablesHoldBitReversalAndNegativeAngleTwiddles) {
  static const tarrow_dsp::Fft128Tables t128;
  static const tarrow_dsp::Fft1024Tables t1024;
  struct Case {
    std::size_t index;
    std::uint16_t r128;
    std::uint16_t r1024;
  };
  // Each entry reverses the index within log2 N bits. In 7 bits, 1 becomes 64 and 3 becomes 96. In
  // 10 bits, 127 (0b1111111) becomes 0b1111111000 = 1016.
  const Case cases[] = {{0, 0, 0}, {1, 64, 512}, {2, 32, 256}, {3, 96, 768}, {127, 127, 1016}};
  for (const auto& c : cases) {
    EXPECT_EQ(t128.bitrev[c.index], c.r128) << c.index;
    EXPECT_EQ(t1024.bitrev[c.index], c.r1024) << c.index;
  }
  EXPECT_EQ(t1024.bitrev[1023], 1023);
  // There are N/2 twiddles, one per butterfly angle, starting at angle 0 (cos 1, sin 0).
  EXPECT_EQ(t128.twiddles.size(), 64u);
  EXPECT_EQ(t1024.twiddles.size(), 512u);
  EXPECT_EQ(t128.twiddles[0].cos, 1.0f);
  EXPECT_EQ(t128.twiddles[0].sin, 0.0f);
  // theta = -2*pi*32/128 = -pi/2: a quarter turn clockwise.
  EXPECT_NEAR(t128.twiddles[32].cos, 0.0f, 1e-7f);
  EXPECT_EQ(t128.twiddles[32].sin, -1.0f);
  EXPECT_NEAR(t1024.twiddles[256].cos, 0.0f, 1e-7f);
  EXPECT_EQ(t1024.twiddles[256].sin, -1.0f);
}

TEST(Fft, ForwardSignPutsPositiveFrequencyInBinOne) {
  static const tarrow_dsp::Fft128Tables tables;
  std::array<float, 128> re{};
  std::array<float, 128> im{};
  // A unit complex exponential that turns once per 128 samples in the positive direction. The
  // forward transform uses the negative sign and no scaling, so all of its energy lands in bin 1
  // with value 128.
  for (std::size_t n = 0; n < 128; ++n) {
    const double th = 2.0 * std::numbers::pi * static_cast<double>(n) / 128.0;
    re[n] = static_cast<float>(std::cos(th));
    im[n] = static_cast<float>(std::sin(th));
  }
  tarrow_dsp::fft128(tables, re, im);
  for (std::size_t k = 0; k < 128; ++k) {
    EXPECT_NEAR(re[k], k == 1 ? 128.0f : 0.0f, 1e-4f) << k;
    EXPECT_NEAR(im[k], 0.0f, 1e-4f) << k;
  }
}

TEST(Fft, InverseUndoesForward) {
  static const tarrow_dsp::Fft1024Tables tables;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::array<float, 1024> re{};
  std::array<float, 1024> im{};
  for (std::size_t i = 0; i < 1024; ++i) re[i] = dist(rng), im[i] = dist(rng);
  const auto re0 = re;
  const auto im0 = im;
  tables.forward(re, im);
  // Values come back within 2e-6, so the inverse applies the 1/N scaling that forward leaves out.
  tables.inverse(re, im);
  for (std::size_t i = 0; i < 1024; ++i) {
    EXPECT_NEAR(re[i], re0[i], 2e-6f) << i;
    EXPECT_NEAR(im[i], im0[i], 2e-6f) << i;
  }
}

TEST(Fft, MismatchedSizesLeaveDataUntouched) {
  static const tarrow_dsp::Fft128Tables tables;
  // The data has 64 points but the tables are for 128. The call must leave the data exactly as it
  // was.
  std::vector<float> re(64, 1.0f);
  std::vector<float> im(64, 0.0f);
  tarrow_dsp::fft_radix2(tables.twiddles, tables.bitrev, re, im);
  for (float v : re) EXPECT_EQ(v, 1.0f);
  for (float v : im) EXPECT_EQ(v, 0.0f);
}

}  // namespace
