// The spectral analyser fed sample by sample (one 1024-point frame per 512
// samples), and one pitch estimate of the detector for comparison.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "audio_counters.hpp"
#include "tarrow_dsp/analyzer.hpp"
#include "tarrow_dsp/tuner.hpp"

namespace {

std::vector<float> tone_input() {
  std::vector<float> x(tarrow_bench::kBlock);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / tarrow_bench::kSampleRate;
    x[i] = static_cast<float>(0.5 * std::sin(2 * 3.14159265 * 196.0 * t) + 0.2 * std::sin(2 * 3.14159265 * 588.0 * t));
  }
  return x;
}

void BM_AnalyzerPush(benchmark::State& state) {
  const auto x = tone_input();
  auto analyzer = std::make_unique<tarrow_dsp::Analyzer>(48000.0f);
  for (auto _ : state) {
    analyzer->push(x);
    benchmark::DoNotOptimize(analyzer->frame_count());
  }
  tarrow_bench::set_audio_counters(state, x.size());
}
BENCHMARK(BM_AnalyzerPush);

void BM_AnalyzerComputeFrame(benchmark::State& state) {
  auto analyzer = std::make_unique<tarrow_dsp::Analyzer>(48000.0f);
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
  for (auto _ : state) benchmark::DoNotOptimize(tuner->detect());
}
BENCHMARK(BM_TunerDetect48k);

}  // namespace
