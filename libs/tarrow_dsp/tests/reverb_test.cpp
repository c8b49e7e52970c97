#include "tarrow_dsp/stages/reverb.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

using tarrow_dsp::Reverb;
using tarrow_dsp::ReverbVoice;

TEST(Reverb, FeedbackFromDecayIsTheSameAtEveryRate) {
  struct Case {
    float decay;
    float feedback;
  };
  // t = 43.7552 ms mean line length; g = 10^(-3 t / (0.4 + 5.6 decay)).
  const Case cases[] = {{1.0f, 0.950873f}, {0.5f, 0.909870f}, {0.0f, 0.469716f},
                        {2.0f, 0.950873f},  // clamped to 1
                        {std::numeric_limits<float>::quiet_NaN(), 0.469716f}};
  for (float fs : {44100.0f, 48000.0f, 96000.0f}) {
    Reverb reverb(fs);
    float sum = 0.0f;
    for (std::size_t i = 0; i < Reverb::kLines; ++i) sum += reverb.line_length(i);
    EXPECT_NEAR(sum * 0.125f / fs, 0.0437552f, 1e-7f) << fs;
    for (const auto& c : cases) {
      reverb.update(c.decay, 0.5f, 0.0f, 1.0f, ReverbVoice::Plain);
      EXPECT_NEAR(reverb.feedback().target, c.feedback, 2e-6f) << fs << " decay " << c.decay;
    }
  }
}

TEST(Reverb, StructureSizesAndSmoothingConstants) {
  const float fs = 48000.0f;
  Reverb reverb(fs);
  EXPECT_EQ(reverb.predelay_line().size(), 16384u);  // floor(0.25 fs) + 8 = 12008 -> 16384
  EXPECT_FLOAT_EQ(reverb.shifter().grain(), 2976.0f);
  EXPECT_EQ(reverb.shifter().line().size(), 8192u);  // 2 * 2976 + 8 = 5960 -> 8192
  EXPECT_FLOAT_EQ(reverb.line_length(0), 1109.0016f);
  EXPECT_FLOAT_EQ(reverb.line_length(7), 3461.0016f);
  EXPECT_FLOAT_EQ(reverb.feedback().coefficient, std::exp(-1.0f / (0.060f * fs)));
  EXPECT_FLOAT_EQ(reverb.mix().coefficient, std::exp(-1.0f / (0.040f * fs)));
  EXPECT_FLOAT_EQ(reverb.predelay().coefficient, std::exp(-1.0f / (0.120f * fs)));
  EXPECT_FLOAT_EQ(reverb.shimmer_level().coefficient, std::exp(-1.0f / (0.150f * fs)));
  EXPECT_EQ(reverb.predelay().current, 1.0f);
  EXPECT_EQ(reverb.mix().current, 0.0f);
  // Damping starts as pass-through and becomes a low-pass at the first update.
  EXPECT_EQ(reverb.damping(3).b0, 1.0f);
  reverb.update(0.5f, 0.0f, 0.0f, 0.0f, ReverbVoice::Plain);
  EXPECT_NEAR(reverb.damping(3).magnitude_db(1400.0, fs), -3.01, 0.02);
  reverb.update(0.5f, 1.0f, 0.0f, 0.0f, ReverbVoice::Plain);
  EXPECT_NEAR(reverb.damping(3).magnitude_db(13400.0, fs), -3.01, 0.02);
}

TEST(Reverb, PredelayMixAndVoiceTargets) {
  Reverb reverb(48000.0f);
  struct Case {
    float predelay;
    float mix;
    ReverbVoice voice;
    float predelay_samples;
    float shimmer;
  };
  const Case cases[] = {
      {0.0f, 0.3f, ReverbVoice::Plain, 1.0f, 0.0f},
      {1.0f, 1.0f, ReverbVoice::Shimmer, 5760.0f, 0.55f},
      {0.5f, 0.0f, ReverbVoice::Sub, 2880.0f, 0.55f},
      {1e-6f, 0.5f, ReverbVoice::Plain, 1.0f, 0.0f},  // below one sample reads at one
      {-1.0f, 2.0f, static_cast<ReverbVoice>(7), 1.0f, 0.0f},
  };
  for (const auto& c : cases) {
    reverb.update(0.5f, 0.5f, c.predelay, c.mix, c.voice);
    EXPECT_FLOAT_EQ(reverb.predelay().target, c.predelay_samples) << c.predelay;
    EXPECT_FLOAT_EQ(reverb.mix().target, std::fmin(std::fmax(c.mix, 0.0f), 1.0f));
    EXPECT_FLOAT_EQ(reverb.shimmer_level().target, c.shimmer);
  }
}

