/*
 * Checks the partitioned convolver, which blends a grid of impulse responses into one and filters
 * samples with the result. partition_impulse_response splits a response into 64-tap partitions. An
 * IrSet places the responses on a position × distance grid. blend_irs mixes the four corner
 * responses of the cell that the two controls fall in. process returns each output 64 samples
 * late. Invalid sets throw std::invalid_argument when the convolver is constructed.
 */
#include "tarrow_dsp/stages/ir_convolver.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

using tarrow_dsp::BlendCell;
using tarrow_dsp::Fft128Tables;
using tarrow_dsp::IrSet;
using tarrow_dsp::MicConvolver;
using tarrow_dsp::partition_impulse_response;

std::vector<float> random_signal(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& s : v) s = dist(rng);
  return v;
}

// Double-precision causal reference: y[n] sums h[k]·x[n−k] over k ≤ n, and only the first x.size()
// outputs are kept.
std::vector<double> direct_convolution(const std::vector<float>& x, const std::vector<float>& h) {
  std::vector<double> y(x.size(), 0.0);
  for (std::size_t n = 0; n < x.size(); ++n)
    for (std::size_t k = 0; k < h.size() && k <= n; ++k) y[n] += static_cast<double>(h[k]) * x[n - k];
  return y;
}

// One response at a single grid point, so the blend selects it whatever the controls. partitions
// sets how many 64-tap pieces of the response are used.
IrSet single_ir_set(const std::vector<float>& taps, std::size_t partitions) {
  static const Fft128Tables tables;
  IrSet set;
  set.irs.push_back(partition_impulse_response(taps, tables));
  set.position_breakpoints = {0.5f};
  set.distance_breakpoints = {0.5f};
  set.grid = {0};
  set.partitions = partitions;
  return set;
}

// Runs x through the convolver and checks out[n] == (x * h)[n - 64].
void expect_delayed_convolution(MicConvolver& conv, const std::vector<float>& x, const std::vector<double>& expected) {
  for (std::size_t n = 0; n < x.size(); ++n) {
    const float y = conv.process(x[n]);
    // The first 64 outputs must be zero, which is the one-partition latency.
    const double want = n >= 64 ? expected[n - 64] : 0.0;
    ASSERT_NEAR(y, want, 2e-5) << "sample " << n;
  }
}

TEST(MicConvolver, OnePartitionIsLinearConvolutionDelayedBy64) {
  const auto h = random_signal(64, 1);
  MicConvolver conv(single_ir_set(h, 1));
  // With a single response, the blend controls make no difference to the output.
  conv.blend_irs(0.3f, 0.9f);
  const auto x = random_signal(64 * 12, 2);
  expect_delayed_convolution(conv, x, direct_convolution(x, h));
}

TEST(MicConvolver, OnePartitionTruncatesLongerResponseTo64Taps) {
  const auto h = random_signal(150, 3);
  MicConvolver conv(single_ir_set(h, 1));
  conv.blend_irs(0.0f, 0.0f);
  const auto x = random_signal(64 * 8, 4);
  // With one partition configured, only the first 64 of the 150 taps take part.
  expect_delayed_convolution(conv, x, direct_convolution(x, {h.begin(), h.begin() + 64}));
}

TEST(MicConvolver, SeveralPartitionsMatchDirectConvolution) {
  const auto h = random_signal(150, 5);  // three partitions, the last one partly filled
  MicConvolver conv(single_ir_set(h, 3));
  EXPECT_EQ(conv.partitions(), 3u);
  conv.blend_irs(0.0f, 0.0f);
  // The length is not a multiple of 64, so the test also checks that a partly filled block still
  // lines up.
  const auto x = random_signal(64 * 20 + 17, 6);
  expect_delayed_convolution(conv, x, direct_convolution(x, h));
}

TEST(MicConvolver, BlendCellTable) {
  const std::vector<float> bp = {0.0f, 0.25f, 0.75f, 1.0f};
  struct Case {
    std::vector<float> bp;
    float value;
    std::size_t cell;
    float weight;
  };
  const Case cases[] = {
      {bp, 0.0f, 0, 0.0f},          // on the first breakpoint
      {bp, 0.25f, 0, 1.0f},         // exactly on breakpoint 1: cell 0, weight 1
      {bp, 0.5f, 1, 0.5f},          // halfway through the middle cell
      {bp, 1.0f, 2, 1.0f},          // on the last breakpoint
      {{0.2f, 0.6f}, 0.1f, 0, 0.0f},   // below the first breakpoint
      {{0.2f, 0.6f}, 0.9f, 0, 1.0f},   // beyond the last: last cell, weight clamped to 1
      {{0.5f}, 0.7f, 0, 0.0f},         // one breakpoint
      {{}, 0.7f, 0, 0.0f},             // none
      {{0.4f, 0.4f}, 0.4f, 0, 0.0f},   // g = 0 at a repeated breakpoint
      {{0.1f, 0.4f, 0.4f}, 0.5f, 1, 0.0f},  // zero-width span beyond the end gives weight 0
  };
  for (const auto& c : cases) {
    // cell indexes the span from breakpoint cell to cell + 1, and weight is the fraction through
    // that span. For example, 0.5 in [0.25, 0.75] gives (0.5 − 0.25) / 0.5 = 0.5.
    const BlendCell got = tarrow_dsp::find_blend_cell(c.bp, c.value);
    EXPECT_EQ(got.cell, c.cell) << c.value;
    EXPECT_FLOAT_EQ(got.weight, c.weight) << c.value;
  }
}

