#include "service_proto/level_stats.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace sp = service_proto;

namespace {

TEST(LevelStats, EmptyInputAndSilence) {
  const sp::LevelStats none{0.0f, -200.0f, -200.0f, -200.0f, 0.0f, 0.0f};
  EXPECT_EQ(sp::level_stats({}, 48000.0f), none);
  const std::vector<float> one(10, 0.5f);
  EXPECT_EQ(sp::level_stats(one, 0.0f), none);
  EXPECT_EQ(sp::level_stats(one, -5.0f), none);

  const std::vector<float> silence(48000, 0.0f);
  const auto s = sp::level_stats(silence, 48000.0f);
  EXPECT_EQ(s, (sp::LevelStats{1.0f, -200.0f, -200.0f, -200.0f, 0.0f, 0.0f}));
}

TEST(LevelStats, KnownSignals) {
  // 1 s at 48 kHz: 20 windows of 2400 samples, so two windows each for the
  // floor and the top. Quiet (0.01) first half, loud (0.5) second half.
  std::vector<float> steps(48000);
  for (std::size_t i = 0; i < steps.size(); ++i) steps[i] = i < 24000 ? 0.01f : -0.5f;
  const auto s = sp::level_stats(steps, 48000.0f);
  EXPECT_EQ(s.duration_s, 1.0f);
  EXPECT_NEAR(s.peak_db, -6.0206f, 1e-3);
  EXPECT_NEAR(s.floor_db, -40.0f, 1e-3);
  EXPECT_NEAR(s.dynamic_range_db, 33.9794f, 1e-3);
  EXPECT_NEAR(s.rms_db, 20.0 * std::log10(std::sqrt((0.0001 + 0.25) / 2.0)), 1e-3);
  EXPECT_EQ(s.clip_ratio, 0.0f);
}

TEST(LevelStats, ClippingThresholdAndWindowCounts) {
  // Exactly 0.985 clips, 0.98499 does not; 3 samples of 1 s at 3 Hz.
  const std::vector<float> edge = {0.985f, 0.98499f, -0.985f};
  const auto s = sp::level_stats(edge, 3.0f);
  EXPECT_NEAR(s.clip_ratio, 2.0f / 3.0f, 1e-7);
  // 19 windows: floor and top from one window each; the quietest is 0.
  std::vector<float> ramp(19 * 2400, 0.0f);
  for (std::size_t w = 1; w < 19; ++w) std::fill_n(ramp.begin() + static_cast<long>(w * 2400), 2400, 0.05f * w);
  const auto r = sp::level_stats(ramp, 48000.0f);
  EXPECT_EQ(r.floor_db, -200.0f);
  EXPECT_EQ(r.dynamic_range_db, 0.0f);  // no floor, no range
  EXPECT_NEAR(r.peak_db, 20.0f * std::log10(0.9f), 1e-4);
}

TEST(LevelStats, NonFiniteSamplesCountAsZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> mixed(4800, 0.25f);
  mixed[10] = nan;
  mixed[20] = inf;
  mixed[30] = -inf;
  std::vector<float> clean = mixed;
  clean[10] = clean[20] = clean[30] = 0.0f;
  const auto a = sp::level_stats(mixed, 48000.0f);
  EXPECT_EQ(a, sp::level_stats(clean, 48000.0f));
  for (float v : {a.duration_s, a.peak_db, a.rms_db, a.floor_db, a.dynamic_range_db, a.clip_ratio}) {
    EXPECT_TRUE(std::isfinite(v));
  }
}

}  // namespace
