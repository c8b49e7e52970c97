/*
 * Drives Analyzer with synthetic signals and checks the AnalysisFrame it produces. It checks that
 * a frame appears per 512 pushed samples whatever the push sizes, and that a ring holds the latest
 * 256 frames. It checks rms, crest and zero-crossing rate on a sine, a square and DC, and band
 * shares, centroid, rolloff and flatness on tones and noise. It also checks flux against the
 * previous frame and the order of values(). Most cases use last_frame, which runs a whole signal
 * through a fresh analyser, and the zero-crossing expectations are counts over 1024 samples.
 */
#include "tarrow_dsp/analysis/analyzer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace {

using tarrow_dsp::AnalysisFrame;
using tarrow_dsp::Analyzer;

constexpr float kFs = 48000.0f;

// Samples a tone at kFs from phase 0, so sample i is amp·sin(2π·hz·i/kFs); at 1 kHz one period is
// 48 samples.
std::vector<float> sine(double hz, std::size_t n, double amp = 0.5) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(amp * std::sin(2 * std::numbers::pi * hz * i / kFs));
  return v;
}

// The latest frame after feeding `signal` to a fresh analyser.
AnalysisFrame last_frame(const std::vector<float>& signal) {
  // The signal must reach at least 512 samples so a frame exists to read; frame_count() − 1 picks
  // the newest.
  auto a = std::make_unique<Analyzer>(kFs);
  a->push(signal);
  return *a->frame(a->frame_count() - 1);
}

TEST(Analyzer, FrameCadence) {
  auto a = std::make_unique<Analyzer>(kFs);
  // 511 samples stop one short of the first frame; the 512th completes it, and an empty push adds
  // none.
  const std::vector<float> piece(511, 0.1f);
  a->push(piece);
  EXPECT_EQ(a->frame_count(), 0u);
  EXPECT_FALSE(a->frame(0).has_value());
  a->push(std::vector<float>{0.1f});
  EXPECT_EQ(a->frame_count(), 1u);
  EXPECT_TRUE(a->frame(0).has_value());
  a->push(std::vector<float>{});
  EXPECT_EQ(a->frame_count(), 1u);

  // Pieces of any size give the same frames as one long push.
  const auto signal = sine(440.0, 512 * 9 + 100);
  auto whole = std::make_unique<Analyzer>(kFs);
  auto pieces = std::make_unique<Analyzer>(kFs);
  whole->push(signal);
  std::size_t at = 0;
  // These pieces cover 2268 samples and split frames mid-way; the remainder goes in the final
  // push.
  for (std::size_t size : {1u, 700u, 3u, 1500u, 64u}) {
    pieces->push(std::span<const float>(signal).subspan(at, size));
    at += size;
  }
  pieces->push(std::span<const float>(signal).subspan(at));
  ASSERT_EQ(whole->frame_count(), 9u);
  ASSERT_EQ(pieces->frame_count(), 9u);
  // Centroid is compared exactly, so a frame assembled across pushes must see the same samples in
  // the same order.
  for (std::uint32_t k = 0; k < 9; ++k) EXPECT_EQ(whole->frame(k)->centroid, pieces->frame(k)->centroid) << k;
}

TEST(Analyzer, FrameRingKeepsTheLast256) {
  auto a = std::make_unique<Analyzer>(kFs);
  // compute_frame() adds a frame without any samples being pushed.
  for (int i = 0; i < 300; ++i) a->compute_frame();
  ASSERT_EQ(a->frame_count(), 300u);
  struct Case {
    std::uint32_t k;
    bool present;
  };
  // After 300 frames only indices 44 to 299 are kept, 256 of them; 43 and older are gone, 300 does
  // not exist yet, and the largest index does not wrap onto a kept one.
  const Case cases[] = {{300, false}, {301, false}, {299, true}, {44, true}, {43, false}, {0, false}, {0xFFFFFFFFu, false}};
  for (const auto& c : cases) EXPECT_EQ(a->frame(c.k).has_value(), c.present) << c.k;
}

TEST(Analyzer, SilenceGivesAllZeroFrames) {
  const auto f = last_frame(std::vector<float>(4096, 0.0f));
  // Thirteen fields; crest, centroid and flatness would divide by zero on silence, yet each must
  // come out 0.
  const float values[] = {f.rms, f.peak, f.crest, f.zcr, f.centroid, f.spread, f.rolloff,
                          f.flatness, f.flux, f.low, f.lowMid, f.mid, f.high};
  for (float v : values) EXPECT_EQ(v, 0.0f);
}

TEST(Analyzer, TimeDomainMeasuresOnSineSquareAndDc) {
  std::vector<float> square(4096);
  // Runs of 24 samples flip sign, a 48-sample period, which is 1 kHz at 48 kHz.
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 24) % 2 == 0 ? 1.0f : -1.0f;  // 1 kHz
  std::vector<float> dc(4096, 0.25f);
  struct Case {
    const char* name;
    std::vector<float> signal;
    float rms, crest, crest_tol, zcr, zcr_tol;
  };
  // For a sine of amplitude 0.5, rms = 0.5/√2 ≈ 0.353553 and crest = peak/rms = √2, and two
  // crossings per 1 kHz period give 2000/48000 per sample. The square has rms 1 and crest 1, and a
  // crossing every 24 samples gives 1024/24 ≈ 42.7 in 1024 samples, hence 42 ± 1. DC never
  // crosses.
  const Case cases[] = {
      {"sine", sine(1000.0, 4096, 0.5), 0.353553f, std::sqrt(2.0f), 0.01f, 2000.0f / 48000.0f, 1.5f / 1024},
      {"square", square, 1.0f, 1.0f, 0.0f, 42.0f / 1024, 1.0f / 1024},
      {"dc", dc, 0.25f, 1.0f, 0.0f, 0.0f, 0.0f},
  };
  for (const auto& c : cases) {
    const auto f = last_frame(c.signal);
    EXPECT_NEAR(f.rms, c.rms, 2e-3f) << c.name;
    EXPECT_NEAR(f.crest, c.crest, c.crest_tol + 1e-5f) << c.name;
    EXPECT_NEAR(f.zcr, c.zcr, c.zcr_tol) << c.name;
  }
}