// Impulse in, then the switch goes off: once the mix has faded below 1e-4 the
// output is exactly the input, and the tail still in the lines comes back
// when the mix returns without any new input.
TEST(Reverb, SwitchedOffPassesDryAndKeepsItsTail) {
  Reverb reverb(48000.0f);
  reverb.update(1.0f, 0.5f, 0.0f, 1.0f, ReverbVoice::Plain);
  for (int i = 0; i < 4800; ++i) reverb.process(0.0f, 0.0f);  // let the mix rise
  reverb.process(1.0f, 1.0f);
  float energy_on = 0.0f;
  for (int i = 0; i < 4800; ++i) {
    const auto [l, r] = reverb.process(0.0f, 0.0f);
    energy_on += l * l + r * r;
  }
  EXPECT_GT(energy_on, 1e-3f);

  reverb.update(1.0f, 0.5f, 0.0f, 0.0f, ReverbVoice::Plain);
  int n = 0;
  while (reverb.mix().current >= Reverb::kSilentMix) {
    reverb.process(0.0f, 0.0f);
    ASSERT_LT(++n, 48000);
  }
  for (float x : {0.25f, -0.5f, 0.0f, 1.0f}) {
    const auto [l, r] = reverb.process(x, -x);
    EXPECT_EQ(l, x);
    EXPECT_EQ(r, -x);
  }

  reverb.update(1.0f, 0.5f, 0.0f, 1.0f, ReverbVoice::Plain);
  float energy_back = 0.0f;
  for (int i = 0; i < 2400; ++i) {
    const auto [l, r] = reverb.process(0.0f, 0.0f);
    energy_back += l * l + r * r;
  }
  EXPECT_GT(energy_back, 1e-6f);
}

TEST(Reverb, PlainVoiceLetsTheShimmerDecayToZero) {
  Reverb reverb(48000.0f);
  reverb.update(0.5f, 0.5f, 0.0f, 1.0f, ReverbVoice::Shimmer);
  for (int i = 0; i < 48000; ++i) reverb.process(0.1f, 0.1f);
  EXPECT_NEAR(reverb.shimmer_level().current, 0.55f, 1e-3f);
  reverb.update(0.5f, 0.5f, 0.0f, 1.0f, ReverbVoice::Plain);
  for (int i = 0; i < 48000 * 2; ++i) reverb.process(0.0f, 0.0f);
  EXPECT_LT(reverb.shimmer_level().current, Reverb::kSilentMix);
  EXPECT_EQ(reverb.voice(), ReverbVoice::Plain);
}

// Lines feed the outputs by parity and take the input with alternating sign:
// a mono input gives different left and right wet signals, both nonzero.
TEST(Reverb, LeftAndRightDifferThroughLineParity) {
  Reverb reverb(48000.0f);
  reverb.update(0.6f, 0.5f, 0.0f, 1.0f, ReverbVoice::Plain);
  reverb.process(1.0f, 1.0f);
  float diff = 0.0f;
  float left = 0.0f;
  float right = 0.0f;
  for (int i = 0; i < 9600; ++i) {
    const auto [l, r] = reverb.process(0.0f, 0.0f);
    diff += std::fabs(l - r);
    left += std::fabs(l);
    right += std::fabs(r);
  }
  EXPECT_GT(left, 1e-3f);
  EXPECT_GT(right, 1e-3f);
  EXPECT_GT(diff, 1e-3f);
}

// Maximum decay with the octave-up shimmer recirculating: twenty seconds of
// noise and ten of silence must stay finite and bounded, and the tail must
// die away once the input stops.
TEST(Reverb, LongShimmerRunStaysStable) {
  for (ReverbVoice voice : {ReverbVoice::Shimmer, ReverbVoice::Sub}) {
    Reverb reverb(48000.0f);
    reverb.update(1.0f, 1.0f, 0.3f, 1.0f, voice);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    float peak = 0.0f;
    for (int i = 0; i < 48000 * 20; ++i) {
      const float x = noise(rng);
      const auto [l, r] = reverb.process(x, x);
      ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << i;
      peak = std::fmax(peak, std::fmax(std::fabs(l - x), std::fabs(r - x)));
    }
    EXPECT_LT(peak, 20.0f);
    float last_second = 0.0f;
    for (int i = 0; i < 48000 * 10; ++i) {
      const auto [l, r] = reverb.process(0.0f, 0.0f);
      ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << i;
      if (i >= 48000 * 9) last_second = std::fmax(last_second, std::fabs(l) + std::fabs(r));
    }
    EXPECT_LT(last_second, 1e-3f * peak) << static_cast<int>(voice);
  }
}

TEST(Reverb, NonFiniteInputNeverReachesTheLines) {
  Reverb reverb(48000.0f);
  reverb.update(1.0f, 0.5f, 0.0f, 1.0f, ReverbVoice::Shimmer);
  for (int i = 0; i < 4800; ++i) reverb.process(0.0f, 0.0f);
  reverb.process(std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity());
  reverb.process(1.0f, 1.0f);
  for (int i = 0; i < 48000; ++i) {
    const auto [l, r] = reverb.process(0.0f, 0.0f);
    ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << i;
  }
}

}  // namespace
