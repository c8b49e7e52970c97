/*
 * Checks the equalizer stage, which has a high-pass and a low-pass edge filter set by 0–1 amounts,
 * nine peak bands with one gain each, and an on switch, all set through update. Each case compares
 * the designed sections with Biquad::designed called with the expected frequency, or measures
 * their magnitude at chosen frequencies.
 */
#include "tarrow_dsp/stages/equalizer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace {

using tarrow_dsp::Biquad;
using tarrow_dsp::BiquadKind;
using tarrow_dsp::Equalizer;

constexpr float kFs = 48000.0f;

// Exact equality rather than a tolerance, so the equalizer must arrive at the same float
// coefficients as a direct Biquad::designed call with identical arguments.
void expect_same_coefficients(const Biquad& got, const Biquad& want, const char* what) {
  EXPECT_EQ(got.b0, want.b0) << what;
  EXPECT_EQ(got.b1, want.b1) << what;
  EXPECT_EQ(got.b2, want.b2) << what;
  EXPECT_EQ(got.a1, want.a1) << what;
  EXPECT_EQ(got.a2, want.a2) << what;
}


TEST(Equalizer, EdgeFiltersFollowTheirAmounts) {
  struct Case {
    float hpf, lpf;
    bool on;
    float hp_hz, lp_hz;
  };
  // Full amounts give 500 Hz and 4 kHz, 0.5 gives 20 + 0.5 × 480 = 260 Hz, and 0.25 gives 20000 −
  // 0.25 × 16000 = 16 kHz. Zero, 0.001, NaN and the off switch all leave the filters at 20 Hz and
  // 20 kHz.
  const Case cases[] = {
      {0.001f, 0.001f, true, 20.0f, 20000.0f},   {0.0f, 0.0f, true, 20.0f, 20000.0f},
      {1.0f, 1.0f, true, 500.0f, 4000.0f},       {0.5f, 0.25f, true, 260.0f, 16000.0f},
      {1.0f, 1.0f, false, 20.0f, 20000.0f},      {std::nanf(""), std::nanf(""), true, 20.0f, 20000.0f},
  };
  for (const auto& c : cases) {
    Equalizer eq(kFs);
    eq.update({}, c.hpf, c.lpf, c.on);
    expect_same_coefficients(eq.high_pass(), Biquad::designed(BiquadKind::HighPass, kFs, c.hp_hz, 0.707f, 0.0f), "high-pass");
    expect_same_coefficients(eq.low_pass(), Biquad::designed(BiquadKind::LowPass, kFs, c.lp_hz, 0.707f, 0.0f), "low-pass");
  }
}

TEST(Equalizer, BandsBoostAtTheirCentresOnlyWhenOn) {
  std::array<float, 9> gains{};
  // Gains run from −4 to +4 dB across the bands, and band 4 is then overridden to +12 dB.
  for (std::size_t k = 0; k < gains.size(); ++k) gains[k] = static_cast<float>(k) - 4.0f;
  gains[4] = 12.0f;
  Equalizer eq(kFs);
  eq.update(gains, 0.0f, 0.0f, true);
  for (std::size_t k = 0; k < 9; ++k) {
    EXPECT_NEAR(eq.bands()[k].magnitude_db(Equalizer::kCentres[k], kFs), gains[k], 0.01) << k;
  }
  // Off leaves every band with b0 = 1 and the whole chain flat at 1 kHz.
  eq.update(gains, 0.0f, 0.0f, false);
  for (const auto& band : eq.bands()) EXPECT_EQ(band.b0, 1.0f);
  EXPECT_NEAR(eq.magnitude_db(1000.0), 0.0, 0.01);
}

TEST(Equalizer, TopBandAtLowRatesStaysBelowNyquist) {
  Equalizer eq(32000.0f);
  std::array<float, 9> gains{};
  gains[8] = 6.0f;
  eq.update(gains, 0.0f, 0.0f, true);
  // At a 32 kHz rate the top band is designed at 15680 Hz with Q 1.4, below the 16 kHz Nyquist
  // limit.
  expect_same_coefficients(eq.bands()[8], Biquad::designed(BiquadKind::Peak, 32000.0f, 15680.0f, 1.4f, 6.0f), "16 kHz band");
}

TEST(Equalizer, RedesignKeepsFilterState) {
  Equalizer eq(kFs);
  eq.update({}, 0.5f, 0.5f, true);
  // Ten samples of 1.0 leave non-zero history in the low-pass, and the redesign must change only
  // coefficients, not z1.
  for (int i = 0; i < 10; ++i) eq.process(1.0f);
  const float z1 = eq.low_pass().z1;
  eq.update({}, 0.2f, 0.9f, true);
  EXPECT_EQ(eq.low_pass().z1, z1);
}

}  // namespace
