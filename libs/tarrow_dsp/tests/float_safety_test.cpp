/*
 * Table tests for the float guards used on the audio path: saturating float-to-integer casts,
 * NaN-aware clamping, flushing of tiny values, and a scoped guard that makes subnormal results
 * flush to zero only while it lives.
 */
#include "tarrow_dsp/primitives/float_safety.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

TEST(FloatSafety, SaturatingCastTable) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float in;
    std::int32_t out;
  };
  // Casts truncate toward zero, send NaN to 0, and pin infinities and out-of-range values to the
  // target type's limits.
  const Case cases[] = {{0.0f, 0},   {1.9f, 1},         {-1.9f, -1},        {nan, 0},
                        {inf, INT32_MAX}, {-inf, INT32_MIN}, {3e9f, INT32_MAX}, {-3e9f, INT32_MIN}};
  for (const auto& c : cases) EXPECT_EQ(tarrow_dsp::saturating_cast<std::int32_t>(c.in), c.out) << c.in;
  EXPECT_EQ(tarrow_dsp::saturating_cast<std::uint32_t>(-5.0f), 0u);
  EXPECT_EQ(tarrow_dsp::saturating_cast<std::uint64_t>(1e30), UINT64_MAX);
  EXPECT_EQ(tarrow_dsp::saturating_cast<std::size_t>(nan), 0u);
}

TEST(FloatSafety, ClampAndFlush) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // NaN goes to the low bound. Below, 1e-19 is flushed to zero while -1e-17 is kept.
  EXPECT_EQ(tarrow_dsp::clamp_nan_low(nan, -1.0f, 1.0f), -1.0f);
  EXPECT_EQ(tarrow_dsp::clamp_nan_low(2.0f, -1.0f, 1.0f), 1.0f);
  EXPECT_EQ(tarrow_dsp::flush_tiny(1e-19f), 0.0f);
  EXPECT_EQ(tarrow_dsp::flush_tiny(-1e-17f), -1e-17f);
  EXPECT_EQ(tarrow_dsp::finite_or_zero(nan), 0.0f);
}

TEST(FloatSafety, ScopedGuardFlushesSubnormalsAndRestores) {
  // volatile makes the divisions happen at run time under the current floating-point mode. min()/2
  // is subnormal, so it reads 0 only while the guard is alive.
  volatile float tiny = std::numeric_limits<float>::min();
  {
    tarrow_dsp::ScopedFlushDenormals guard;
    volatile float half = tiny / 2.0f;
    EXPECT_EQ(half, 0.0f);
  }
  volatile float half = tiny / 2.0f;
  EXPECT_GT(half, 0.0f);
}

}  // namespace
