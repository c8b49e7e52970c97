// The built-in amplifier held to a reference written from its formulas:
// input filters and bright shelf, the two oversampled biased clippers, the
// tone stack, supply sag, the power stage and the gain and master laws. Any
// changed constant (band frequencies, Qs and gains, clipper hardness and
// bias, sag depth and times, power-stage curve, smoothing) makes the outputs
// part.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "reference_formulas.hpp"
#include "tarrow_dsp/stages/stage_amp.hpp"

namespace {

using namespace reference;

struct BiasedClip {
  double d, bias, offset;
  BiasedClip(double hardness, double b) : d(hardness), bias(b), offset((hardness + 1) * b / (1 + hardness * std::fabs(b))) {}
  double f(double u) const {
    const double w = u + bias;
    return (d + 1) * w / (1 + d * std::fabs(w)) - offset;
  }
  double F(double u) const {
    const double aw = std::fabs(u + bias);
    return (d + 1) / d * aw - (d + 1) / (d * d) * std::log(1 + d * aw) - offset * u;
  }
};

struct PowerTanh {
  double k;
  double f(double u) const { return std::tanh((24 * k + 1) * u) / (0.6 * k + 1); }
  double F(double u) const {
    const double q = std::fabs((24 * k + 1) * u);
    return (q + std::log(1 + std::exp(-2 * q)) - std::log(2.0)) / ((24 * k + 1) * (0.6 * k + 1));
  }
};

struct ReferenceAmp {
  double fs;
  Section hp72, bright, hp130, tone[6];
  Oversampled<BiasedClip> stage1{BiasedClip(55 * 0.5 + 1, 0.06)};
  Oversampled<BiasedClip> stage2{BiasedClip(85 * 0.5 + 1, -0.04)};
  Adaa<PowerTanh> power{PowerTanh{0.3 * 0.5}};
  double envelope = 0, g = 0.5;
  Smooth drive_gain, master;

  explicit ReferenceAmp(double rate)
      : fs(rate), drive_gain{1, 1, coefficient(0.025, rate)}, master{0.5, 0.5, coefficient(0.025, rate)} {
    hp72.design(Kind::HighPass, fs, 72, 0.707, 0);
    bright.design(Kind::HighShelf, fs, 2000, 0.707, 0);
    hp130.design(Kind::HighPass, fs, 130, 0.707, 0);
  }

  void update(const tarrow_dsp::AmpSettings& s) {
    g = s.gain / 10.0;
    stage1.adaa.curve = BiasedClip(55 * g + 1, 0.06);
    stage2.adaa.curve = BiasedClip(85 * g + 1, -0.04);
    power.curve = PowerTanh{0.3 * g};
    drive_gain.target = static_cast<float>(3.5 * g + 0.5);
    master.target = static_cast<float>(std::pow(10.0, (2.4 * s.master - 18) / 20));
    bright.design(Kind::HighShelf, fs, 2000, 0.707, s.bright ? 6 : 0);
    tone[0].design(Kind::LowShelf, fs, 120, 0.707, (s.bass - 5) * 2.4);
    tone[1].design(Kind::Peak, fs, 750, 0.8, (s.mid - 5) * 2.4);
    tone[2].design(Kind::HighShelf, fs, 3200, 0.707, (s.treble - 5) * 2.4);
    tone[3].design(Kind::Peak, fs, 480, 1.1, -2.5);
    tone[4].design(Kind::Peak, fs, 3800, 0.7, (s.presence - 5) * 1.8);
    tone[5].design(Kind::Peak, fs, 95, 0.9, (s.depth - 5) * 1.8);
  }

  double process(double x) {
    const double s = drive_gain.step();
    double v = stage1(s * bright.process(hp72.process(x)));
    v = stage2(hp130.process(v));
    for (auto& section : tone) v = section.process(v);
    const double a = std::fabs(v);
    envelope = a > envelope ? envelope + (a - envelope) * 0.002 : envelope * 0.99985;
    v /= 1 + 0.35 * g * envelope;
    return master.step() * power(v);
  }
};

TEST(BuiltinAmpReference, MatchesTheFormulas) {
  struct Case {
    float fs;
    tarrow_dsp::AmpSettings settings;
    float level;  // input peak
  };
  const Case cases[] = {
      {48000.0f, {6.2f, 8.0f, 3.0f, 7.0f, 2.0f, 9.0f, 5.0f, true}, 0.5f},
      {48000.0f, {1.0f, 0.0f, 10.0f, 2.0f, 9.0f, 1.0f, 9.0f, false}, 0.8f},
      {44100.0f, {10.0f, 5.0f, 5.0f, 5.0f, 5.0f, 5.0f, 7.5f, false}, 0.3f},
      {96000.0f, {3.0f, 10.0f, 0.0f, 10.0f, 10.0f, 0.0f, 10.0f, true}, 1.0f},
      // Gain 0: nearly clean, so the tone stack and the filters dominate.
      {48000.0f, {0.0f, 9.0f, 1.0f, 8.0f, 3.0f, 7.0f, 6.0f, false}, 0.05f},
  };
  for (const Case& c : cases) {
    tarrow_dsp::BuiltinAmp amp(c.fs);
    ReferenceAmp want(c.fs);
    amp.update(c.settings);
    want.update(c.settings);
    // Two notes: a loud plucked 82 Hz saw that works the sag, then a quieter
    // 330 Hz one, with silence between them so the sag has to recover.
    const auto n = static_cast<std::size_t>(1.2 * c.fs);
    std::vector<float> block(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / c.fs;
      const double first = t < 0.6 ? std::exp(-t / 0.3) * (2 * std::fmod(82.0 * t, 1.0) - 1) : 0.0;
      const double second = t > 0.8 ? 0.4 * std::exp(-(t - 0.8) / 0.2) * std::sin(2 * kPi * 330 * t) : 0.0;
      block[i] = static_cast<float>(c.level * (first + second));
    }
    std::vector<double> expected(n);
    double peak = 0;
    for (std::size_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(expected[i] = want.process(block[i])));
    // In blocks of varying size, as the chain calls it.
    for (std::size_t pos = 0, k = 0; pos < n; ++k) {
      const std::size_t len = std::min<std::size_t>(k % 3 == 0 ? 512 : 37, n - pos);
      amp.process(std::span<float>(block.data() + pos, len));
      pos += len;
    }
    // Rounding differs between the two (float against double, other sum
    // orders), and the clippers' steep middle magnifies it at the zero
    // crossings of a driven note; a changed constant moves the whole note.
    // So the measure is the error's energy against the signal's.
    double error = 0, energy = 0;
    for (std::size_t i = 0; i < n; ++i) {
      error += (block[i] - expected[i]) * (block[i] - expected[i]);
      energy += expected[i] * expected[i];
    }
    ASSERT_GT(peak, 0.01);
    const double relative = std::sqrt(error / energy);
    EXPECT_LT(relative, 1e-3) << c.fs << " Hz, gain " << c.settings.gain;
  }
}

}  // namespace
