/*
 * Times the radix transform at two sizes, the partitioned microphone convolver per sample at two
 * response lengths, and a single blend of its four responses. Every input and response is uniform
 * noise from a fixed seed, so runs are repeatable. Tables and convolvers are built before each
 * timing loop, so setup cost is left out of the result.
 */
#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <vector>

#include "audio_counters.hpp"
#include "tarrow_dsp/primitives/fft.hpp"
#include "tarrow_dsp/primitives/float_safety.hpp"
#include "tarrow_dsp/stages/ir_convolver.hpp"

namespace {

// Uniform values in [-0.5, 0.5) from a Mersenne Twister; the same seed always gives the same
// vector.
std::vector<float> noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  std::vector<float> v(n);
  for (float& s : v) s = d(rng);
  return v;
}

template <std::size_t N>
void BM_Fft(benchmark::State& state) {
  // Static, so the tables are built once per transform size on the first run, outside the timed
  // loop.
  static const tarrow_dsp::FftTables<N> tables;
  const auto src = noise(N, 1);
  std::array<float, N> re{};
  std::array<float, N> im{};
  for (auto _ : state) {
    // Both arrays are refilled each iteration so every transform starts from the same real noise
    // with a zero imaginary part.
    std::copy(src.begin(), src.end(), re.begin());
    im.fill(0.0f);
    tables.forward(re, im);
    benchmark::DoNotOptimize(re.data());
    benchmark::DoNotOptimize(im.data());
  }
  // One item per transform, so items per second is transforms per second.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Fft<128>);
BENCHMARK(BM_Fft<1024>);

// range(0): response length in samples (P = length / 64 partitions), a 2x2
// blend grid as a cabinet set would have.
void BM_MicConvolver(benchmark::State& state) {
  // Held for the whole function, so whatever mode it sets covers both the setup and the timed
  // loop.
  tarrow_dsp::ScopedFlushDenormals ftz;
  static const tarrow_dsp::Fft128Tables tables;
  const auto taps = static_cast<std::size_t>(state.range(0));
  tarrow_dsp::IrSet set;
  // Four responses from seeds 10 to 13, one per grid corner; 512 taps gives 8 partitions of 64,
  // and 2048 gives 32.
  for (unsigned k = 0; k < 4; ++k) set.irs.push_back(tarrow_dsp::partition_impulse_response(noise(taps, 10 + k), tables));
  set.position_breakpoints = {0.0f, 1.0f};
  set.distance_breakpoints = {0.0f, 1.0f};
  set.grid = {0, 1, 2, 3};
  // All four responses have the same length, so the first one's partition count holds for the
  // whole set.
  set.partitions = set.irs[0].partitions();
  tarrow_dsp::MicConvolver conv(std::move(set));
  // Blended once before timing, so the loop measures only per-sample convolution.
  conv.blend_irs(0.3f, 0.6f);
  const auto input = noise(512, 2);
  for (auto _ : state) {
    float acc = 0.0f;
    for (float x : input) acc += conv.process(x);
    benchmark::DoNotOptimize(acc);
  }
  tarrow_bench::set_audio_counters(state, input.size());
}
BENCHMARK(BM_MicConvolver)->ArgName("taps")->Arg(512)->Arg(2048);

// The blend itself, as a position or distance change costs it once.
void BM_MicConvolverBlend(benchmark::State& state) {
  static const tarrow_dsp::Fft128Tables tables;
  tarrow_dsp::IrSet set;
  for (unsigned k = 0; k < 4; ++k) set.irs.push_back(tarrow_dsp::partition_impulse_response(noise(2048, 20 + k), tables));
  set.position_breakpoints = {0.0f, 1.0f};
  set.distance_breakpoints = {0.0f, 1.0f};
  set.grid = {0, 1, 2, 3};
  set.partitions = set.irs[0].partitions();
  tarrow_dsp::MicConvolver conv(std::move(set));
  float p = 0.0f;
  for (auto _ : state) {
    // Position steps by 0.01 and wraps to 0 after passing 0.9, so each blend sees a new position
    // while distance stays at 0.5.
    p = p > 0.9f ? 0.0f : p + 0.01f;
    conv.blend_irs(p, 0.5f);
  }
}
BENCHMARK(BM_MicConvolverBlend);

}  // namespace
