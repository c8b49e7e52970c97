/*
 * Checks the microphone stage and the voicing bank. MicBlock::update takes a model row plus
 * position, distance, level, phase, pan and on, and redesigns a presence peak and two shelves from
 * them. process runs those three biquads on its first input. When the block was built with an
 * IrSet, process instead sends its second input through the convolver. place turns a mono sample
 * into a panned left/right pair. VoicingBank runs seven biquad sections in series.
 */
#include "tarrow_dsp/stages/mic_block.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tarrow_dsp/stages/voicing_bank.hpp"

namespace {

using tarrow_dsp::MIC_MODELS;
using tarrow_dsp::MicBlock;

constexpr float kFs = 48000.0f;

TEST(MicModels, RowPickedFromControlValue) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float value;
    std::size_t count, row;
  };
  // Values round to the nearest row with halves going up (2.5 → 3, 2.49 → 2) and are clamped to
  // the table. NaN, an empty table and a one-row table all give row 0.
  const Case cases[] = {{7.4f, 6, 5}, {-3.0f, 6, 0}, {2.5f, 6, 3}, {2.49f, 6, 2}, {-0.5f, 6, 0},
                        {nan, 6, 0},  {1e30f, 6, 5}, {4.0f, 0, 0}, {0.6f, 1, 0}};
  for (const auto& c : cases) EXPECT_EQ(tarrow_dsp::mic_model_index(c.value, c.count), c.row) << c.value;
}

TEST(MicBlock, PositionAndDistanceBendTheTone) {
  struct Case {
    const char* name;
    float position, distance;
    double peak_hz, peak_db, low_db, high_db;
  };
  // Dynamic 57: peak 5500 Hz Q 1.2 +6 dB, low shelf 100 Hz +8, high shelf 10 kHz -3.
  const Case cases[] = {
      {"on axis, close", 0.0f, 0.0f, 5500.0, 6.0, 8.0, -3.0},
      {"off axis, close", 1.0f, 0.0f, 3575.0, 1.8, 8.0, -3.0},
      {"off axis, far", 1.0f, 1.0f, 3575.0, -0.7, -2.0, -7.0},
      {"clamped beyond the ranges", 7.0f, -3.0f, 3575.0, 1.8, 8.0, -3.0},
  };
  // Taken together, the cases show that fully off axis moves the presence centre to 3575 Hz at 1.8
  // dB. Full distance then takes a further 2.5 dB off the peak, 10 dB off the low shelf and 4 dB
  // off the high shelf. Values of 7 and -3 clamp to 1 and 0.
  for (const auto& c : cases) {
    MicBlock mic(kFs, 0.0f);
    mic.update(MIC_MODELS[0], c.position, c.distance, 0.0f, false, 0.0f, true);
    EXPECT_NEAR(mic.presence().magnitude_db(c.peak_hz, kFs), c.peak_db, 0.01) << c.name;
    // Just above the centre, the magnitude stays within 10% of the peak gain, which shows a peak
    // sits there.
    EXPECT_NEAR(mic.presence().magnitude_db(c.peak_hz * 1.05, kFs), c.peak_db, std::fabs(c.peak_db) * 0.1 + 0.01)
        << c.name;
    // The low shelf is read at 1 Hz and the high shelf at Nyquist, where each sits at its full
    // shelf gain.
    EXPECT_NEAR(mic.low_shelf().magnitude_db(1.0, kFs), c.low_db, 0.01) << c.name;
    EXPECT_NEAR(mic.high_shelf().magnitude_db(kFs / 2.0, kFs), c.high_db, 0.01) << c.name;
  }
}

TEST(MicBlock, LevelTargetFollowsSwitchesAndPhase) {
  struct Case {
    float level_db;
    bool phase, on;
    float target;
  };
  // The target is 10^(dB/20), negated when phase is set and 0 when off. For example, -6 dB with
  // phase set gives -0.501187.
  const Case cases[] = {{0.0f, false, true, 1.0f},  {0.0f, true, true, -1.0f}, {6.0f, false, false, 0.0f},
                        {-6.0f, true, true, -0.501187f}, {20.0f, false, true, 10.0f}};
  for (const auto& c : cases) {
    MicBlock mic(kFs, 0.0f);
    mic.update(MIC_MODELS[2], 0.5f, 0.5f, c.level_db, c.phase, 0.0f, c.on);
    EXPECT_NEAR(mic.level().target, c.target, 1e-5f) << c.level_db << c.phase << c.on;
  }
}

TEST(MicBlock, ConstantPowerPan) {
  struct Case {
    float pan;
    float left, right;
  };
  // Constant-power panning: the centre gives 1/√2 to each side, so left² + right² stays 1. A pan
  // of -4 clamps to hard left.
  const Case cases[] = {{-1.0f, 1.0f, 0.0f}, {0.0f, 0.7071068f, 0.7071068f}, {1.0f, 0.0f, 1.0f}, {-4.0f, 1.0f, 0.0f}};
  for (const auto& c : cases) {
    MicBlock mic(kFs, 0.0f);
    mic.update(MIC_MODELS[0], 0.0f, 0.0f, 0.0f, true, c.pan, true);
    const auto out = mic.place(0.5f);
    EXPECT_NEAR(out.left, -0.5f * c.left, 1e-6f) << c.pan;  // phase inverted
    EXPECT_NEAR(out.right, -0.5f * c.right, 1e-6f) << c.pan;
  }
}

