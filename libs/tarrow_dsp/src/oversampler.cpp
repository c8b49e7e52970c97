/*
 * Upsamples and downsamples by an oversampling factor of four, using one windowed-sinc low-pass
 * prototype. design_polyphase_fir builds that prototype and splits it into polyphase branches. The
 * constructor then stores two further layouts of the same coefficients: reversed for decimation
 * and tap-major for interpolation. The AVX2 paths read input_ and high_, which already hold
 * kHistory and kHighHistory samples of past signal ahead of the current run. Interpolation fills
 * high_ with four output samples per input, and decimation filters high_ back down to one output
 * per four samples.
 */
#include "tarrow_dsp/primitives/oversampler.hpp"

#include <numbers>


namespace tarrow_dsp {

PolyphaseFir design_polyphase_fir() noexcept {
  constexpr double pi = std::numbers::pi;
  constexpr double last = static_cast<double>(kPrototypeTaps - 1);
  std::array<double, kPrototypeTaps> taps{};
  double sum = 0.0;
  for (std::size_t n = 0; n < kPrototypeTaps; ++n) {
    const double d = static_cast<double>(n) - 31.5;
    // The ideal low-pass is sin(d·π/4)/(π·d), centred at 31.5, with a cutoff of a quarter of the
    // high-rate Nyquist. At d = 0 it takes its limit of 1/4.
    const double h = std::fabs(d) < 1e-6 ? 0.25 : std::sin(d * pi / 4.0) / (pi * d);
    const double x = static_cast<double>(n);
    // These four cosine terms use the Blackman-Harris window coefficients, spanning x = 0 to the
    // last tap.
    const double window = 0.35875 - 0.48829 * std::cos(2.0 * pi * x / last) +
                          0.14128 * std::cos(4.0 * pi * x / last) - 0.01168 * std::cos(6.0 * pi * x / last);
    taps[n] = h * window;
    sum += taps[n];
  }
  PolyphaseFir fir;
  for (std::size_t n = 0; n < kPrototypeTaps; ++n) {
    // The taps are scaled to sum to 4, which makes up for the three zeros that upsampling inserts
    // between samples. Tap n goes to phase n % 4, slot n / 4, so phase k holds taps k, k+4, k+8
    // and so on.
    fir.phase[n % kOversampleFactor][n / kOversampleFactor] = static_cast<float>(taps[n] * 4.0 / sum);
  }
  return fir;
}

Oversampler::Oversampler() noexcept : fir_(design_polyphase_fir()) {
  // reversed_ lets decimation take a forward dot product over high_. by_tap_ transposes
  // phase[k][j] into [j][k], so each tap's four phase coefficients sit side by side for the
  // interpolation loop.
  for (std::size_t i = 0; i < kPrototypeTaps; ++i) reversed_[i] = fir_.tap(kPrototypeTaps - 1 - i);
  for (std::size_t j = 0; j < kPolyphaseTaps; ++j) {
    for (std::size_t k = 0; k < kOversampleFactor; ++k) by_tap_[j][k] = fir_.phase[k][j];
  }
}

#if TARROW_DSP_HAVE_AVX2

// Eight inputs at a time: for each phase, the eight inputs' values accumulate
// side by side over the sixteen taps, newest history first and from zero, as
// the one-input loop does; the four phase vectors are then interleaved into
// time order.
__attribute__((target("avx2"))) std::size_t Oversampler::interpolate_avx2(std::size_t count) noexcept {
  std::size_t i = 0;
  // Only whole groups of eight inputs are handled here. The returned i is a multiple of eight, and
  // any last count % 8 inputs are left unprocessed.
  for (; i + 8 <= count; i += 8) {
    const float* newest = &input_[kHistory + i];
    __m256 acc0 = _mm256_setzero_ps();
    __m256 acc1 = _mm256_setzero_ps();
    __m256 acc2 = _mm256_setzero_ps();
    __m256 acc3 = _mm256_setzero_ps();
    TARROW_DSP_UNROLL
    for (std::size_t j = 0; j < kPolyphaseTaps; ++j) {
      // Lane m holds input i+m-j, so each lane builds its own input's convolution. Reads reach
      // kPolyphaseTaps-1 samples before input i, into the history ahead of the block.
      const __m256 in = _mm256_loadu_ps(newest - static_cast<std::ptrdiff_t>(j));
      acc0 = _mm256_add_ps(acc0, _mm256_mul_ps(in, _mm256_set1_ps(by_tap_[j][0])));
      acc1 = _mm256_add_ps(acc1, _mm256_mul_ps(in, _mm256_set1_ps(by_tap_[j][1])));
      acc2 = _mm256_add_ps(acc2, _mm256_mul_ps(in, _mm256_set1_ps(by_tap_[j][2])));
      acc3 = _mm256_add_ps(acc3, _mm256_mul_ps(in, _mm256_set1_ps(by_tap_[j][3])));
    }
    const __m256 t0 = _mm256_unpacklo_ps(acc0, acc1);  // 0: p0 p1, 1: p0 p1 | 4, 5
    const __m256 t1 = _mm256_unpackhi_ps(acc0, acc1);  // 2, 3 | 6, 7
    const __m256 t2 = _mm256_unpacklo_ps(acc2, acc3);
    const __m256 t3 = _mm256_unpackhi_ps(acc2, acc3);
    const __m256 s0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));  // inputs 0 | 4
    const __m256 s1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));  // inputs 1 | 5
    const __m256 s2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));  // inputs 2 | 6
    const __m256 s3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));  // inputs 3 | 7
    // Input i's four phases occupy four consecutive high-rate slots starting at kHighHistory + 4i.
    float* out = &high_[kHighHistory + kOversampleFactor * i];
    // 0x20 takes the low halves, giving inputs 0 and 1 with phases 0..3 each. 0x31 below takes the
    // high halves, giving inputs 4 and 5. The pairs (2, 3) and (6, 7) follow the same pattern.
    _mm256_storeu_ps(out, _mm256_permute2f128_ps(s0, s1, 0x20));
    _mm256_storeu_ps(out + 8, _mm256_permute2f128_ps(s2, s3, 0x20));
    _mm256_storeu_ps(out + 16, _mm256_permute2f128_ps(s0, s1, 0x31));
    _mm256_storeu_ps(out + 24, _mm256_permute2f128_ps(s2, s3, 0x31));
  }
  return i;
}

// Each output i is the dot product of kPrototypeTaps high-rate samples starting at high_[4i] with
// the reversed taps. The window steps by four samples per output, and the loop step of eight needs
// kPrototypeTaps to be a multiple of eight.
__attribute__((target("avx2"))) void Oversampler::decimate_avx2(float* x, std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; ++i) {
    const float* window = &high_[kOversampleFactor * i];
    __m256 lanes = _mm256_setzero_ps();
    TARROW_DSP_UNROLL
    for (std::size_t t = 0; t < kPrototypeTaps; t += 8) {
      lanes = _mm256_add_ps(lanes, _mm256_mul_ps(_mm256_loadu_ps(window + t), _mm256_loadu_ps(&reversed_[t])));
    }
    alignas(32) float lane[8];
    _mm256_store_ps(lane, lanes);
    float acc = 0.0f;
    for (float part : lane) acc += part;
    // Multiplying by 0.25 undoes the sum of 4 given to the taps, so DC passes at unit gain.
    x[i] = 0.25f * acc;
  }
}

#endif

}  // namespace tarrow_dsp
