#include "tarrow_dsp/delay_voice.hpp"

#include <gtest/gtest.h>

#include <cmath>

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

}  // namespace
