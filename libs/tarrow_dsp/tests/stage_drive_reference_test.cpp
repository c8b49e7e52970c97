// The overdrive, dirt, phaser and chorus held to references written from
// their formulas (reference_drive.hpp). Each case renders about a second of
// signal while the settings change twice, so the smoothing, the switching on
// and off (with the state each stage keeps or holds meanwhile) and the
// LFOs all take part: a changed constant (corner frequency, Q, gain, curve
// hardness, bias, blend, smoothing time, LFO rate, delay time, feedback
// amount or threshold) makes the outputs part.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <span>
#include <vector>

#include "reference_drive.hpp"
#include "tarrow_dsp/primitives/curves.hpp"
#include "tarrow_dsp/stages/stage_chorus.hpp"
#include "tarrow_dsp/stages/stage_dirt.hpp"
#include "tarrow_dsp/stages/stage_overdrive.hpp"
#include "tarrow_dsp/stages/stage_phaser.hpp"

namespace {

using namespace reference;

// The settings change at these fractions of the fixture: on for a while,
// then (in most cases) off for longer than a mix takes to fall below its
// threshold, then on again with the state that was kept or held.
constexpr std::array<double, 3> kChanges = {0.0, 0.3, 0.75};
constexpr double kSeconds = 1.0;

struct Outcome {
  double worst = 0, peak = 0, error = 0, energy = 0;
  std::size_t worst_at = 0;
  double relative_rms() const { return std::sqrt(error / energy); }
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "relative error " << o.relative_rms() << ", worst difference " << o.worst << " at sample "
            << o.worst_at << " (peak " << o.peak << ")";
}

// Runs `x` through the stage in blocks of uneven size, as the chain calls
// it, and through the reference one sample at a time; `apply(k)` sends the
// k-th settings to both.
template <class Stage, class Reference, class Apply>
Outcome compare(Stage& stage, Reference& want, std::vector<float> x, Apply apply) {
  const std::size_t n = x.size();
  std::vector<double> expected(n);
  std::size_t k = 0;
  for (std::size_t c = 0; c < kChanges.size(); ++c) {
    const auto from = static_cast<std::size_t>(kChanges[c] * static_cast<double>(n));
    const std::size_t to = c + 1 < kChanges.size() ? static_cast<std::size_t>(kChanges[c + 1] * static_cast<double>(n)) : n;
    apply(c);
    for (std::size_t i = from; i < to; ++i) expected[i] = want.process(x[i]);
    for (std::size_t pos = from; pos < to; ++k) {
      const std::size_t len = std::min<std::size_t>(k % 3 == 0 ? 512 : 37, to - pos);
      stage.process(std::span<float>(x.data() + pos, len));
      pos += len;
    }
  }
  Outcome o;
  for (std::size_t i = 0; i < n; ++i) {
    const double diff = std::fabs(x[i] - expected[i]);
    o.peak = std::max(o.peak, std::fabs(expected[i]));
    o.error += diff * diff;
    o.energy += expected[i] * expected[i];
    if (diff > o.worst) o.worst = diff, o.worst_at = i;
  }
  return o;
}

// A plucked 110 Hz saw, then a decaying G major triad over it: loud
// attacks that drive the clippers hard and quiet tails that pass their knees
// slowly.
std::vector<float> notes(float fs, double level) {
  std::vector<float> x(static_cast<std::size_t>(kSeconds * fs));
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / fs;
    double v = std::exp(-t / 0.25) * (2 * std::fmod(110.0 * t, 1.0) - 1);
    if (t > 0.45) {
      const double e = 0.5 * std::exp(-(t - 0.45) / 0.3);
      v += e * (std::sin(2 * kPi * 196 * t) + std::sin(2 * kPi * 247 * t) + std::sin(2 * kPi * 294 * t)) / 3;
    }
    x[i] = static_cast<float>(level * v);
  }
  return x;
}

// A steady triad with a quieter 2.1 kHz tone over it: what a modulated delay
// does to a tone is plain, and the tones move slowly enough between samples
// that the rounding of a 32-bit delay time stays far below the tolerance
// (white noise would magnify it a hundredfold).
std::vector<float> chord(float fs, double level) {
  std::vector<float> x(static_cast<std::size_t>(kSeconds * fs));
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / fs;
    const double v = std::sin(2 * kPi * 196 * t) + std::sin(2 * kPi * 247 * t) + std::sin(2 * kPi * 294 * t) +
                     0.5 * std::sin(2 * kPi * 2100 * t);
    x[i] = static_cast<float>(level * v / 3.5);
  }
  return x;
}

