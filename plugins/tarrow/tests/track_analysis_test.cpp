/*
 * Checks the track analyser and the slot it publishes records through. analysis_band_filters()
 * builds a bank of band filters for a sample rate. feed() runs stereo blocks through the bank, and
 * analysis_snapshot() turns the running state into a TrackAnalysis record with levels in dB, width
 * and per-band levels. Each snapshot advances the record's revision. Levels are floored at -200
 * dB, and non-finite samples are taken as silence.
 */
#include "tarrow_plugin/track_analysis.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <limits>
#include <span>
#include <vector>

namespace tp = tarrow_plugin;

namespace {

// Computes the phase in double and rounds to float only per sample, so long sines carry no
// accumulated float error.
std::vector<float> sine(float freq, float fs, std::size_t n, float amp = 1.0f) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = amp * static_cast<float>(std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i) / fs));
  }
  return out;
}

TEST(TrackAnalysis, FullScaleSineLevels) {
  auto a = tp::analysis_band_filters(48000.0f);
  const auto s = sine(1000.0f, 48000.0f, 48000);
  a.feed(s, s);
  const auto r = tp::analysis_snapshot(a);
  // The first snapshot carries revision 1.
  EXPECT_EQ(r.revision, 1u);
  EXPECT_NEAR(r.peak_db, 0.0f, 0.01f);
  // A unit sine has mean square 0.5, so 10*log10(0.5) is about -3.01, and its 0 dB peak sits 3.01
  // dB above that level.
  EXPECT_NEAR(r.lufs, -3.01f, 0.01f);
  EXPECT_NEAR(r.crest_db, 3.01f, 0.02f);
  // Identical left and right channels give zero width.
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
  // Identical channels give 0 and inverted channels give 1. One silent channel also gives 0. Two
  // unrelated sines land near 0.5.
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
  // NaN and both infinities are read as zero, so the block counts as silence: every level reads
  // the -200 floor and crest reads 0.
  EXPECT_EQ(r.lufs, -200.0f);
  EXPECT_EQ(r.peak_db, -200.0f);
  EXPECT_EQ(r.crest_db, 0.0f);
  EXPECT_EQ(r.width, 0.0f);
  for (float b : r.bands_db) EXPECT_EQ(b, -200.0f);
  // The filter states also stay at zero, so no non-finite value got into them.
  for (const auto& band : a.bands()) {
    EXPECT_EQ(band.low, 0.0f);
    EXPECT_EQ(band.band, 0.0f);
  }
  // Energies decay with the smoother, not at once.
  const auto s = sine(100.0f, 48000.0f, 4800);
  a.feed(s, s);
  // The result is discarded, but the call still counts: this is the second snapshot, which makes
  // the one below revision 3.
  tp::analysis_snapshot(a);
  const std::vector<float> silence(4800, 0.0f);
  a.feed(silence, silence);
  r = tp::analysis_snapshot(a);
  EXPECT_EQ(r.lufs, -200.0f);
  // The level reading goes to the floor after a silent block, while band 3 still holds smoothed
  // energy from the 100 Hz sine.
  EXPECT_GT(r.bands_db[3], -200.0f);
  EXPECT_EQ(r.revision, 3u);
}

// The bands run side by side in vector registers; every band must still end
// exactly where the plain per-band recurrence takes it.
TEST(TrackAnalysis, BandsFollowThePlainRecurrenceBitForBit) {
  // 44.1 kHz differs from the rates of the other tests. The copy of bands() is the starting state
  // for the scalar reference.
  auto a = tp::analysis_band_filters(44100.0f);
  auto expected = a.bands();
  const float smoothing = a.smoothing();
  std::vector<float> left = sine(220.0f, 44100.0f, 3000), right = sine(3100.0f, 44100.0f, 3000);
  left[1000] = std::numeric_limits<float>::quiet_NaN();
  right[2000] = 40.0f;
  for (std::size_t i = 0; i < left.size(); ++i) {
    const float l = std::isfinite(left[i]) ? left[i] : 0.0f;
    const float r = std::isfinite(right[i]) ? right[i] : 0.0f;
    // The filters run on the mid signal, with non-finite samples zeroed first. This is why the NaN
    // at 1000 is harmless and the 40.0 at 2000 is kept.
    const float m = (l + r) * 0.5f;
    for (auto& b : expected) {
      // A state-variable filter step: low is updated from the old band value, then band from the
      // new low, then energy smooths band squared.
      b.low = b.low + b.coef * b.band;
      b.band = b.band + b.coef * (m - b.low - b.damping * b.band);
      b.energy = b.energy + (b.band * b.band - b.energy) * smoothing;
    }
  }
  // In uneven slices, as the processor feeds it.
  for (std::size_t pos = 0, k = 0; pos < left.size(); ++k) {
    // Slices alternate 1, 700, 700 samples, so the vector code must carry its state across short
    // and uneven block edges.
    const std::size_t n = std::min<std::size_t>(k % 3 == 0 ? 1 : 700, left.size() - pos);
    a.feed(std::span<const float>(left).subspan(pos, n), std::span<const float>(right).subspan(pos, n));
    pos += n;
  }
  for (std::size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ(a.bands()[k].low, expected[k].low) << k;
    EXPECT_EQ(a.bands()[k].band, expected[k].band) << k;
    EXPECT_EQ(a.bands()[k].energy, expected[k].energy) << k;
  }
}

