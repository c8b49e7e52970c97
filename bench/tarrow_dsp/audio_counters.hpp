#pragma once

// Counters shared by the signal-processing benchmarks: every benchmark runs
// blocks of audio at 48 kHz and reports nanoseconds per sample and how many
// seconds of audio one second of CPU processes.

#include <benchmark/benchmark.h>

#include <cstddef>

namespace tarrow_bench {

inline constexpr double kSampleRate = 48000.0;
inline constexpr std::size_t kBlock = 4800;  // 100 ms

inline void set_audio_counters(benchmark::State& state, std::size_t samples_per_iteration) {
  const double n = static_cast<double>(samples_per_iteration);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(samples_per_iteration));
  state.counters["ns_per_sample"] =
      benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["audio_s_per_cpu_s"] = benchmark::Counter(n / kSampleRate, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace tarrow_bench
