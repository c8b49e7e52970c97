// 4x oversampled waveshaping: the overdrive's biased clipper and the dirt-
// style tanh under antiderivative anti-aliasing, the plain "Iron" curve, and
// the filter pair alone; the naive curve at the base rate is the baseline.

#include <benchmark/benchmark.h>

#include "audio_counters.hpp"
#include "tarrow_dsp/curves.hpp"
#include "tarrow_dsp/oversampler.hpp"

namespace {

using tarrow_bench::run_per_sample;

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
