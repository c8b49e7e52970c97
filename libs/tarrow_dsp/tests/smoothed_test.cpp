/*
 * Checks the one-pole smoother: its coefficient for a time constant, zero for a zero, negative or
 * NaN time or a zero rate, decay to 1/e after one time constant, and exact values when jumping or
 * settled.
 */
#include "tarrow_dsp/primitives/smoothed.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using tarrow_dsp::Smoothed;
using tarrow_dsp::smoothing_coefficient;

TEST(Smoothed, CoefficientForTimeConstant) {
  // 0.02 s at 48 kHz is 960 samples, so the coefficient is exp(-1/960).
  EXPECT_FLOAT_EQ(smoothing_coefficient(0.02f, 48000.0f), static_cast<float>(std::exp(-1.0 / 960.0)));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (auto [tau, fs] : {std::pair{0.0f, 48000.0f}, {-1.0f, 48000.0f}, {0.02f, 0.0f}, {nan, 48000.0f}}) {
    EXPECT_EQ(smoothing_coefficient(tau, fs), 0.0f) << tau << " " << fs;
  }
}

TEST(Smoothed, ReachesOneOverEAfterOneTimeConstant) {
  Smoothed s(0.0f, 1.0f, smoothing_coefficient(0.01f, 1000.0f));
  // 0.01 s at 1000 Hz is ten samples, so ten steps from 0 toward 1 leave a gap of exp(-1).
  for (int i = 0; i < 10; ++i) s.step();
  EXPECT_NEAR(1.0f - s.current, std::exp(-1.0f), 1e-5);
}

TEST(Smoothed, ZeroCoefficientJumpsAndSettledValueStaysExact) {
  Smoothed s(0.3f, 0.0f);
  s.target = -0.7f;
  EXPECT_EQ(s.step(), -0.7f);
  // Current and target start equal here, so a thousand steps must not move the value by even one
  // rounding.
  Smoothed settled(0.123f, 0.999f);
  for (int i = 0; i < 1000; ++i) settled.step();
  EXPECT_EQ(settled.current, 0.123f);
}

}  // namespace
