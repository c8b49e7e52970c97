// The reverb held to a reference written from its formulas: predelay,
// four all-pass diffusers, eight damped lines mixed by a Householder matrix,
// the decay mapping and the shimmer voice. Any changed constant (line or
// diffuser lengths, diffusion, matrix, injection, damping, decay mapping,
// smoothing times, shimmer level or pitch) makes the outputs part.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "reference_formulas.hpp"
#include "tarrow_dsp/stages/reverb.hpp"

namespace {

using namespace reference;

struct ReferenceShifter {
  // The grain and the phase are 32-bit floats: the phase runs for the whole
  // life of the reverb, and its rounding decides where the heads read.
  Line line;
  float grain;
  float phase = 0;
  explicit ReferenceShifter(double fs)
      : line(2 * static_cast<std::size_t>(std::floor(0.062 * fs))), grain(static_cast<float>(0.062 * fs)) {}
  double process(double x, double ratio) {
    line.push(x);
    const float h = (1.0f - static_cast<float>(ratio)) / grain + phase;
    phase = h - std::floor(h);
    const float p2 = (phase + 0.5f) - std::floor(phase + 0.5f);
    return std::sin(kPi * phase) * line.read(grain * phase + 1) + std::sin(kPi * p2) * line.read(grain * p2 + 1);
  }
};

struct ReferenceReverb {
  static constexpr double kLineMs[8] = {23.1042, 27.2292, 32.1458, 37.7292, 44.3542, 52.1458, 61.2292, 72.1042};
  static constexpr double kDiffuserMs[4] = {4.7708, 6.8958, 9.6042, 13.6042};
  double fs;
  std::vector<Line> lines, diffusers;
  Line predelay_line;
  ReferenceShifter shimmer;
  Section damping[8];
  Smooth g, mix, predelay, shimmer_level;
  double factor = 1.0;

  explicit ReferenceReverb(double rate)
      : fs(rate),
        predelay_line(static_cast<std::size_t>(std::floor(0.25 * rate))),
        shimmer(rate),
        g{0, 0, coefficient(0.060, rate)},
        mix{0, 0, coefficient(0.040, rate)},
        predelay{1, 1, coefficient(0.120, rate)},
        shimmer_level{0, 0, coefficient(0.150, rate)} {
    for (double ms : kLineMs) lines.push_back(Line::for_ms(ms, rate));
    for (double ms : kDiffuserMs) diffusers.push_back(Line::for_ms(ms, rate));
  }

  // voice: 0 plain, 1 shimmer (octave up), 2 sub (octave down).
  void update(double decay, double tone, double pre, double m, int voice) {
    double mean = 0;
    for (double ms : kLineMs) mean += ms / 1000.0 / 8.0;
    const double t60 = 0.4 + 5.6 * decay;
    g.target = static_cast<float>(std::clamp(std::pow(10.0, -3.0 * mean / t60), 0.0, 0.985));
    for (auto& d : damping) d.design(Kind::LowPass, fs, 1400 + 12000 * tone, 0.707, 0);
    predelay.target = static_cast<float>(std::max(pre * 0.12 * fs, 1.0));
    mix.target = static_cast<float>(m);
    shimmer_level.target = voice == 0 ? 0.0f : 0.55f;
    factor = voice == 1 ? 2.0 : voice == 2 ? 0.5 : 1.0;
  }

  std::pair<double, double> process(double l, double r) {
    const double m = mix.step(), gain = g.step(), pd = predelay.step();
    predelay_line.push((l + r) * 0.5);
    if (m < 1e-4) return {l, r};
    double p = predelay_line.read(pd);
    for (std::size_t k = 0; k < 4; ++k) {
      const double d = diffusers[k].read(kDiffuserMs[k] * 0.001 * fs);
      const double v = p - 0.62 * d;
      diffusers[k].push(flush(v));
      p = d + 0.62 * v;
    }
    double y[8], sum = 0;
    for (std::size_t i = 0; i < 8; ++i) sum += y[i] = damping[i].process(lines[i].read(kLineMs[i] * 0.001 * fs));
    const double level = shimmer_level.step();
    const double sh = level > 1e-4 ? level * shimmer.process(sum * 0.125, factor) : (shimmer.process(sum * 0.125, 1.0), 0.0);
    const double u = p + sh;
    for (std::size_t i = 0; i < 8; ++i) lines[i].push(flush((y[i] - sum / 4) * gain + (i % 2 == 0 ? 1 : -1) * 0.35 * u));
    return {l + 0.35 * m * (y[0] + y[2] + y[4] + y[6]), r + 0.35 * m * (y[1] + y[3] + y[5] + y[7])};
  }
};

struct Settings {
  float decay, tone, predelay, mix;
  int voice;
};

TEST(ReverbReference, MatchesTheFormulas) {
  struct Case {
    float fs;
    Settings first, second;  // the second from half way
  };
  const Case cases[] = {
      {48000.0f, {0.8f, 0.3f, 0.4f, 0.9f, 1}, {0.2f, 0.9f, 0.1f, 0.6f, 1}},
      {44100.0f, {1.0f, 0.0f, 0.0f, 0.5f, 2}, {0.5f, 0.5f, 1.0f, 1.0f, 0}},
      {96000.0f, {0.5f, 1.0f, 0.7f, 0.7f, 0}, {0.9f, 0.2f, 0.3f, 0.8f, 2}},
  };
  for (const Case& c : cases) {
    tarrow_dsp::Reverb reverb(c.fs);
    ReferenceReverb want(c.fs);
    const auto apply = [&](const Settings& s) {
      reverb.update(s.decay, s.tone, s.predelay, s.mix, static_cast<tarrow_dsp::ReverbVoice>(s.voice));
      want.update(s.decay, s.tone, s.predelay, s.mix, s.voice);
    };
    apply(c.first);
    const auto n = static_cast<std::size_t>(0.8 * c.fs);
    std::uint32_t seed = 3;
    double peak = 0, worst = 0;
    std::size_t worst_at = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (i == n / 2) apply(c.second);
      seed = seed * 1664525u + 1013904223u;
      // A 50 ms noise burst with a decaying tone under it, then silence.
      const double t = static_cast<double>(i) / c.fs;
      const double x = t < 0.05 ? (static_cast<double>(seed >> 8) / 8388608.0 - 1.0) * 0.5 : 0.0;
      const double y = 0.3 * std::exp(-t / 0.2) * std::sin(2 * kPi * 220 * t);
      const auto [gl, gr] = reverb.process(static_cast<float>(x + y), static_cast<float>(x - y));
      const auto [wl, wr] = want.process(static_cast<float>(x + y), static_cast<float>(x - y));
      peak = std::max({peak, std::fabs(wl), std::fabs(wr)});
      const double diff = std::max(std::fabs(gl - wl), std::fabs(gr - wr));
      if (diff > worst) worst = diff, worst_at = i;
    }
    EXPECT_LT(worst, 1e-4 * peak) << c.fs << " Hz: worst difference " << worst << " at " << worst_at << " (peak " << peak << ")";
  }
}

}  // namespace
