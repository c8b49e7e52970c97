// What logging costs the callers that cannot wait: a push into the real-time
// ring (audio thread), the failure guard around a host call that succeeds,
// and the filter check every facade call makes first.
#include <benchmark/benchmark.h>

#include <string>

#include "veva_clap_adapter/guard.hpp"
#include "veva_log/filter.hpp"
#include "veva_log/rt.hpp"

namespace {

void BM_RtPushShort(benchmark::State& state) {
  veva_log::rt::RtLogRing ring;
  for (auto _ : state) ring.push(veva_log::Level::Warn, "veva_clap_adapter::abi", "plugin.process: processor is busy");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RtPushShort);

void BM_RtPushFullRecord(benchmark::State& state) {
  veva_log::rt::RtLogRing ring;
  const std::string target(120, 't');
  const std::string message(300, 'm');
  for (auto _ : state) ring.push(veva_log::Level::Error, target, message);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RtPushFullRecord);

void BM_RtPushFormatted(benchmark::State& state) {
  veva_log::rt::create_rt_log_ring();
  std::uint32_t index = 0;
  for (auto _ : state) {
    veva_log::rt::rt_log_pushf(veva_log::Level::Warn, "veva_clap_adapter::events", "input_events.get: invalid index={}",
                               index++);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RtPushFormatted);

// Baseline for the guard: the same body called directly.
int body(int x) { return x * 3 + 1; }

void BM_DirectCall(benchmark::State& state) {
  int x = 0;
  for (auto _ : state) {
    x = body(x);
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_DirectCall);

void BM_GuardedCall(benchmark::State& state) {
  int x = 0;
  for (auto _ : state) {
    x = veva_clap_adapter::run_guarded(0, [&] { return body(x); });
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_GuardedCall);

void BM_FilterEnabled(benchmark::State& state) {
  const auto filter = veva_log::Filter::parse("warn,veva_clap_adapter=info,veva_clap_adapter::events=debug,rir=trace");
  for (auto _ : state) {
    benchmark::DoNotOptimize(filter.enabled(veva_log::Level::Debug, "veva_clap_adapter::abi::params_extension"));
  }
}
BENCHMARK(BM_FilterEnabled);

}  // namespace

BENCHMARK_MAIN();
