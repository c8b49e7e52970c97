#include "tarrow_dsp/stages/delay_voice.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using tarrow_dsp::DelayVoice;

// A voice at 1 kHz with everything settled (coefficients 0) and a ramp in
// its line, so reads can be compared with the samples they should return.
DelayVoice settled_voice(float seconds) {
  DelayVoice v(64, 1000.0f);
  v.time = {seconds, 0.0f};
  v.wet = {0.5f, 0.0f};
  v.feedback = {0.4f, 0.0f};
  for (int i = 1; i <= 64; ++i) v.line.push(static_cast<float>(i));
  return v;
}

TEST(DelayVoice, WholeDelaysReadEarlierWrites) {
  struct Case {
    float seconds;
    std::size_t expect_delay;
  };
  // Line of 64: usable delays are 1 .. 61.
  const Case cases[] = {{0.010f, 10}, {0.001f, 1}, {0.0f, 1}, {-1.0f, 1}, {0.5f, 61}, {std::nanf(""), 1}};
  for (const auto& c : cases) {
    DelayVoice v = settled_voice(c.seconds);
    const auto out = v.read();
    EXPECT_NEAR(out.wet, 0.5f * v.line.at(c.expect_delay), 1e-4f) << c.seconds;
    EXPECT_NEAR(out.feedback, v.line.at(c.expect_delay), 1e-4f) << c.seconds;  // pass-through tone
    EXPECT_EQ(v.feedback_copy, 0.4f);
  }
}

TEST(DelayVoice, ReadDoesNotWriteAndStepsSmoothing) {
  DelayVoice v = settled_voice(0.01f);
  v.wet = {0.0f, 1.0f, 0.5f};
  v.feedback = {0.0f, 1.0f, 0.5f};
  const std::size_t w = v.line.write_index();
  const float newest = v.line.at(0);
  const auto out = v.read();
  EXPECT_EQ(v.line.write_index(), w);
  EXPECT_EQ(v.line.at(0), newest);
  EXPECT_NEAR(out.wet, 0.5f * v.line.at(10), 1e-4f);  // wet gain stepped to 0.5 first
  EXPECT_EQ(v.feedback_copy, 0.5f);
}

TEST(DelayVoice, DriveShapesOnlyTheFeedback) {
  DelayVoice v = settled_voice(0.003f);
  v.drive = 1.0f;
  const auto out = v.read();
  const float y = v.line.at(3);
  EXPECT_NEAR(out.wet, 0.5f * y, 1e-4f);
  EXPECT_NEAR(out.feedback, std::tanh(y * 13.0f) / 1.3f, 1e-5f);
}

// The tape drive is tanh(g x) / h with k = drive / 2, h = 0.6 k + 1 and
// g = 24 k + 1, except that g is held to h / feedback: the curve's slope at
// zero times the feedback, the echo loop's small-signal gain, never exceeds
// 1 (the chain's 0.9 scale then keeps every tail dying away). Quiet repeats
// see the reduced drive, loud ones the same ceiling 1 / h as ever.
TEST(DelayVoice, TapeDriveKeepsTheLoopGainAtMostOne) {
  struct Case {
    float drive, feedback, x, g, h;
  };
  const Case cases[] = {
      // Stable settings keep the full curve: 0.1 * 4.6 / 1.09 < 1.
      {0.3f, 0.1f, 0.01f, 4.6f, 1.09f},
      // Default Tape Sat and Feedback: 0.35 * 4.6 / 1.09 = 1.48 -> g = 1.09 / 0.35.
      {0.3f, 0.35f, 0.01f, 1.09f / 0.35f, 1.09f},
      {0.3f, 0.35f, 2.0f, 1.09f / 0.35f, 1.09f},
      // Everything at full: unit slope, ceiling 1 / 1.3.
      {1.0f, 1.0f, 0.001f, 1.3f, 1.3f},
      {1.0f, 1.0f, 5.0f, 1.3f, 1.3f},
      // No feedback: nothing recirculates, the full curve stays.
      {1.0f, 0.0f, 0.02f, 13.0f, 1.3f},
  };
  for (const Case& c : cases) {
    const DelayVoice::TapeDrive drive(c.drive);
    EXPECT_NEAR(drive.f(c.x, c.feedback), std::tanh(c.g * c.x) / c.h, 2e-6f)
        << c.drive << " " << c.feedback << " " << c.x;
  }
  for (float d = 0.0f; d <= 1.0f; d += 0.05f) {
    for (float fb = 0.0f; fb <= 1.0f; fb += 0.05f) {
      const DelayVoice::TapeDrive drive(d);
      const float slope = drive.f(1e-5f, fb) / 1e-5f;
      EXPECT_LE(fb * slope, 1.0f + 1e-5f) << d << " " << fb;
      EXPECT_NEAR(drive.f(50.0f, fb), 1.0f / (0.3f * d + 1.0f), 1e-6f) << d << " " << fb;  // same ceiling
    }
  }
}

