#include "tarrow_dsp/stages/pitch_shifter.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "tarrow_dsp/primitives/delay_line.hpp"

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

// The shifter's phases, written plainly with floor: the shifter skips the
// floor where it is known, and must land on exactly these values.
struct PlainShifter {
  tarrow_dsp::DelayLine line;
  float grain;
  float phase = 0.0f;

  float process(float x, float ratio) {
    line.push(x);
    const float h = (1.0f - ratio) / grain + phase;
    if (std::isfinite(h)) {
      phase = h - std::floor(h);
      if (phase >= 1.0f) phase = 0.0f;
    }
    const float second = phase + 0.5f;
    const float p2 = second - std::floor(second);
    const float y1 = line.read_cubic(grain * phase + 1.0f);
    const float y2 = line.read_cubic(grain * p2 + 1.0f);
    constexpr float pi = std::numbers::pi_v<float>;
    return std::sin(pi * phase) * y1 + std::sin(pi * p2) * y2;
  }
};

TEST(PitchShifter, PhasesEqualThePlainFloorForm) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float grain;
    std::vector<float> ratios;  // cycled, one per sample
  };
  const Case cases[] = {
      {2976.0f, {2.0f}},                       // shimmer: steps down, wraps below zero
      {2976.0f, {0.5f}},                       // sub: steps up, wraps at one
      {1.0f, {1.0f, 0.0f, 2.0f, -0.0f, 1.0f}},  // whole steps land on zero and one
      {3.0f, {2.5f, -7.0f, 1.0f}},             // steps of more than one grain
      {5.0f, {nan, 1.5f, inf, 0.25f, -inf}},   // non-finite ratios hold the phase
      {8.0f, {1.0f + 1e-7f, 1.0f - 1e-7f}},    // tiny steps around zero
  };
  for (const Case& c : cases) {
    PitchShifter fast(c.grain, 64);
    PlainShifter plain{tarrow_dsp::DelayLine(64), c.grain};
    for (int i = 0; i < 6000; ++i) {
      const float x = std::sin(0.01f * static_cast<float>(i)) + (i % 37 == 0 ? 1.0f : 0.0f);
      const float ratio = c.ratios[static_cast<std::size_t>(i) % c.ratios.size()];
      const float y = fast.process(x, ratio);
      const float expected = plain.process(x, ratio);
      ASSERT_EQ(std::bit_cast<std::uint32_t>(fast.phase()), std::bit_cast<std::uint32_t>(plain.phase))
          << "grain " << c.grain << " sample " << i;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(y), std::bit_cast<std::uint32_t>(expected))
          << "grain " << c.grain << " sample " << i;
    }
  }
}

}  // namespace
