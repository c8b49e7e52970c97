#include "tarrow_plugin/track_analysis.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tp = tarrow_plugin;

namespace {

std::vector<float> sine(float freq, float fs, std::size_t n, float amp = 1.0f) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = amp * static_cast<float>(std::sin(2.0 * M_PI * freq * static_cast<double>(i) / fs));
  }
  return out;
}

TEST(TrackAnalysis, FullScaleSineLevels) {
  auto a = tp::analysis_band_filters(48000.0f);
  const auto s = sine(1000.0f, 48000.0f, 48000);
  a.feed(s, s);
  const auto r = tp::analysis_snapshot(a);
  EXPECT_EQ(r.revision, 1u);
  EXPECT_NEAR(r.peak_db, 0.0f, 0.01f);
  EXPECT_NEAR(r.lufs, -3.01f, 0.01f);
  EXPECT_NEAR(r.crest_db, 3.01f, 0.02f);
  EXPECT_EQ(r.width, 0.0f);
  // The 1 kHz band carries the most energy.
  const auto loudest = std::max_element(r.bands_db.begin(), r.bands_db.end()) - r.bands_db.begin();
  EXPECT_EQ(loudest, 8);
}

TEST(TrackAnalysis, WidthTable) {
  const auto s = sine(440.0f, 48000.0f, 4800);
  std::vector<float> neg(s.size()), zero(s.size(), 0.0f), other = sine(1234.5f, 48000.0f, 4800);
  for (std::size_t i = 0; i < s.size(); ++i) neg[i] = -s[i];
  struct Case {
    const std::vector<float>* l;
    const std::vector<float>* r;
    float width;
    float tol;
  };
  const Case cases[] = {{&s, &s, 0.0f, 0.0f}, {&s, &neg, 1.0f, 0.0f}, {&s, &zero, 0.0f, 0.0f},
                        {&s, &other, 0.5f, 0.02f}};
  for (const auto& c : cases) {
    auto a = tp::analysis_band_filters(48000.0f);
    a.feed(*c.l, *c.r);
    EXPECT_NEAR(tp::analysis_snapshot(a).width, c.width, c.tol);
  }
}

TEST(TrackAnalysis, SilenceAndNonFiniteInput) {
  auto a = tp::analysis_band_filters(48000.0f);
  std::vector<float> bad = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
  a.feed(bad, bad);
  auto r = tp::analysis_snapshot(a);
  EXPECT_EQ(r.lufs, -200.0f);
  EXPECT_EQ(r.peak_db, -200.0f);
  EXPECT_EQ(r.crest_db, 0.0f);
  EXPECT_EQ(r.width, 0.0f);
  for (float b : r.bands_db) EXPECT_EQ(b, -200.0f);
  for (const auto& band : a.bands()) {
    EXPECT_EQ(band.low, 0.0f);
    EXPECT_EQ(band.band, 0.0f);
  }
  // Energies decay with the smoother, not at once.
  const auto s = sine(100.0f, 48000.0f, 4800);
  a.feed(s, s);
  tp::analysis_snapshot(a);
  const std::vector<float> silence(4800, 0.0f);
  a.feed(silence, silence);
  r = tp::analysis_snapshot(a);
  EXPECT_EQ(r.lufs, -200.0f);
  EXPECT_GT(r.bands_db[3], -200.0f);
  EXPECT_EQ(r.revision, 3u);
}

TEST(TrackAnalysis, BandCoefficientsFollowTheRate) {
  const auto a = tp::analysis_band_filters(22050.0f);
  const float limited = 2.0f * std::sin(0.475f * 22050.0f * 3.1415927f / 22050.0f);
  EXPECT_FLOAT_EQ(a.bands()[14].coef, limited);
  EXPECT_FLOAT_EQ(a.bands()[13].coef, 2.0f * std::sin(10000.0f * 3.1415927f / 22050.0f));
  EXPECT_EQ(a.bands()[0].damping, 0.2315887f);
}

TEST(TrackAnalysis, SanitizeTable) {
  tp::TrackAnalysis in;
  in.bands_db.fill(std::numeric_limits<float>::quiet_NaN());
  in.bands_db[1] = -500.0f;
  in.bands_db[2] = -3.0f;
  in.lufs = -std::numeric_limits<float>::infinity();
  in.peak_db = 1e30f;
  in.crest_db = -4.0f;
  in.width = 7.0f;
  in.revision = 9;
  const auto out = tp::sanitize_analysis(in);
  EXPECT_EQ(out.bands_db[0], -200.0f);
  EXPECT_EQ(out.bands_db[1], -200.0f);
  EXPECT_EQ(out.bands_db[2], -3.0f);
  EXPECT_EQ(out.lufs, -200.0f);
  EXPECT_EQ(out.peak_db, 1e30f);
  EXPECT_EQ(out.crest_db, 0.0f);
  EXPECT_EQ(out.width, 1.0f);
  EXPECT_EQ(out.revision, 9u);
}

TEST(AnalysisSlot, StartsWithTheDefaultRecord) {
  tp::AnalysisSlot slot;
  const auto r = tp::read_analysis(slot);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->revision, 0u);
  EXPECT_EQ(r->lufs, -200.0f);
  EXPECT_EQ(r->bands_db[7], -200.0f);
  EXPECT_EQ(r->width, 0.0f);
  EXPECT_EQ(slot.sequence(), 0u);
}

}  // namespace