// Through read(): the voice's current feedback sets the hold.
TEST(DelayVoice, DriveInReadFollowsTheCurrentFeedback) {
  DelayVoice v(64, 1000.0f);
  v.time = {0.002f, 0.0f};
  v.wet = {1.0f, 0.0f};
  v.feedback = {0.0f, 0.8f, 0.5f};  // steps to 0.4 on this read
  v.drive = 1.0f;
  v.line.push(0.01f);
  v.line.push(0.0f);
  v.line.push(0.0f);
  EXPECT_NEAR(v.read().feedback, std::tanh(0.01f * 1.3f / 0.4f) / 1.3f, 1e-7f);
}

TEST(DelayVoice, ToneFilterShapesTheFeedbackAndNotTheWet) {
  DelayVoice v = settled_voice(0.004f);
  v.tone.design(tarrow_dsp::BiquadKind::LowPass, 1000.0f, 50.0f, 0.707f, 0.0f);
  tarrow_dsp::Biquad expected_tone = v.tone;
  const auto first = v.read();
  const auto second = v.read();
  const float y = v.line.at(4);
  EXPECT_NEAR(first.wet, 0.5f * y, 1e-4f);
  EXPECT_NEAR(first.feedback, expected_tone.process(y), 1e-6f);
  EXPECT_NEAR(second.feedback, expected_tone.process(y), 1e-6f);  // the filter keeps its state
}

TEST(DelayVoice, TinyFeedbackIsFlushedButWetIsNot) {
  DelayVoice v(64, 1000.0f);
  v.time = {0.002f, 0.0f};
  v.wet = {1.0f, 0.0f};
  v.line.push(1e-19f);
  v.line.push(0.0f);
  v.line.push(0.0f);
  const auto out = v.read();
  EXPECT_EQ(out.feedback, 0.0f);
  EXPECT_NEAR(out.wet, 1e-19f, 1e-24f);
}

TEST(DelayVoice, NaNInTheLineNeverReachesTheFeedbackWrite) {
  DelayVoice v(64, 1000.0f);
  v.time = {0.002f, 0.0f};
  v.wet = {1.0f, 0.0f};
  v.drive = 0.5f;
  v.line.push(std::nanf(""));
  v.line.push(0.0f);
  v.line.push(0.0f);
  EXPECT_EQ(v.read().feedback, 0.0f);
}

TEST(DelayVoice, ModulationSwingsTheDelay) {
  DelayVoice v(4096, 1000.0f);
  v.time = {1.0f, 0.0f};
  v.wet = {1.0f, 0.0f};
  v.depth = 1.0f;
  v.lfo_phase = 0.25f - 0.01f;  // the next step lands on the sine's peak
  v.lfo_increment = 0.01f;
  for (int i = 0; i < 4096; ++i) v.line.push(static_cast<float>(i));
  // 1000 samples plus 2.2 ms of modulation at 1 kHz.
  EXPECT_NEAR(v.read().wet, v.line.at(0) - 1002.2f, 1e-2f);
  EXPECT_NEAR(v.lfo_phase, 0.25f, 1e-6f);
}

TEST(DelayVoice, LfoPhaseWrapsIntoUnitRange) {
  DelayVoice v(64, 1000.0f);
  v.lfo_phase = 0.95f;
  v.lfo_increment = 0.1f;
  v.read();
  EXPECT_NEAR(v.lfo_phase, 0.05f, 1e-6f);
  v.lfo_increment = 7.3f;  // a nonsense increment still folds back
  v.read();
  EXPECT_GE(v.lfo_phase, 0.0f);
  EXPECT_LT(v.lfo_phase, 1.0f);
}

