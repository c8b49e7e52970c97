#include "tarrow_dsp/pitch_shifter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using tarrow_dsp::PitchShifter;

TEST(PitchShifter, RatioOneIsAFixedTap) {
  PitchShifter ps(8.0f, 32);
  for (int i = 0; i < 100; ++i) {
    const float y = ps.process(static_cast<float>(i), 1.0f);
    EXPECT_EQ(ps.phase(), 0.0f);
    // Head one at phase 0 is silent; head two sits half a grain back (4 + 1
    // samples) at full weight.
    if (i >= 5) {
      EXPECT_NEAR(y, static_cast<float>(i - 5), 1e-4f) << i;
    }
  }
}

double tone_power(const std::vector<float>& y, double freq, double fs) {
  double re = 0.0, im = 0.0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    re += y[i] * std::cos(2 * std::numbers::pi * freq * double(i) / fs);
    im += y[i] * std::sin(2 * std::numbers::pi * freq * double(i) / fs);
  }
  return re * re + im * im;
}

TEST(PitchShifter, ShiftsAToneByItsRatio) {
  constexpr double fs = 48000.0;
  struct Case {
    float ratio;
    double in_hz, out_hz;
  };
  for (const Case c : {Case{2.0f, 300.0, 600.0}, Case{0.5f, 600.0, 300.0}}) {
    const float grain = static_cast<float>(0.062 * fs);
    PitchShifter ps(grain, 2 * static_cast<std::size_t>(0.062 * fs) + 8);
    std::vector<float> out;
    for (int i = 0; i < 24000; ++i) {
      const float y = ps.process(static_cast<float>(std::sin(2 * std::numbers::pi * c.in_hz * i / fs)), c.ratio);
      if (i >= 8000) out.push_back(y);
    }
    EXPECT_GT(tone_power(out, c.out_hz, fs), 20.0 * tone_power(out, c.in_hz, fs)) << c.ratio;
    EXPECT_GE(ps.phase(), 0.0f);
    EXPECT_LT(ps.phase(), 1.0f);
  }
}

TEST(PitchShifter, DegenerateGrainAndRatioStayFinite) {
  PitchShifter ps(0.0f, 16);
  EXPECT_EQ(ps.grain(), 1.0f);
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(std::isfinite(ps.process(1.0f, 3.0f)));
  const float phase = ps.phase();
  EXPECT_TRUE(std::isfinite(ps.process(1.0f, std::nanf(""))));
  EXPECT_EQ(ps.phase(), phase);
}

}  // namespace
