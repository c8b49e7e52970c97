#pragma once

// Shared by the signal-processing benchmarks: every benchmark runs blocks of
// audio at 48 kHz and reports nanoseconds per sample and how many seconds of
// audio one second of CPU processes.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

namespace tarrow_bench {

inline constexpr double kSampleRate = 48000.0;
inline constexpr std::size_t kBlock = 4800;  // 100 ms

inline void set_audio_counters(benchmark::State& state, std::size_t samples_per_iteration) {
  const double n = static_cast<double>(samples_per_iteration);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(samples_per_iteration));
  state.counters["ns_per_sample"] =
      benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["audio_s_per_cpu_s"] =
      benchmark::Counter(n / kSampleRate, benchmark::Counter::kIsIterationInvariantRate);
}

// One block of two summed sines.
inline std::vector<float> two_tones(double hz1, double amp1, double hz2, double amp2) {
  std::vector<float> x(kBlock);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / kSampleRate;
    x[i] = static_cast<float>(amp1 * std::sin(2 * std::numbers::pi * hz1 * t) +
                              amp2 * std::sin(2 * std::numbers::pi * hz2 * t));
  }
  return x;
}

// Runs `step(sample) -> float` over the block once per iteration.
template <class Step>
void run_per_sample(benchmark::State& state, const std::vector<float>& input, Step&& step) {
  for (auto _ : state) {
    float acc = 0.0f;
    for (float v : input) acc += step(v);
    benchmark::DoNotOptimize(acc);
  }
  set_audio_counters(state, input.size());
}

}  // namespace tarrow_bench
