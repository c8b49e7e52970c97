// 4x oversampled waveshaping: the overdrive's biased clipper and the dirt-
// style tanh under antiderivative anti-aliasing, and the plain "Iron" curve,
// against the naive curve at the base rate as the baseline.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "audio_counters.hpp"
#include "tarrow_dsp/curves.hpp"
#include "tarrow_dsp/oversampler.hpp"

namespace {

std::vector<float> guitar_like_input() {
  std::vector<float> x(tarrow_bench::kBlock);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / tarrow_bench::kSampleRate;
    x[i] = static_cast<float>(0.8 * std::sin(2 * 3.14159265 * 110.0 * t) + 0.3 * std::sin(2 * 3.14159265 * 331.0 * t));
  }
  return x;
}

void BM_NaiveSoftClip(benchmark::State& state) {
  const auto x = guitar_like_input();
  const tarrow_dsp::BiasedSoftClip curve(51.0f, 0.03f);
  for (auto _ : state) {
    float acc = 0.0f;
    for (float v : x) acc += curve.f(v);
    benchmark::DoNotOptimize(acc);
  }
  tarrow_bench::set_audio_counters(state, x.size());
}
BENCHMARK(BM_NaiveSoftClip);

void BM_Oversampled4xSoftClipAntiAliased(benchmark::State& state) {
  const auto x = guitar_like_input();
  tarrow_dsp::Oversampler os;
  const tarrow_dsp::BiasedSoftClip curve(51.0f, 0.03f);
  for (auto _ : state) {
    float acc = 0.0f;
    for (float v : x) acc += os.process_anti_aliased(v, curve);
    benchmark::DoNotOptimize(acc);
  }
  tarrow_bench::set_audio_counters(state, x.size());
}
BENCHMARK(BM_Oversampled4xSoftClipAntiAliased);

void BM_Oversampled4xTanhAntiAliased(benchmark::State& state) {
  const auto x = guitar_like_input();
  tarrow_dsp::Oversampler os;
  const tarrow_dsp::ScaledTanh curve{20.2f, 1.48f};
  for (auto _ : state) {
    float acc = 0.0f;
    for (float v : x) acc += os.process_anti_aliased(v, curve);
    benchmark::DoNotOptimize(acc);
  }
  tarrow_bench::set_audio_counters(state, x.size());
}
BENCHMARK(BM_Oversampled4xTanhAntiAliased);

void BM_Oversampled4xIron(benchmark::State& state) {
  const auto x = guitar_like_input();
  tarrow_dsp::Oversampler os;
  for (auto _ : state) {
    float acc = 0.0f;
    for (float v : x) acc += os.process(v, tarrow_dsp::iron_curve);
    benchmark::DoNotOptimize(acc);
  }
  tarrow_bench::set_audio_counters(state, x.size());
}
BENCHMARK(BM_Oversampled4xIron);

}  // namespace

namespace {

// The up/down filter pair alone (identity curve): the fixed cost every
// oversampled stage pays before its curve.
void BM_Oversampled4xIdentity(benchmark::State& state) {
  const auto x = guitar_like_input();
  tarrow_dsp::Oversampler os;
  for (auto _ : state) {
    float acc = 0.0f;
    for (float v : x) acc += os.process(v, [](float u) { return u; });
    benchmark::DoNotOptimize(acc);
  }
  tarrow_bench::set_audio_counters(state, x.size());
}
BENCHMARK(BM_Oversampled4xIdentity);

}  // namespace
