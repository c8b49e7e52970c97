#pragma once

// Shared reporting for the engine's benchmarks: time per sample and how many
// seconds of 48 kHz audio one second of CPU processes.

#include <benchmark/benchmark.h>

#include <cstdint>

namespace tarrow_dsp_bench {

inline void report_samples(benchmark::State& state, std::int64_t samples_per_iteration) {
  const double n = static_cast<double>(samples_per_iteration);
  state.SetItemsProcessed(state.iterations() * samples_per_iteration);
  // Inverted iteration-invariant rate: CPU seconds per sample.
  state.counters["s_per_sample"] =
      benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["x_realtime_48k"] = benchmark::Counter(n / 48000.0, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace tarrow_dsp_bench
