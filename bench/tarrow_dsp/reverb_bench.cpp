/*
 * Times the stereo reverb per sample over a 512-sample noise block for each voice at full mix,
 * plus Plain at zero mix.
 */
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "audio_counters.hpp"
#include "tarrow_dsp/primitives/float_safety.hpp"
#include "tarrow_dsp/stages/reverb.hpp"

namespace {

constexpr int kBlock = 512;

std::vector<float> noise_block() {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  std::vector<float> v(kBlock);
  for (float& s : v) s = d(rng);
  return v;
}

// range(0): voice (0 Plain, 1 Shimmer, 2 Sub); range(1): mix 0 or 1 (mix 0
// measures the bypass cost when the switch is off).
void BM_Reverb(benchmark::State& state) {
  tarrow_dsp::ScopedFlushDenormals ftz;
  tarrow_dsp::Reverb reverb(48000.0f);
  // Maps 0, 1 and 2 to the voices listed above.
  const auto voice = static_cast<tarrow_dsp::ReverbVoice>(state.range(0));
  const float mix = static_cast<float>(state.range(1));
  reverb.update(0.8f, 0.5f, 0.2f, mix, voice);
  const auto input = noise_block();
  // Runs one second, cycling the 512-sample block 93.75 times, before timing begins.
  for (int i = 0; i < 48000; ++i) reverb.process(input[i % kBlock], input[i % kBlock]);  // settle smoothers
  for (auto _ : state) {
    float acc = 0.0f;
    for (float x : input) {
      // The same mono sample feeds both inputs; summing both outputs keeps each channel's result
      // in use.
      const auto [l, r] = reverb.process(x, x);
      acc += l + r;
    }
    benchmark::DoNotOptimize(acc);
  }
  tarrow_bench::set_audio_counters(state, kBlock);
}
BENCHMARK(BM_Reverb)->ArgNames({"voice", "mix"})->Args({0, 1})->Args({1, 1})->Args({2, 1})->Args({0, 0});

}  // namespace