TEST(TrackAnalysis, BandCoefficientsFollowTheRate) {
  // At 48 kHz every band keeps its centre; the top band is the highest.
  const auto full = tp::analysis_band_filters(48000.0f);
  // The coefficient is 2*sin(pi*f/fs), computed in float with pi rounded to float. The comparison
  // is exact, so the same formula must be used.
  EXPECT_EQ(full.bands()[14].coef, 2.0f * std::sin(16000.0f * 3.1415927f / 48000.0f));
  EXPECT_EQ(full.bands()[0].damping, 0.2315887f);
  // At 22.05 kHz the 16 kHz band would sit at 0.475 fs and the 10 kHz band
  // keep 10 kHz, but both coefficients lie past the filter's stable range
  // (about 1.78), so they stop just under it.
  const auto low = tp::analysis_band_filters(22050.0f);
  // With damping d = 0.2315887, sqrt(d*d + 4) - d is about 1.782, and 0.98 of that is about 1.746.
  // At 22.05 kHz the 10 kHz band would need 2*sin(pi*10000/22050), about 1.979, so it is capped.
  const float stable = 0.98f * (std::sqrt(0.2315887f * 0.2315887f + 4.0f) - 0.2315887f);
  EXPECT_EQ(low.bands()[14].coef, stable);
  EXPECT_EQ(low.bands()[13].coef, stable);
  // For the 6.3 kHz band, 2*sin(pi*6300/22050) is about 1.564. That is under the cap, so it keeps
  // its exact value.
  EXPECT_EQ(low.bands()[12].coef, 2.0f * std::sin(6300.0f * 3.1415927f / 22050.0f));
}

// Loud noise for ten seconds must leave every band finite and reading a
// level, at every rate a host may use.
TEST(TrackAnalysis, EveryBandStaysFiniteAtEveryRate) {
  // One second of noise per feed, ten feeds per rate.
  for (const float fs : {22050.0f, 44100.0f, 48000.0f, 96000.0f}) {
    auto a = tp::analysis_band_filters(fs);
    std::vector<float> noise(static_cast<std::size_t>(fs));
    std::uint32_t seed = 1;
    for (float& v : noise) {
      // A linear congruential generator with a fixed seed. The top 24 bits of the state are scaled
      // into [-1, 1), so each run is repeatable.
      seed = seed * 1664525u + 1013904223u;
      v = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    }
    tp::TrackAnalysis r{};
    for (int second = 0; second < 10; ++second) {
      a.feed(noise, noise);
      r = tp::analysis_snapshot(a);
    }
    for (std::size_t k = 0; k < a.bands().size(); ++k) {
      EXPECT_TRUE(std::isfinite(a.bands()[k].band)) << fs << " Hz, band " << k;
      // Every band must read a real level, within a loose window, instead of collapsing to the
      // floor or blowing up.
      EXPECT_GT(r.bands_db[k], -60.0f) << fs << " Hz, band " << k;
      EXPECT_LT(r.bands_db[k], 20.0f) << fs << " Hz, band " << k;
    }
  }
}

// Per-field rules: NaN and anything below -200, -infinity included, become -200. A huge finite
// peak is kept as is.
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
  // A negative crest becomes 0 and width is capped at 1, while revision passes through untouched.
  EXPECT_EQ(out.crest_db, 0.0f);
  EXPECT_EQ(out.width, 1.0f);
  EXPECT_EQ(out.revision, 9u);
}

// A slot never published to reads back a default record at revision 0, with levels on the floor
// and its sequence counter at 0.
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