// A 2x2 grid of single-tap responses (gains 1, 2, 3, 4) makes the blended
// response a single tap whose gain is the bilinear mix, visible in bin 0.
IrSet gain_grid() {
  static const Fft128Tables tables;
  IrSet set;
  for (float g : {1.0f, 2.0f, 3.0f, 4.0f}) set.irs.push_back(partition_impulse_response(std::vector<float>{g}, tables));
  set.position_breakpoints = {0.0f, 1.0f};
  set.distance_breakpoints = {0.0f, 1.0f};
  set.grid = {0, 1, 2, 3};  // (pos 0, dist 0) (pos 1, dist 0) (pos 0, dist 1) (pos 1, dist 1)
  set.partitions = 1;
  return set;
}

TEST(MicConvolver, BlendIsBilinearOverTheFourCorners) {
  struct Case {
    float position;
    float distance;
    float gain;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // (0.25, 0) mixes gains 1 and 2 to give 1 + 0.25 × 1 = 1.25. (0, 0.75) gives 1 + 0.75 × 2 = 2.5.
  // (-3, 7) clamps to the corner (0, 1), which has gain 3.
  const Case cases[] = {
      {0.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 2.0f}, {0.0f, 1.0f, 3.0f}, {1.0f, 1.0f, 4.0f},
      {0.5f, 0.5f, 2.5f}, {0.25f, 0.0f, 1.25f}, {0.0f, 0.75f, 2.5f},
      {-3.0f, 7.0f, 3.0f},  // clamped to (0, 1)
      {nan, nan, 1.0f},     // NaN treated as 0
  };
  for (const auto& c : cases) {
    MicConvolver conv(gain_grid());
    conv.blend_irs(c.position, c.distance);
    // A single tap at time zero has a flat, real spectrum, so bin 0 and bin 64 both equal its gain
    // and the imaginary parts are zero.
    EXPECT_NEAR(conv.active_re(0)[0], c.gain, 1e-6f) << c.position << "," << c.distance;
    EXPECT_NEAR(conv.active_re(0)[64], c.gain, 1e-6f) << c.position << "," << c.distance;
    EXPECT_NEAR(conv.active_im(0)[17], 0.0f, 1e-6f);
  }
}

TEST(MicConvolver, SamePairTwiceRecomputesNothing) {
  MicConvolver conv(gain_grid());
  conv.blend_irs(0.5f, 0.5f);
  conv.blend_irs(0.5f, 0.5f);
  // blend_count counts only real recomputations, so repeating the last pair costs nothing.
  EXPECT_EQ(conv.blend_count(), 1u);
  conv.blend_irs(2.0f, 0.5f);  // clamps to 1
  conv.blend_irs(1.0f, 0.5f);  // the same clamped pair
  EXPECT_EQ(conv.blend_count(), 2u);
  // Position 1 at distance 0.5 lies halfway between gains 2 and 4.
  EXPECT_NEAR(conv.active_re(0)[0], 3.0f, 1e-6f);
}

TEST(MicConvolver, EmptySetDoesNothingAndAddsNoLatency) {
  MicConvolver conv;
  EXPECT_FALSE(conv.has_irs());
  conv.blend_irs(0.5f, 0.5f);
  EXPECT_EQ(conv.blend_count(), 0u);
  // With no responses, the sample passes straight through without the 64-sample delay.
  EXPECT_EQ(conv.process(0.7f), 0.7f);
  MicConvolver also_empty{IrSet{}};
  EXPECT_FALSE(also_empty.has_irs());
}

TEST(MicConvolver, BrokenSetsAreRefusedAtConstruction) {
  struct Case {
    const char* name;
    void (*spoil)(IrSet&);
  };
  const Case cases[] = {
      {"P = 0", [](IrSet& s) { s.partitions = 0; }},
      {"response shorter than P", [](IrSet& s) { s.partitions = 2; }},
      {"grid names a missing response", [](IrSet& s) { s.grid[3] = 4; }},
      {"grid of the wrong size", [](IrSet& s) { s.grid.pop_back(); }},
      {"no position breakpoints", [](IrSet& s) { s.position_breakpoints.clear(); }},
  };
  // Each case spoils one field of an otherwise valid 2 × 2 set. The single-tap responses have only
  // one partition, so asking for two fails. grid[3] = 4 names a fifth response when there are
  // four. Three grid entries cannot fill a 2 × 2 grid.
  for (const auto& c : cases) {
    IrSet set = gain_grid();
    c.spoil(set);
    EXPECT_THROW(MicConvolver{std::move(set)}, std::invalid_argument) << c.name;
  }
}

}  // namespace