std::uint32_t bits(float x) {
  std::uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

// Both voices and everything they carry from one sample to the next.
void expect_same_voice(const DelayVoice& got, const DelayVoice& want, const char* name) {
  for (std::size_t d = 0; d < want.line.size(); ++d) {
    ASSERT_EQ(bits(got.line.at(d)), bits(want.line.at(d))) << name << " line slot " << d;
  }
  EXPECT_EQ(got.line.write_index(), want.line.write_index()) << name;
  const float got_state[] = {got.lfo_phase, got.tone.z1, got.tone.z2, got.time.current,
                             got.feedback.current, got.wet.current, got.feedback_copy};
  const float want_state[] = {want.lfo_phase, want.tone.z1, want.tone.z2, want.time.current,
                              want.feedback.current, want.wet.current, want.feedback_copy};
  for (std::size_t k = 0; k < std::size(want_state); ++k) {
    EXPECT_EQ(bits(got_state[k]), bits(want_state[k])) << name << " state " << k;
  }
}

TEST(DelayVoice, PairMatchesTheVoicesOneAtATime) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    bool pingpong;
    float drive_left, drive_right;
    float seconds_left, seconds_right;  // time targets; beyond a line clamps
    float depth;
    float poison;  // written into the input at one sample
  };
  const Case cases[] = {
      {"plain", false, 0.0f, 0.0f, 0.011f, 0.017f, 0.3f, 0.5f},
      {"ping-pong with drive", true, 0.6f, 0.6f, 0.013f, 0.013f, 0.8f, 0.5f},
      {"drive on one side", false, 0.0f, 1.0f, 0.020f, 0.007f, 1.0f, 0.5f},
      {"times past the lines", true, 0.2f, 0.0f, 1.0f, 0.5f, 0.5f, 0.5f},
      {"NaN time", false, 0.3f, 0.3f, nan, 0.012f, 0.2f, 0.5f},
      {"NaN and huge input", true, 0.5f, 0.0f, 0.006f, 0.009f, 0.4f, nan},
      {"infinite input", false, 0.0f, 0.9f, 0.006f, 0.009f, 0.4f, std::numeric_limits<float>::infinity()},
      {"tiny input", true, 0.0f, 0.0f, 0.006f, 0.009f, 0.4f, 1e-30f},
  };
  constexpr float kFs = 48000.0f;
  for (const Case& c : cases) {
    auto make = [&](std::size_t length, float seconds, float drive, float phase) {
      DelayVoice v(length, kFs);
      v.time = {0.002f, seconds, 0.999f};
      v.feedback = {0.0f, 0.9f, 0.995f};
      v.wet = {0.2f, 0.7f, 0.99f};
      v.drive = drive;
      v.depth = c.depth;
      v.lfo_phase = phase;
      v.lfo_increment = 3.1f / kFs;
      v.tone.design(tarrow_dsp::BiquadKind::LowPass, kFs, 2500.0f, 0.707f, 0.0f);
      return v;
    };
    DelayVoice want_l = make(2048, c.seconds_left, c.drive_left, 0.1f);
    DelayVoice want_r = make(1024, c.seconds_right, c.drive_right, 0.7f);
    DelayVoice got_l = want_l, got_r = want_r;

    std::vector<float> in_l(4000), in_r(4000);
    std::uint32_t seed = 3;
    for (std::size_t i = 0; i < in_l.size(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      const float x = static_cast<float>(seed >> 8) * (2.0f / 16777216.0f) - 1.0f;
      const float envelope = i < 1500 ? 1.0f : 1e-25f;  // decays into flushing range
      in_l[i] = x * envelope;
      in_r[i] = -0.5f * x * envelope;
    }
    in_l[700] = c.poison;
    in_r[1300] = c.poison * 1e30f;
    std::vector<float> want_out_l = in_l, want_out_r = in_r, got_out_l = in_l, got_out_r = in_r;

    std::size_t pos = 0;
    for (const std::size_t block : {1u, 512u, 3u, 600u, 257u, 2627u}) {
      const std::size_t n = std::min(block, in_l.size() - pos);
      for (std::size_t i = pos; i < pos + n; ++i) {
        const DelayVoice::Output echo_l = want_l.read();
        const DelayVoice::Output echo_r = want_r.read();
        const float back_l = c.pingpong ? echo_r.feedback : echo_l.feedback;
        const float back_r = c.pingpong ? echo_l.feedback : echo_r.feedback;
        want_l.line.push(tarrow_dsp::flush_tiny(want_out_l[i] + back_l * want_l.feedback_copy * 0.9f));
        want_r.line.push(tarrow_dsp::flush_tiny(want_out_r[i] + back_r * want_r.feedback_copy * 0.9f));
        want_out_l[i] += echo_l.wet;
        want_out_r[i] += echo_r.wet;
      }
      DelayVoice::run_pair(got_l, got_r, c.pingpong, 0.9f, got_out_l.data() + pos, got_out_r.data() + pos, n);
      pos += n;
    }
    ASSERT_EQ(pos, in_l.size());
    for (std::size_t i = 0; i < in_l.size(); ++i) {
      ASSERT_EQ(bits(got_out_l[i]), bits(want_out_l[i])) << c.name << " left sample " << i;
      ASSERT_EQ(bits(got_out_r[i]), bits(want_out_r[i])) << c.name << " right sample " << i;
    }
    expect_same_voice(got_l, want_l, c.name);
    expect_same_voice(got_r, want_r, c.name);
  }
}

}  // namespace
