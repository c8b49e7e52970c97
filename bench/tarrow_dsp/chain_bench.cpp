// The whole signal chain at 48 kHz: real-time factor with every stage on and
// off at several block sizes, the worst single process call with the pitch
// detector inside it, the tone-matching search at its room defaults, and the
// cost of silence after loud input (denormal soak).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "tarrow_dsp/testing/chain_rig.hpp"
#include "audio_counters.hpp"
#include "tarrow_dsp/chain.hpp"
#include "tarrow_dsp/analysis/tone_match.hpp"

namespace {

using tarrow_dsp::Chain;
constexpr float kRate = 48000.0f;

std::unique_ptr<Chain> rig(bool on, float transpose) {
  auto chain = std::make_unique<Chain>(kRate);
  if (on) {
    chain_rig::all_on(*chain);
  } else {
    chain_rig::all_off(*chain);
  }
  chain_rig::set(*chain, "transpose", transpose);
  return chain;
}

std::vector<float> pluck(std::size_t n, std::uint32_t seed) {
  std::vector<float> v(n);
  chain_rig::fill_pluck(v, kRate, seed);
  return v;
}

// Args: block size, transpose (semitones), all stages on (1) or off (0).
void BM_Chain(benchmark::State& state) {
  const auto block = static_cast<std::size_t>(state.range(0));
  auto chain = rig(state.range(2) != 0, static_cast<float>(state.range(1)));
  const std::vector<float> signal = pluck(48000, 1);
  std::size_t pos = 0;
  for (auto _ : state) {
    if (pos + block > signal.size()) pos = 0;
    std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(pos), block, chain->input().begin());
    chain->process(block);
    benchmark::DoNotOptimize(chain->output_left()[0]);
    pos += block;
  }
  tarrow_bench::set_audio_counters(state, block);
}
BENCHMARK(BM_Chain)
    ->ArgNames({"block", "transpose", "on"})
    ->Args({512, 0, 1})
    ->Args({512, 7, 1})
    ->Args({32, 0, 1})
    ->Args({2048, 0, 1})
    ->Args({512, 0, 0})
    ->Args({32, 0, 0})
    ->Args({2048, 0, 0});

// The slowest single call over 10 s of audio in small blocks with transpose
// on, against the block's own duration.
void BM_ChainWorstCall(benchmark::State& state) {
  const auto block = static_cast<std::size_t>(state.range(0));
  const std::vector<float> signal = pluck(10 * 48000, 2);
  const double budget_us = 1e6 * static_cast<double>(block) / kRate;
  double worst = 0.0;
  double over_budget = 0.0;
  for (auto _ : state) {
    auto chain = rig(true, 7.0f);
    for (std::size_t pos = 0; pos + block <= signal.size(); pos += block) {
      std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(pos), block, chain->input().begin());
      const auto t0 = std::chrono::steady_clock::now();
      chain->process(block);
      const auto t1 = std::chrono::steady_clock::now();
      const double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
      worst = std::max(worst, us);
      if (us > budget_us) over_budget += 1.0;
    }
  }
  // Wall-clock figures: on a busy machine the worst call includes being
  // preempted, so read it together with the count of calls over budget.
  state.counters["worst_call_us"] = worst;
  state.counters["block_us"] = budget_us;
  state.counters["calls_over_block"] = over_budget;
}
BENCHMARK(BM_ChainWorstCall)->Arg(32)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond);

// match_controls as the room runs it: 3 s of input, 48 evaluations, a few
// tone knobs.
void BM_MatchControls(benchmark::State& state) {
  const std::vector<float> samples = pluck(3 * 48000, 3);
  auto reference = rig(true, 0.0f);
  chain_rig::set(*reference, "amp.treble", 8.0f);
  chain_rig::set(*reference, "eq.hpf", 0.4f);
  std::vector<tarrow_dsp::AnalysisFrame> scratch;
  const tarrow_dsp::ToneFeatures target = tarrow_dsp::render_features(*reference, samples, scratch).value();
  const tarrow_dsp::MatchSettings settings{
      {{21, 0.0f, 10.0f}, {22, 0.0f, 10.0f}, {24, 0.0f, 10.0f}, {38, 0.0f, 1.0f}}, 48, 1};
  for (auto _ : state) {
    auto chain = rig(true, 0.0f);
    benchmark::DoNotOptimize(tarrow_dsp::match_controls(*chain, samples, target, settings));
  }
}
BENCHMARK(BM_MatchControls)->Iterations(2)->Unit(benchmark::kSecond);

// 2 s of loud input, then 20 s of silence: the cost per sample of the
// silence must stay close to the loud cost (no subnormal slowdown).
void BM_DenormalSoak(benchmark::State& state) {
  constexpr std::size_t kBlockFrames = 512;
  const std::vector<float> loud = pluck(2 * 48000, 4);
  double loud_ns = 0.0;
  double silent_ns = 0.0;
  for (auto _ : state) {
    auto chain = rig(true, 0.0f);
    auto run = [&](std::size_t frames, const float* src) {
      const auto t0 = std::chrono::steady_clock::now();
      for (std::size_t pos = 0; pos < frames; pos += kBlockFrames) {
        if (src != nullptr) {
          std::copy_n(src + pos, kBlockFrames, chain->input().begin());
        } else {
          std::fill_n(chain->input().begin(), kBlockFrames, 0.0f);
        }
        chain->process(kBlockFrames);
      }
      const auto t1 = std::chrono::steady_clock::now();
      return std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(frames);
    };
    loud_ns = run(loud.size(), loud.data());
    silent_ns = run(20 * 48000, nullptr);
  }
  state.counters["loud_ns_per_sample"] = loud_ns;
  state.counters["silent_ns_per_sample"] = silent_ns;
  state.counters["silent_over_loud"] = silent_ns / loud_ns;
}
BENCHMARK(BM_DenormalSoak)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
