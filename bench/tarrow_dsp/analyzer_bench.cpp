// The spectral analyser fed sample by sample (one 1024-point frame per 512
// samples), and one pitch estimate of the detector for comparison.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "audio_counters.hpp"
#include "tarrow_dsp/analysis/analyzer.hpp"
#include "tarrow_dsp/analysis/tuner.hpp"

namespace {

// One 4800-sample block at 48 kHz: a 196 Hz tone plus its third harmonic at 588 Hz.
std::vector<float> tone_input() { return tarrow_bench::two_tones(196.0, 0.5, 588.0, 0.2); }

void BM_AnalyzerPush(benchmark::State& state) {
  const auto x = tone_input();
  auto analyzer = std::make_unique<tarrow_dsp::Analyzer>(48000.0f);
  for (auto _ : state) {
    // The same block is pushed every iteration and the analyser's state keeps growing across them.
    analyzer->push(x);
    benchmark::DoNotOptimize(analyzer->frame_count());
  }
  // Rates are per input sample, 4800 per iteration.
  tarrow_bench::set_audio_counters(state, x.size());
}
BENCHMARK(BM_AnalyzerPush);

void BM_AnalyzerComputeFrame(benchmark::State& state) {
  auto analyzer = std::make_unique<tarrow_dsp::Analyzer>(48000.0f);
  // One block goes in first so each compute_frame call has samples to work on.
  analyzer->push(tone_input());
  for (auto _ : state) {
    analyzer->compute_frame();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_AnalyzerComputeFrame);

void BM_TunerDetect48k(benchmark::State& state) {
  auto tuner = std::make_unique<tarrow_dsp::Tuner>(48000.0f);
  for (float v : tone_input()) tuner->push(v);
  // The tuner is filled once, so every detect call sees the same buffer; with no audio counters
  // the result is time per call.
  for (auto _ : state) benchmark::DoNotOptimize(tuner->detect());
}
BENCHMARK(BM_TunerDetect48k);

}  // namespace
