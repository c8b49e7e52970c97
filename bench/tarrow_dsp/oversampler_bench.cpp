// 4x oversampled waveshaping: the overdrive's biased clipper and the dirt-
// style tanh under antiderivative anti-aliasing, the plain "Iron" curve, and
// the filter pair alone; the naive curve at the base rate is the baseline.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <span>
#include <vector>

#include "audio_counters.hpp"
#include "tarrow_dsp/primitives/curves.hpp"
#include "tarrow_dsp/primitives/oversampler.hpp"

namespace {

using tarrow_bench::run_per_sample;
using tarrow_bench::set_audio_counters;

std::vector<float> guitar_like_input() { return tarrow_bench::two_tones(110.0, 0.8, 331.0, 0.3); }

void BM_NaiveSoftClip(benchmark::State& state) {
  const tarrow_dsp::BiasedSoftClip curve(51.0f, 0.03f);
  run_per_sample(state, guitar_like_input(), [&](float v) { return curve.f(v); });
}
BENCHMARK(BM_NaiveSoftClip);

void BM_Oversampled4xSoftClipAntiAliased(benchmark::State& state) {
  tarrow_dsp::Oversampler os;
  const tarrow_dsp::BiasedSoftClip curve(51.0f, 0.03f);
  run_per_sample(state, guitar_like_input(), [&](float v) { return os.process_anti_aliased(v, curve); });
}
BENCHMARK(BM_Oversampled4xSoftClipAntiAliased);

void BM_Oversampled4xTanhAntiAliased(benchmark::State& state) {
  tarrow_dsp::Oversampler os;
  const tarrow_dsp::ScaledTanh curve{20.2f, 1.48f};
  run_per_sample(state, guitar_like_input(), [&](float v) { return os.process_anti_aliased(v, curve); });
}
BENCHMARK(BM_Oversampled4xTanhAntiAliased);

// The drive stages' own form: 512-sample blocks in place, where the curves'
// antiderivatives run in batches and the filters over runs of samples.
template <class Curve>
void oversampled_blocks(benchmark::State& state, const Curve& curve) {
  tarrow_dsp::Oversampler os;
  const std::vector<float> input = guitar_like_input();
  std::vector<float> block(512);
  for (auto _ : state) {
    for (std::size_t pos = 0; pos + block.size() <= input.size(); pos += block.size()) {
      std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(pos), block.size(), block.begin());
      os.process_anti_aliased(std::span<float>(block), curve);
      benchmark::DoNotOptimize(block.data());
    }
  }
  set_audio_counters(state, input.size() / block.size() * block.size());
}

void BM_Oversampled4xSoftClipAntiAliasedBlocks(benchmark::State& state) {
  oversampled_blocks(state, tarrow_dsp::BiasedSoftClip(51.0f, 0.03f));
}
BENCHMARK(BM_Oversampled4xSoftClipAntiAliasedBlocks);

void BM_Oversampled4xTanhAntiAliasedBlocks(benchmark::State& state) {
  oversampled_blocks(state, tarrow_dsp::ScaledTanh{20.2f, 1.48f});
}
BENCHMARK(BM_Oversampled4xTanhAntiAliasedBlocks);

void BM_Oversampled4xIron(benchmark::State& state) {
  tarrow_dsp::Oversampler os;
  run_per_sample(state, guitar_like_input(), [&](float v) { return os.process(v, tarrow_dsp::iron_curve); });
}
BENCHMARK(BM_Oversampled4xIron);

// The fixed cost every oversampled stage pays before its curve.
void BM_Oversampled4xIdentity(benchmark::State& state) {
  tarrow_dsp::Oversampler os;
  run_per_sample(state, guitar_like_input(), [&](float v) { return os.process(v, [](float u) { return u; }); });
}
BENCHMARK(BM_Oversampled4xIdentity);

}  // namespace