struct Pedal {
  float dist, tone, level;  // tone is the dirt's filter, level its volume
  bool on;
};

struct PedalCase {
  float fs;
  std::array<Pedal, 3> settings;
  double level;  // fixture peak
};

// Renders each case through the stage and its reference, with the same
// settings at the same moments.
template <typename Stage, typename Reference, std::size_t N>
void expect_pedal_matches(const PedalCase (&cases)[N]) {
  for (const PedalCase& c : cases) {
    Stage stage(c.fs);
    Reference want(c.fs);
    const Outcome o = compare(stage, want, notes(c.fs, c.level), [&](std::size_t k) {
      const Pedal& s = c.settings[k];
      stage.update(s.dist, s.tone, s.level, s.on);
      want.update(s.dist, s.tone, s.level, s.on);
    });
    EXPECT_LT(o.relative_rms(), 1e-4) << c.fs << " Hz: " << o;
  }
}

// The overdrive and the dirt differ from their references by the rounding
// of float against double (and of other sum orders in the oversampler),
// which the curves' slopes (up to about 100 at full drive) magnify near
// their knees: the error's energy stays near 1e-5 of the signal's. A changed
// constant moves whole notes, so the measure is that ratio, with room for
// other compilers and instruction sets.
TEST(OverdriveReference, MatchesTheFormulas) {
  const PedalCase cases[] = {
      // Defaults, then harder and darker, then back.
      {48000.0f, {{{0.35f, 0.5f, 0.6f, true}, {0.8f, 0.2f, 0.9f, true}, {0.35f, 0.5f, 0.6f, true}}}, 0.5},
      // Extremes both ways.
      {44100.0f, {{{1.0f, 1.0f, 1.0f, true}, {0.0f, 0.0f, 0.0f, true}, {1.0f, 0.0f, 1.0f, true}}}, 0.8},
      // Drive 0 from the start (the curve built with the stage), switched
      // off (level back to 1, the filters and oversampler held) and on again.
      {96000.0f, {{{0.0f, 0.5f, 0.3f, true}, {0.6f, 0.5f, 0.3f, false}, {0.6f, 0.9f, 0.1f, true}}}, 0.3},
      // Quiet: mostly below the knee, where the bias and the filters carry
      // the sound.
      {48000.0f, {{{1.0f, 0.7f, 0.5f, true}, {0.5f, 0.3f, 0.5f, true}, {0.9f, 0.6f, 0.2f, true}}}, 0.04},
  };
  expect_pedal_matches<tarrow_dsp::Overdrive, ReferenceOverdrive>(cases);
}

TEST(DirtReference, MatchesTheFormulas) {
  const PedalCase cases[] = {
      {48000.0f, {{{0.45f, 0.5f, 0.55f, true}, {0.9f, 0.1f, 0.2f, true}, {0.45f, 0.5f, 0.55f, true}}}, 0.5},
      // Drive 0 from the start: the plain tanh the stage is built with.
      {44100.0f, {{{0.0f, 0.0f, 0.0f, true}, {1.0f, 1.0f, 1.0f, true}, {0.0f, 1.0f, 0.5f, true}}}, 0.8},
      {96000.0f, {{{1.0f, 1.0f, 1.0f, true}, {0.3f, 0.2f, 0.7f, false}, {0.3f, 0.6f, 0.7f, true}}}, 0.3},
      // Off first: the pre-filter and the anti-aliasing start from where
      // construction left them.
      {48000.0f, {{{0.7f, 0.3f, 0.4f, false}, {0.7f, 0.3f, 0.4f, true}, {0.2f, 0.8f, 1.0f, true}}}, 0.05},
  };
  expect_pedal_matches<tarrow_dsp::Dirt, ReferenceDirt>(cases);
}