TEST(Analyzer, ZerosNeitherCountNorResetTheSign) {
  std::vector<float> signal(2048, 0.0f);
  // + 0 0 + 0 - 0 0 + : two changes in the final window.
  signal[1500] = 1.0f;
  signal[1503] = 1.0f;
  signal[1600] = -1.0f;
  signal[1700] = 1.0f;
  // The expected count is the two sign changes 1503→1600 and 1600→1700, taken over 1024 samples.
  EXPECT_EQ(last_frame(signal).zcr, 2.0f / 1024.0f);
}

TEST(Analyzer, SpectralShapeOfTones) {
  struct Case {
    double hz;
    // Pointer to the band field that should hold most of the tone's energy.
    float AnalysisFrame::*band;
  };
  const Case cases[] = {{80.0, &AnalysisFrame::low},
                        {300.0, &AnalysisFrame::lowMid},
                        {1000.0, &AnalysisFrame::mid},
                        {6000.0, &AnalysisFrame::high}};
  for (const auto& c : cases) {
    const auto f = last_frame(sine(c.hz, 4096));
    EXPECT_GT(f.*(c.band), 0.85f) << c.hz;
    // The four band shares split the whole spectrum, so they sum to 1.
    EXPECT_NEAR(f.low + f.lowMid + f.mid + f.high, 1.0f, 1e-5f) << c.hz;
    // At 80 Hz the expected centroid and rolloff would sit too close to the lowest bins to hold
    // these tolerances.
    if (c.hz >= 300.0) {  // low tones spread their window leakage over few bins only
      EXPECT_NEAR(f.centroid, c.hz, c.hz * 0.05) << c.hz;
      // Rolloff may miss by two spacings of kFs/1024, that is 2·46.875 = 93.75 Hz.
      EXPECT_NEAR(f.rolloff, c.hz, 2 * kFs / 1024) << c.hz;
    }
    EXPECT_LT(f.flatness, 0.1f) << c.hz;
  }
  // DC puts nearly everything in the lowest band.
  const auto dc = last_frame(std::vector<float>(4096, 0.25f));
  EXPECT_GT(dc.low, 0.99f);

  // A fixed seed makes the noise, and so the result, repeatable.
  std::mt19937 rng(3);
  std::normal_distribution<float> gauss(0.0f, 0.2f);
  std::vector<float> noise(4096);
  for (float& v : noise) v = gauss(rng);
  const auto n = last_frame(noise);
  EXPECT_GT(n.flatness, 0.5f);
  // White noise has even power up to the 24 kHz Nyquist limit, so its centroid sits near the
  // middle, 12 kHz, allowed ±2.4 kHz.
  EXPECT_NEAR(n.centroid, kFs / 4, kFs / 20);
}

TEST(Analyzer, FluxAgainstThePreviousFrame) {
  // First frame ever: no previous spectrum, flux 0.
  auto fresh = std::make_unique<Analyzer>(kFs);
  // 512 samples make exactly one frame, frame 0.
  fresh->push(sine(500.0, 512));
  EXPECT_EQ(fresh->frame(0)->flux, 0.0f);
  // Steady tone: little rises from frame to frame.
  fresh->push(sine(500.0, 4096));
  EXPECT_LT(fresh->frame(fresh->frame_count() - 1)->flux, 0.05f);

  // After a silent frame every magnitude is a rise: flux 1.
  auto a = std::make_unique<Analyzer>(kFs);
  // 1024 zeros give frames 0 and 1, both silent; the 512-sample tone then completes frame 2.
  a->push(std::vector<float>(1024, 0.0f));
  a->push(sine(500.0, 512));
  ASSERT_EQ(a->frame_count(), 3u);
  EXPECT_EQ(a->frame(1)->rms, 0.0f);
  EXPECT_FLOAT_EQ(a->frame(2)->flux, 1.0f);
}

TEST(AnalysisFrame, ValuesFollowTheNamedFieldOrder) {
  AnalysisFrame f;
  f.rms = 1.0f;
  f.zcr = 4.0f;
  f.lowMid = 11.0f;
  f.high = 13.0f;
  // values() must list the fields in kNames order; four indices spread across the thirteen are
  // probed.
  const auto v = f.values();
  EXPECT_EQ(AnalysisFrame::kNames[0], "rms");
  EXPECT_EQ(v[0], 1.0f);
  EXPECT_EQ(AnalysisFrame::kNames[3], "zcr");
  EXPECT_EQ(v[3], 4.0f);
  EXPECT_EQ(AnalysisFrame::kNames[10], "lowMid");
  EXPECT_EQ(v[10], 11.0f);
  EXPECT_EQ(AnalysisFrame::kNames[12], "high");
  EXPECT_EQ(v[12], 13.0f);
}

TEST(Analyzer, NonFiniteInputIsReadAsSilence) {
  auto a = std::make_unique<Analyzer>(kFs);
  // 1024 NaN samples complete frames 0 and 1; frame 1 is read.
  a->push(std::vector<float>(1024, std::nanf("")));
  const auto f = *a->frame(1);
  EXPECT_EQ(f.rms, 0.0f);
  EXPECT_EQ(f.centroid, 0.0f);
}

}  // namespace
