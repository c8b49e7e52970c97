/*
 * Times a recurrent amp model, LSTM or GRU, running in place over 256-sample blocks with random
 * weights, at 48 kHz audio rates.
 */
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "audio_counters.hpp"
#include "tarrow_dsp/primitives/float_safety.hpp"
#include "tarrow_dsp/models/recurrent_model.hpp"

namespace {

// range(0): 0 LSTM, 1 GRU; range(1): hidden size.
void BM_RecurrentModel(benchmark::State& state) {
  tarrow_dsp::ScopedFlushDenormals ftz;
  const auto kind = state.range(0) == 0 ? tarrow_dsp::RecurrentKind::Lstm : tarrow_dsp::RecurrentKind::Gru;
  const auto h = static_cast<std::size_t>(state.range(1));
  // Gate width: four gates per hidden unit for LSTM, three for GRU; LSTM with 16 gives 64, GRU
  // with 16 gives 48.
  const std::size_t gh = (kind == tarrow_dsp::RecurrentKind::Lstm ? 4 : 3) * h;
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> d(-0.3f, 0.3f);
  // Every row draws from one generator seeded 5, so the weights repeat across runs but differ from
  // row to row.
  auto row = [&](std::size_t n) {
    std::vector<float> v(n);
    for (float& x : v) x = d(rng);
    return v;
  };
  tarrow_dsp::RecurrentWeights w;
  w.kind = kind;
  w.hidden = h;
  w.conditioning_count = 1;
  w.input_rows = {row(gh), row(gh)};
  w.input_bias = row(gh);
  // One recurrent row per hidden unit, each as wide as all the gates together.
  for (std::size_t i = 0; i < h; ++i) w.recurrent_rows.push_back(row(gh));
  w.recurrent_bias = row(gh);
  w.output_weights = row(h);
  tarrow_dsp::RecurrentModel model(w);
  model.set_conditioning_target(0, 0.5f);
  std::vector<float> block(256);
  const auto input = row(256);
  for (auto _ : state) {
    // Reset from the same input each iteration because process overwrites the block.
    block = input;
    model.process(block);
    benchmark::DoNotOptimize(block.data());
  }
  tarrow_bench::set_audio_counters(state, block.size());
}
BENCHMARK(BM_RecurrentModel)->ArgNames({"gru", "hidden"})->Args({0, 16})->Args({1, 16})->Args({0, 32});

}  // namespace