TEST(MicBlock, LevelAndPanGlide) {
  MicBlock mic(kFs, 0.5f);
  mic.update(MIC_MODELS[0], 0.0f, 0.0f, 0.0f, false, 1.0f, true);
  // After one placed sample, both current values still read 0.5 rather than their targets, so
  // level and pan glide toward their targets instead of jumping.
  mic.place(1.0f);
  EXPECT_EQ(mic.level().current, 0.5f);
  EXPECT_EQ(mic.pan().current, 0.5f);
}

TEST(MicBlock, WithoutResponsesRunsTheToneSectionsWithoutLatency) {
  MicBlock mic(kFs, 0.0f);
  mic.update(MIC_MODELS[3], 0.3f, 0.2f, 0.0f, false, 0.0f, true);
  // The copies are taken before processing and so start from the same state, which is why an exact
  // comparison holds. The second argument, 123, plays no part on this path.
  tarrow_dsp::Biquad p = mic.presence(), l = mic.low_shelf(), h = mic.high_shelf();
  for (int i = 0; i < 64; ++i) {
    const float x = i == 0 ? 1.0f : 0.0f;
    EXPECT_EQ(mic.process(x, 123.0f), h.process(l.process(p.process(x)))) << i;
  }
}

TEST(MicBlock, ResponsesReplaceTheToneSections) {
  tarrow_dsp::Fft128Tables tables;
  tarrow_dsp::IrSet set;
  const float taps[] = {0.5f, 0.25f};
  set.irs.push_back(tarrow_dsp::partition_impulse_response(taps, tables));
  set.position_breakpoints = {0.0f};
  set.distance_breakpoints = {0.0f};
  set.grid = {0};
  set.partitions = 1;
  MicBlock mic(kFs, 0.0f, std::move(set));
  mic.update(MIC_MODELS[0], 0.0f, 0.0f, 0.0f, false, 0.0f, true);
  std::vector<float> out;
  // With responses present, the amplifier output goes through the convolver and the voiced input
  // is ignored. The two taps appear 64 samples late.
  for (int i = 0; i < 200; ++i) out.push_back(mic.process(/*voiced=*/1.0f, /*amp_out=*/i == 0 ? 1.0f : 0.0f));
  for (int i = 0; i < 200; ++i) {
    const float want = i == 64 ? 0.5f : i == 65 ? 0.25f : 0.0f;
    EXPECT_NEAR(out[i], want, 1e-5f) << i;
  }
}

TEST(VoicingBank, SectionsAndBandLimits) {
  tarrow_dsp::VoicingBank bank(kFs);
  const auto& s = bank.sections();
  using VB = tarrow_dsp::VoicingBank;
  // Each section's gain is checked at its corner or centre frequency.
  EXPECT_NEAR(s[VB::kHighPass1].magnitude_db(82.0, kFs), 20 * std::log10(0.72), 0.01);
  EXPECT_NEAR(s[VB::kLowPass2].magnitude_db(5200.0, kFs), 20 * std::log10(0.72), 0.01);
  EXPECT_NEAR(s[VB::kPeak105].magnitude_db(105.0, kFs), 4.5, 0.01);
  EXPECT_NEAR(s[VB::kPeak430].magnitude_db(430.0, kFs), -4.0, 0.01);
  EXPECT_NEAR(s[VB::kPeak2100].magnitude_db(2100.0, kFs), 3.5, 0.01);

  // Every section must be in the path: a sine comes out at the product of
  // the seven responses.
  auto total_db = [&](double f) {
    double db = 0.0;
    for (const auto& b : s) db += b.magnitude_db(f, kFs);
    return db;
  };
  for (double f : {60.0, 430.0, 2100.0, 7000.0}) {
    tarrow_dsp::VoicingBank run(kFs);
    float peak = 0.0f;
    // Half a second of sine is generated, and only the second half is measured, after the filters
    // have settled.
    for (int n = 0; n < 24000; ++n) {
      const float y = run.process(static_cast<float>(std::sin(2 * 3.141592653589793 * f * n / kFs)));
      if (n > 12000) peak = std::max(peak, std::fabs(y));
    }
    // Decibels add where linear gains multiply, so this check confirms that all seven sections run
    // in series.
    EXPECT_NEAR(20 * std::log10(peak), total_db(f), 0.05) << f;
  }
  // Band limits: a strong cut below 30 Hz and above 15 kHz.
  EXPECT_LT(total_db(30.0), -20.0);
  EXPECT_LT(total_db(15000.0), -25.0);
}

}  // namespace
