// Filter cascades as the cabinet and output section run them: the voicing
// bank (7 sections) and the equaliser (11 sections), against one section.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "audio_counters.hpp"
#include "tarrow_dsp/primitives/biquad.hpp"
#include "tarrow_dsp/stages/equalizer.hpp"
#include "tarrow_dsp/stages/voicing_bank.hpp"

namespace {

using tarrow_bench::run_per_sample;

// Fixed-seed linear congruential noise modulo 2^32: the top 24 bits divided by 2^24 give [0, 1),
// so shifting by 0.5 gives [-0.5, 0.5); a value of 8388608 maps to 0.
std::vector<float> noise_input() {
  std::vector<float> x(tarrow_bench::kBlock);
  std::uint32_t s = 12345;
  for (float& v : x) {
    s = s * 1664525u + 1013904223u;
    v = static_cast<float>(s >> 8) / 16777216.0f - 0.5f;
  }
  return x;
}

void BM_BiquadSingle(benchmark::State& state) {
  auto b = tarrow_dsp::Biquad::designed(tarrow_dsp::BiquadKind::Peak, 48000.0f, 1000.0f, 1.4f, 6.0f);
  // Captured by reference, so the filter keeps its state across samples and iterations.
  run_per_sample(state, noise_input(), [&](float v) { return b.process(v); });
}
BENCHMARK(BM_BiquadSingle);

void BM_VoicingBank(benchmark::State& state) {
  tarrow_dsp::VoicingBank bank(48000.0f);
  run_per_sample(state, noise_input(), [&](float v) { return bank.process(v); });
}
BENCHMARK(BM_VoicingBank);

void BM_EqualizerCascade(benchmark::State& state) {
  tarrow_dsp::Equalizer eq(48000.0f);
  const std::array<float, 9> gains = {3, -2, 1, 0, 4, -3, 2, 1, -1};
  // Designed once before timing, so only the per-sample cascade is measured.
  eq.update(gains, 0.2f, 0.3f, true);
  run_per_sample(state, noise_input(), [&](float v) { return eq.process(v); });
}
BENCHMARK(BM_EqualizerCascade);

// One coefficient refresh of all eleven sections.
void BM_EqualizerRedesign(benchmark::State& state) {
  tarrow_dsp::Equalizer eq(48000.0f);
  const std::array<float, 9> gains = {3, -2, 1, 0, 4, -3, 2, 1, -1};
  float amount = 0.0f;
  for (auto _ : state) {
    // Amount steps by 0.01 from 0 and wraps to 0 after passing 1, about 100 steps, so each update
    // gets a new value.
    amount = amount > 1.0f ? 0.0f : amount + 0.01f;
    eq.update(gains, amount, amount, true);
    // Makes the coefficient writes count as observable, so the updates are not dropped.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_EqualizerRedesign);

}  // namespace

// The phaser's per-sample all-pass redesign at a sweeping frequency.
void BM_AllPassRedesign(benchmark::State& state) {
  tarrow_dsp::Biquad b;
  float hz = 200.0f;
  for (auto _ : state) {
    // Sweeps up in 0.37 Hz steps and wraps to 200 after passing 2100 Hz, roughly 5100 distinct
    // designs per cycle.
    hz = hz > 2100.0f ? 200.0f : hz + 0.37f;
    b.design(tarrow_dsp::BiquadKind::AllPass, 48000.0f, hz, 0.7f, 0.0f);
    // Keeps the redesigned filter observable, so the design call is not optimised away.
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_AllPassRedesign);
