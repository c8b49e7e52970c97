/*
 * Tests DelayLine's sizing helpers and its reads. length_for_ms adds 8 samples to the requested
 * time and rounds up to a power of two; length_for rounds a sample count up with a floor of 4.
 * make_delay_lines builds one zeroed line per requested time, in order. at(d) counts back from the
 * newest write and wraps with the mask. read_cubic clamps the delay and agrees with at() on whole
 * delays, with straight lines and with read_cubic_pair.
 */
#include "tarrow_dsp/primitives/delay_line.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>

namespace {

using tarrow_dsp::DelayLine;

// Worked: 1 ms at 48 kHz is 48 samples, plus 8 is 56, rounded up to 64; 2000 ms is 96000 plus 8,
// rounded up to 131072. Zero, negative or NaN times and a zero rate all give the floor of 8.
TEST(DelayLine, LengthsFromMilliseconds) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float ms, fs;
    std::size_t length;
  };
  const Case cases[] = {
      {0.0f, 48000.0f, 8},           {1.0f, 48000.0f, 64},     {2000.0f, 48000.0f, 131072},
      {23.1042f, 48000.0f, 2048},    {-5.0f, 48000.0f, 8},     {nan, 48000.0f, 8},
      {0.1f, 44100.0f, 16},          {250.0f, 8000.0f, 2048},  {1.0f, 0.0f, 8},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DelayLine::length_for_ms(c.ms, c.fs), c.length) << c.ms << " ms at " << c.fs;
  }
  // A saturated sample count wraps when 8 is added, as unsigned arithmetic
  // does, and asks for a small line rather than an impossible one.
  EXPECT_EQ(DelayLine::length_for_ms(std::numeric_limits<float>::infinity(), 48000.0f), 8u);
}

TEST(DelayLine, LengthsFromSampleCounts) {
  // A count that is already a power of two stays as it is. The largest size_t has no power of two
  // above it, so it stops at the top bit, 2^63.
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 4}, {1, 4}, {4, 4}, {5, 8}, {2400, 4096}, {4096, 4096}};
  for (auto [n, len] : cases) EXPECT_EQ(DelayLine::length_for(n), len) << n;
  EXPECT_EQ(DelayLine::length_for(std::numeric_limits<std::size_t>::max()), std::size_t{1} << 63);
}

TEST(DelayLine, MakesOneZeroedLinePerLengthInOrder) {
  // 4.7708 ms is 229 samples, plus 8 is 237, so 256. 13.6042 ms is 653, plus 8 is 661, so 1024.
  // The zero entry gets the floor of 8.
  const std::array<float, 3> ms = {4.7708f, 0.0f, 13.6042f};
  const auto lines = tarrow_dsp::make_delay_lines(ms, 48000.0f);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].size(), 256u);
  EXPECT_EQ(lines[1].size(), 8u);
  EXPECT_EQ(lines[2].size(), 1024u);
  for (std::size_t i = 0; i < lines[2].size(); ++i) ASSERT_EQ(lines[2].at(i), 0.0f);
}

TEST(DelayLine, IntegerReadsReturnEarlierWrites) {
  DelayLine line(8);
  for (int i = 1; i <= 20; ++i) line.push(static_cast<float>(i));
  // Most recent is 20; the line keeps the last 8.
  for (std::size_t d = 0; d < 8; ++d) EXPECT_EQ(line.at(d), 20.0f - static_cast<float>(d)) << d;
  EXPECT_EQ(line.at(8), 20.0f);  // wraps with the mask
  // At whole-number delays the cubic read must give exactly the stored sample.
  for (std::size_t d = 1; d <= 5; ++d) EXPECT_EQ(line.read_cubic(static_cast<float>(d)), line.at(d)) << d;
}

TEST(DelayLine, CubicReadClampsToTheUsableRange) {
  DelayLine line(16);
  for (int i = 1; i <= 40; ++i) line.push(static_cast<float>(i * i));
  const float L = static_cast<float>(line.size());
  struct Case {
    float delay;
    float expect;
  };
  // In a line of 16, delays below 1, negative ones and NaN all read delay 1. Delays of L - 3 or
  // more, up to infinity, read delay 13.
  const Case cases[] = {
      {0.0f, line.at(1)},      {0.4f, line.at(1)},          {-7.0f, line.at(1)},
      {std::nanf(""), line.at(1)}, {L - 3.0f, line.at(13)}, {1e9f, line.at(13)},
      {std::numeric_limits<float>::infinity(), line.at(13)},
  };
  for (const auto& c : cases) EXPECT_EQ(line.read_cubic(c.delay), c.expect) << c.delay;
}

TEST(DelayLine, CubicReadIsExactOnStraightLines) {
  DelayLine line(64);
  for (int i = 0; i < 100; ++i) line.push(0.5f * static_cast<float>(i));
  // Most recent value 49.5 at delay 0; delay d holds 49.5 - 0.5 d.
  for (float d : {1.25f, 2.5f, 7.75f, 30.1f}) EXPECT_NEAR(line.read_cubic(d), 49.5f - 0.5f * d, 1e-4f) << d;
}

TEST(DelayLine, CubicInterpolationPassesThroughItsKnots) {
  // At t = 0 the result is the second knot and at t = 1 the third, so the curve runs between the
  // two middle samples.
  EXPECT_EQ(tarrow_dsp::cubic_interpolate(9.0f, 3.0f, -2.0f, 5.0f, 0.0f), 3.0f);
  EXPECT_NEAR(tarrow_dsp::cubic_interpolate(9.0f, 3.0f, -2.0f, 5.0f, 1.0f), -2.0f, 1e-6f);
}

TEST(DelayLine, PairedCubicReadsEqualSingleReads) {
  // Two lines of different lengths and write positions, filled with values
  // of mixed signs and magnitudes, so any lane mix-up or reordered operation
  // shows in the last bit.
  DelayLine a(16), b(64);
  std::uint32_t seed = 7;
  // Each step takes a linear congruential value. Its top 24 bits scale into [-1, 1), and its low
  // four bits multiply that by 1 to 16.
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return (static_cast<float>(seed >> 8) * (2.0f / 16777216.0f) - 1.0f) * static_cast<float>(1 + (seed & 15));
  };
  for (int i = 0; i < 21; ++i) a.push(next());
  for (int i = 0; i < 90; ++i) b.push(next());
  const float delays[][2] = {
      {1.0f, 1.0f},   {1.5f, 60.999f}, {13.0f, 2.25f}, {7.3f, 33.7f},
      {0.2f, 100.0f}, {12.99f, 61.0f}, {4.0f, 4.0f},   {2.0009f, 59.5f},
  };
  for (const auto& d : delays) {
    // The paired read must equal the two single reads exactly, here across two lines of different
    // lengths.
    const auto mixed = a.read_cubic_pair(a.tap(d[0]), b, b.tap(d[1]));
    EXPECT_EQ(mixed.first, a.read_cubic(d[0])) << d[0];
    EXPECT_EQ(mixed.second, b.read_cubic(d[1])) << d[1];
    // The same line used in both lanes must still match the single reads.
    const auto same = b.read_cubic_pair(b.tap(d[0]), b, b.tap(d[1]));
    EXPECT_EQ(same.first, b.read_cubic(d[0])) << d[0];
    EXPECT_EQ(same.second, b.read_cubic(d[1])) << d[1];
  }
}

}  // namespace