// The phaser's sections are redesigned every sample and their coefficients
// rounded to 32 bits from a frequency that differs from the reference's in
// its last bits; at 200 Hz and 96 kHz the poles lie about 0.01 from the unit
// circle, so that rounding alone turns each section's phase by about 1e-5
// radians. The error's energy stays below 3e-5 of the signal's (1e-4 in the
// quiet case, where now and then one feedback sample next to the flush
// threshold falls on the other side of it).
TEST(PhaserReference, MatchesTheFormulas) {
  struct Setting {
    float rate;
    bool on;
  };
  struct Case {
    float fs;
    std::array<Setting, 3> settings;
    double level;
  };
  const Case cases[] = {
      {48000.0f, {{{0.3f, true}, {0.3f, false}, {0.3f, true}}}, 0.5},
      {44100.0f, {{{1.0f, true}, {0.0f, true}, {0.5f, false}}}, 0.5},
      {96000.0f, {{{0.0f, true}, {0.7f, false}, {1.0f, true}}}, 0.5},
      // Far below the flush threshold's scale: the filters are linear, so
      // only the flushing of small feedback values sets this case apart.
      {48000.0f, {{{0.6f, true}, {0.9f, true}, {0.2f, true}}}, 1e-16},
  };
  for (const Case& c : cases) {
    tarrow_dsp::Phaser stage(c.fs);
    ReferencePhaser want(c.fs);
    const Outcome o = compare(stage, want, chord(c.fs, c.level), [&](std::size_t k) {
      stage.update(c.settings[k].rate, c.settings[k].on);
      want.update(c.settings[k].rate, c.settings[k].on);
    });
    EXPECT_LT(o.relative_rms(), 3e-4) << c.fs << " Hz: " << o;
  }
}

// The chorus differs from its reference by the rounding of its 32-bit delay
// times and samples: a few 1e-6 of the signal.
TEST(ChorusReference, MatchesTheFormulas) {
  struct Setting {
    float rate, depth, mix, feedback;
    bool on;
  };
  struct Case {
    float fs;
    std::array<Setting, 3> settings;
    double level;
  };
  const Case cases[] = {
      {48000.0f, {{{0.35f, 0.5f, 0.4f, 0.2f, true}, {0.35f, 0.5f, 0.4f, 0.2f, false}, {1.0f, 1.0f, 1.0f, 1.0f, true}}}, 0.5},
      {44100.0f, {{{0.0f, 0.0f, 1.0f, 0.0f, true}, {0.5f, 1.0f, 0.05f, 0.5f, true}, {0.5f, 0.3f, 0.6f, 0.8f, false}}}, 0.5},
      // Off first: the line fills meanwhile and the taps read it at once.
      {96000.0f, {{{0.6f, 0.8f, 0.7f, 0.6f, false}, {0.6f, 0.8f, 0.7f, 0.6f, true}, {0.2f, 0.4f, 0.3f, 0.9f, true}}}, 0.5},
      // At the flush threshold's scale, with the most feedback.
      {48000.0f, {{{0.8f, 0.6f, 0.9f, 1.0f, true}, {0.1f, 0.9f, 0.5f, 0.9f, true}, {0.5f, 0.5f, 1.0f, 1.0f, true}}}, 1e-16},
  };
  for (const Case& c : cases) {
    tarrow_dsp::Chorus stage(c.fs);
    ReferenceChorus want(c.fs);
    ASSERT_EQ(stage.line().size(), want.line.buf.size());
    const Outcome o = compare(stage, want, chord(c.fs, c.level), [&](std::size_t k) {
      const Setting& s = c.settings[k];
      stage.update(s.rate, s.depth, s.mix, s.feedback, s.on);
      want.update(s.rate, s.depth, s.mix, s.feedback, s.on);
    });
    EXPECT_LT(o.relative_rms(), 1e-4) << c.fs << " Hz: " << o;
  }
  // The line's length at rates where rounding up, the floor of 4 or a
  // request of exactly a power of two (2048 at 40960 Hz) decides it.
  for (const float fs : {40.0f, 8000.0f, 40960.0f, 44100.0f, 82000.0f}) {
    EXPECT_EQ(tarrow_dsp::Chorus(fs).line().size(), ReferenceChorus::capacity(fs)) << fs << " Hz";
  }
}

// The antiderivative reaches the output only through differences F(u) - F(p),
// where a constant term cancels, so the dirt curve's F is held to its formula
// directly: ln cosh(g u) / (g h), which is 0 at 0 and stays finite where cosh
// itself would overflow.
TEST(DirtReference, AntiderivativeIsTheLogCoshFormula) {
  const float gs[] = {1.0f, 11.8f, 39.4f};
  const float hs[] = {1.0f, 1.27f, 1.96f};
  for (std::size_t k = 0; k < 3; ++k) {
    const tarrow_dsp::ScaledTanh curve{gs[k], hs[k]};
    const DirtCurve want{gs[k], hs[k]};
    for (const float u : {0.0f, 0.001f, -0.25f, 3.0f, -40.0f, 1000.0f}) {
      const double expected = want.F(u);
      EXPECT_NEAR(curve.F(u), expected, 1e-12 * std::max(1.0, std::fabs(expected))) << "g " << gs[k] << ", u " << u;
    }
  }
}

}  // namespace
