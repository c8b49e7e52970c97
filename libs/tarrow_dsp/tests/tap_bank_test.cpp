// The tap bank reads its lines four at a time from unwrapped copies; these
// tests hold it to separate DelayLines read at the same taps, bit for bit.

#include "tarrow_dsp/primitives/tap_bank.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using tarrow_dsp::DelayLine;
using tarrow_dsp::TapBank;

TEST(TapBank, ReadsEqualSeparateDelayLines) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::size_t lines;  // whole vector groups, a group and a remainder, remainder only
    std::size_t bank_length;
    std::vector<std::size_t> line_lengths;  // each line's own length, at most the bank's
    std::vector<float> delays;              // through DelayLine::tap of the own line
  };
  const Case cases[] = {
      {12, 64, {64, 64, 32, 16, 64, 8, 64, 32, 16, 8, 64, 4},
       {1.0f, 61.0f, 13.25f, 7.999f, 2.5f, 1.0f, 60.75f, 1e9f, nan, 0.0f, 30.125f, 1.5f}},
      {5, 16, {16, 16, 8, 16, 4}, {13.0f, 1.0f, 4.5f, 6.0625f, 1.0f}},
      {3, 8, {8, 4, 8}, {5.0f, 1.0f, 3.3f}},
      {8, 2048, {1024, 2048, 2048, 1024, 2048, 512, 2048, 2048},
       {1109.0016f, 1307.0016f, 1543.0f, 1000.5f, 2045.0f, 509.0f, 3.75f, 1.0f}},
  };
  for (const Case& c : cases) {
    TapBank bank(c.lines, c.bank_length);
    ASSERT_EQ(bank.size(), c.bank_length);
    std::vector<DelayLine> alone;
    std::vector<DelayLine::Tap> taps;
    for (std::size_t i = 0; i < c.lines; ++i) {
      alone.emplace_back(c.line_lengths[i]);
      taps.push_back(alone[i].tap(c.delays[i]));
      bank.set_tap(i, taps[i]);
    }
    std::mt19937 rng(static_cast<unsigned>(c.bank_length + c.lines));
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> read(c.lines);
    // Several times round the longest line, so every read position meets
    // the wrap, including the copied slots.
    for (std::size_t n = 0; n < 5 * c.bank_length + 3; ++n) {
      bank.read(read.data());
      for (std::size_t i = 0; i < c.lines; ++i) {
        const float expected = alone[i].read_cubic(taps[i]);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(read[i]), std::bit_cast<std::uint32_t>(expected))
            << "lines " << c.lines << " line " << i << " sample " << n;
      }
      bank.advance();
      for (std::size_t i = 0; i < c.lines; ++i) {
        // Now and then a signed zero, which the interpolation must keep.
        const float x = n % 11 == 0 ? -0.0f : dist(rng);
        bank.write(i, x);
        alone[i].push(x);
      }
    }
  }
}

}  // namespace
