/*
 * Checks BandFilterBank against a hand-written copy of its per-sample recurrence at three rates,
 * with input fed in alternating 3- and 997-sample slices. It also checks that prepare() returns a
 * used bank to the state of one freshly built for the new rate. The reference runs on a copy of
 * bands(), so it starts from the same coefficients and zero state.
 */
#include "tarrow_dsp/analysis/band_filter_bank.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace {

using tarrow_dsp::BandFilterBank;

// Linear congruential generator with a fixed seed; the top 24 bits of each state, divided by 2^23
// and lowered by 1, give values in [−1, 1).
std::vector<float> noise(std::size_t n) {
  std::vector<float> out(n);
  std::uint32_t seed = 7;
  for (float& v : out) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
  }
  return out;
}

// However the signal is sliced and whichever instruction set runs the bands,
// each band ends exactly where its plain recurrence takes it.
TEST(BandFilterBank, BandsFollowThePlainRecurrenceBitForBitInAnySlices) {
  for (const float fs : {22050.0f, 44100.0f, 96000.0f}) {
    BandFilterBank bank(fs);
    // Copied before any processing; the reference updates this copy while the bank itself stays
    // untouched.
    auto expected = bank.bands();
    const std::vector<float> x = noise(5000);
    for (const float m : x) {
      for (auto& b : expected) {
        // Low is updated from the old band value, then band from the new low, then energy as a
        // one-pole average of band² weighted by smoothing(); bit equality holds only in this
        // order.
        b.low = b.low + b.coef * b.band;
        b.band = b.band + b.coef * (m - b.low - b.damping * b.band);
        b.energy = b.energy + (b.band * b.band - b.energy) * bank.smoothing();
      }
    }
    for (std::size_t pos = 0, k = 0; pos < x.size(); ++k) {
      // Slices alternate 3 and 997 samples, the last one cut to what remains, so processing stops
      // and resumes mid-stream many times.
      const std::size_t n = std::min<std::size_t>(k % 2 == 0 ? 3 : 997, x.size() - pos);
      bank.process(std::span<const float>(x).subspan(pos, n));
      pos += n;
    }
    for (std::size_t k = 0; k < BandFilterBank::kBands; ++k) {
      EXPECT_EQ(bank.bands()[k].low, expected[k].low) << fs << " Hz, band " << k;
      EXPECT_EQ(bank.bands()[k].band, expected[k].band) << fs << " Hz, band " << k;
      EXPECT_EQ(bank.bands()[k].energy, expected[k].energy) << fs << " Hz, band " << k;
      EXPECT_TRUE(std::isfinite(bank.bands()[k].energy)) << fs << " Hz, band " << k;
    }
  }
}

// prepare() starts a bank afresh for the new rate.
TEST(BandFilterBank, PrepareClearsTheState) {
  BandFilterBank bank(48000.0f);
  const std::vector<float> x = noise(1000);
  bank.process(x);
  // The rate changes after 1000 samples have left nonzero state, which must be cleared.
  bank.prepare(44100.0f);
  const BandFilterBank fresh(44100.0f);
  for (std::size_t k = 0; k < BandFilterBank::kBands; ++k) {
    EXPECT_EQ(bank.bands()[k].low, 0.0f);
    EXPECT_EQ(bank.bands()[k].band, 0.0f);
    EXPECT_EQ(bank.bands()[k].energy, 0.0f);
    EXPECT_EQ(bank.bands()[k].coef, fresh.bands()[k].coef);
  }
  EXPECT_EQ(bank.smoothing(), fresh.smoothing());
}

}  // namespace
