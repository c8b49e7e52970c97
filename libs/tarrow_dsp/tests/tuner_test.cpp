#include "tarrow_dsp/analysis/tuner.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace {

using tarrow_dsp::Tuner;

// A plucked-string-like tone: a few harmonics falling off, so the estimate
// must find the fundamental and not an overtone.
float string_tone(double hz, double fs, int n) {
  const double ph = 2.0 * std::numbers::pi * hz * n / fs;
  return static_cast<float>(0.5 * std::sin(ph) + 0.3 * std::sin(2 * ph + 0.4) + 0.15 * std::sin(3 * ph + 1.1) +
                            0.08 * std::sin(4 * ph + 2.0));
}

Tuner fed(double fs, auto&& signal) {
  Tuner t(static_cast<float>(fs));
  for (int n = 0; n < 3000; ++n) t.push(signal(n));
  return t;
}

TEST(Tuner, FindsSinesAcrossTheGuitarRange) {
  struct Case {
    double fs, hz;
  };
  const Case cases[] = {
      {48000, 82.41},  {48000, 110.0},  {48000, 146.83}, {48000, 196.0},  {48000, 220.0},  {48000, 246.94},
      {48000, 329.63}, {48000, 659.26}, {48000, 987.77}, {48000, 1174.66}, {44100, 82.41},  {44100, 440.0},
      {96000, 110.0},  {96000, 659.26}, {8000, 82.41},   {8000, 329.63},
  };
  for (const auto& c : cases) {
    Tuner t = fed(c.fs, [&](int n) { return 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * c.hz * n / c.fs)); });
    EXPECT_NEAR(t.detect(), c.hz, c.hz * 0.005) << c.hz << " Hz at " << c.fs;
    Tuner s = fed(c.fs, [&](int n) { return string_tone(c.hz, c.fs, n); });
    EXPECT_NEAR(s.detect(), c.hz, c.hz * 0.005) << "string " << c.hz << " Hz at " << c.fs;
  }
}

TEST(Tuner, ReportsNothingForSilenceQuietAndNoise) {
  Tuner silent(48000.0f);
  EXPECT_EQ(silent.detect(), 0.0f);

  // RMS 0.0035: under the gate.
  Tuner quiet = fed(48000, [](int n) { return 0.0035f * std::sqrt(2.0f) * std::sin(0.03f * static_cast<float>(n)); });
  EXPECT_EQ(quiet.detect(), 0.0f);

  std::mt19937 rng(7);
  std::uniform_real_distribution<float> uni(-0.5f, 0.5f);
  Tuner noise = fed(48000, [&](int) { return uni(rng); });
  EXPECT_EQ(noise.detect(), 0.0f);

  Tuner poisoned = fed(48000, [](int n) { return n == 2500 ? std::nanf("") : 0.3f * std::sin(0.03f * float(n)); });
  EXPECT_EQ(poisoned.detect(), 0.0f);
}

// At 96 kHz the longest lag is 1023 samples (about 94 Hz): a low E's period
// lies beyond it and the deepest value sits on the slope at the range's end.
// That must read as "no pitch", never a wrong or infinite one.
TEST(Tuner, PeriodBeyondTheLagRangeIsNotFound) {
  for (double hz : {75.0, 82.41, 87.31, 92.5}) {
    Tuner sine = fed(96000, [&](int n) { return 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * hz * n / 96000)); });
    EXPECT_EQ(sine.detect(), 0.0f) << hz;
    Tuner string = fed(96000, [&](int n) { return string_tone(hz, 96000, n); });
    const float got = string.detect();
    // Either nothing, or (with strong harmonics) never something off-pitch
    // other than an octave the range can hold.
    EXPECT_TRUE(got == 0.0f || std::fabs(got / (2.0 * hz) - 1.0) < 0.005) << hz << " gave " << got;
  }
}

TEST(Tuner, DegenerateSampleRatesGiveNothing) {
  for (float fs : {0.0f, 100.0f, std::nanf(""), -48000.0f}) {
    Tuner t(fs);
    for (int n = 0; n < 2048; ++n) t.push(0.5f * std::sin(0.05f * float(n)));
    EXPECT_EQ(t.detect(), 0.0f) << fs;
  }
}

TEST(Tuner, DetectLeavesTheRingAlone) {
  Tuner t = fed(48000, [](int n) { return 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 220.0 * n / 48000)); });
  const float first = t.detect();
  EXPECT_EQ(t.detect(), first);
  EXPECT_NEAR(first, 220.0f, 1.1f);
}

}  // namespace
