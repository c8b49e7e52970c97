#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "tarrow_dsp/primitives/float_safety.hpp"
#include "tarrow_dsp/stages/stage_amp.hpp"
#include "tarrow_dsp/stages/stage_chorus.hpp"
#include "tarrow_dsp/stages/stage_dirt.hpp"
#include "tarrow_dsp/stages/stage_doubler.hpp"
#include "tarrow_dsp/stages/stage_gate.hpp"
#include "tarrow_dsp/stages/stage_metronome.hpp"
#include "tarrow_dsp/stages/stage_octaver.hpp"
#include "tarrow_dsp/stages/stage_overdrive.hpp"
#include "tarrow_dsp/stages/stage_phaser.hpp"
#include "tarrow_dsp/stages/stage_saturator.hpp"
#include "tarrow_dsp/stages/stage_transposer.hpp"

namespace {

using namespace tarrow_dsp;

constexpr float kRate = 48000.0f;

std::vector<float> noise(std::size_t n, std::uint32_t seed) {
  std::vector<float> v(n);
  for (float& x : v) {
    seed = seed * 1664525u + 1013904223u;
    x = static_cast<float>(seed >> 8) * (2.0f / 16777216.0f) - 1.0f;
  }
  return v;
}

std::uint32_t bits(float x) {
  std::uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

// A hold at one level long enough for the envelope to settle there.
float settle(NoiseGate& gate, float level, float threshold_db) {
  float y = 0.0f;
  for (int i = 0; i < 48000; ++i) y = gate.process(level, threshold_db, true);
  return y;
}

TEST(NoiseGate, OpensAboveThresholdAndClosesSixDecibelsLower) {
  struct Step {
    float level_db;
    bool open;
  };
  // Threshold -96 dB: opens above -96, stays open down to -102, closes at or
  // below it, and must climb back above -96 to reopen.
  const Step steps[] = {{-97.0f, false}, {-95.0f, true},  {-99.0f, true},  {-101.5f, true},
                        {-102.5f, false}, {-99.0f, false}, {-95.5f, true}};
  NoiseGate gate(kRate);
  const ScopedFlushDenormals flush;
  for (const Step& s : steps) {
    settle(gate, std::pow(10.0f, s.level_db / 20.0f), -96.0f);
    EXPECT_EQ(gate.is_open(), s.open) << s.level_db;
    EXPECT_NEAR(gate.gain(), s.open ? 1.0f : 0.0f, 1e-4f) << s.level_db;
  }
}

TEST(NoiseGate, SwitchedOffWhileClosedReturnsToUnityByOnePercentPerSample) {
  NoiseGate gate(kRate);
  settle(gate, 1e-7f, -20.0f);
  ASSERT_FALSE(gate.is_open());
  const float closed = gate.gain();
  gate.process(0.5f, -20.0f, false);
  EXPECT_FLOAT_EQ(gate.gain(), closed + (1.0f - closed) * 0.01f);
  for (int i = 0; i < 3000; ++i) gate.process(0.0f, -20.0f, false);
  EXPECT_NEAR(gate.gain(), 1.0f, 1e-4f);
  EXPECT_FALSE(gate.is_open());  // its state holds while it is off
}

TEST(Saturator, ModeRoundsHalvesAwayFromZero) {
  struct Case {
    float value;
    SaturatorMode mode;
  };
  const Case cases[] = {{0.4f, SaturatorMode::Warmth}, {0.5f, SaturatorMode::Iron},
                        {1.5f, SaturatorMode::Squash}, {2.6f, SaturatorMode::Warmth},
                        {-1.0f, SaturatorMode::Warmth}, {std::numeric_limits<float>::quiet_NaN(), SaturatorMode::Warmth}};
  for (const Case& c : cases) EXPECT_EQ(saturator_mode(c.value), c.mode) << c.value;
}

// Every stage that is switched off from the start hands its input on bit for
// bit; the table runs each over noise.
TEST(Stages, SwitchedOffStagesAreTransparent) {
  const std::vector<float> in = noise(4096, 11);
  struct Case {
    std::string name;
    std::function<float(float)> run;
  };
  Saturator saturator(kRate);
  saturator.update(0.8f, 1.0f, false);
  Overdrive overdrive(kRate);
  overdrive.update(0.9f, 0.5f, 0.2f, false);
  Dirt dirt(kRate);
  dirt.update(0.9f, 0.5f, 0.2f, false);
  Phaser phaser(kRate);
  phaser.update(0.5f, false);
  Chorus chorus(kRate);
  chorus.update(0.5f, 0.5f, 0.9f, 0.5f, false);
  NoiseGate gate(kRate);
  Doubler doubler(kRate);
  doubler.update(20.0f, false);
  const Case cases[] = {
      {"saturator", [&](float x) { return saturator.process(x); }},
      {"overdrive", [&](float x) { return overdrive.process(x); }},
      {"dirt", [&](float x) { return dirt.process(x); }},
      {"phaser", [&](float x) { return phaser.process(x); }},
      {"chorus", [&](float x) { return chorus.process(x); }},
      {"gate", [&](float x) { return gate.process(x, 0.0f, false); }},
      {"doubler", [&](float x) { return doubler.process(x * 0.5f, x); }},
  };
  for (const Case& c : cases) {
    for (std::size_t i = 0; i < in.size(); ++i) ASSERT_EQ(bits(c.run(in[i])), bits(in[i])) << c.name << " " << i;
  }
}

TEST(Stages, ChorusWithZeroMixOnlyWritesItsLine) {
  Chorus chorus(kRate);
  chorus.update(0.5f, 0.5f, 0.0f, 0.5f, true);
  for (float x : {0.25f, -0.5f, 0.75f}) EXPECT_EQ(chorus.process(x), x);
  EXPECT_EQ(chorus.line().at(0), 0.75f);
  EXPECT_EQ(chorus.line().at(2), 0.25f);
}

TEST(Stages, OverdriveSwitchedOffSettlesToUnityLevel) {
  Overdrive overdrive(kRate);
  overdrive.update(0.5f, 0.5f, 0.2f, true);
  for (int i = 0; i < 48000; ++i) overdrive.process(0.0f);
  EXPECT_NEAR(overdrive.level(), 0.6f, 1e-4f);
  overdrive.update(0.5f, 0.5f, 0.2f, false);
  for (int i = 0; i < 48000; ++i) overdrive.process(0.0f);
  EXPECT_NEAR(overdrive.level(), 1.0f, 1e-4f);
}

TEST(Transposer, GrainFollowsDetectedPeriodPairs) {
  struct Case {
    float f0;
    float pending;
  };
  // 110 Hz at 48 kHz: P = 436.36, k = floor(2400 / 872.7) = 2, grain 4P.
  const Case cases[] = {{0.0f, 2400.0f}, {110.0f, 4.0f * 48000.0f / 110.0f}, {7000.0f, 2400.0f}, {30.0f, 2400.0f}};
  for (const Case& c : cases) {
    Transposer t(kRate);
    t.set_pitch(c.f0);
    EXPECT_FLOAT_EQ(t.pending_grain(), c.pending) << c.f0;
    EXPECT_EQ(t.grain(), 2400.0f);  // changes only when the second head passes the write point
  }
}

TEST(Transposer, DetectsAtMostEveryReloadInterval) {
  Transposer t(kRate);
  const std::uint64_t reload = 7200;  // 0.15 s
  EXPECT_TRUE(t.detection_due(512));
  EXPECT_EQ(t.countdown(), reload);
  int detections = 0;
  for (int block = 0; block < 100; ++block) detections += t.detection_due(512) ? 1 : 0;
  // 100 blocks of 512 = 51200 samples: one detection per 15 blocks (7680).
  EXPECT_EQ(detections, 6);
}

TEST(Transposer, UnisonRatioAppliesAFixedDelay) {
  Transposer t(kRate);
  const std::vector<float> in = noise(4000, 12);
  std::vector<float> out;
  for (float x : in) out.push_back(t.process(x, 1.0f));
  // Ratio 1 keeps the heads still (phase 0 and half a grain), so the output
  // is a fixed blend of two taps; with phase 0 only the second head sounds.
  EXPECT_EQ(t.phase(), 0.0f);
  for (std::size_t i = 1300; i < in.size(); ++i) EXPECT_NEAR(out[i], in[i - 1201], 1e-5f) << i;
}

TEST(Octaver, SilenceDecaysEnvelopeWithoutFlippingSigns) {
  Octaver octaver(kRate);
  octaver.process(0.5f, 1.0f, 1.0f, 1.0f);
  const float s1 = octaver.sign_one();
  const float s2 = octaver.sign_two();
  for (int i = 0; i < 10; ++i) octaver.process(0.0f, 1.0f, 1.0f, 1.0f);
  EXPECT_FLOAT_EQ(octaver.envelope(), 0.5f * std::pow(0.9997f, 10.0f));
  EXPECT_EQ(octaver.sign_one(), s1);
  EXPECT_EQ(octaver.sign_two(), s2);
}

TEST(Octaver, DividesUpwardCrossingsByTwoAndFour) {
  Octaver octaver(kRate);
  std::vector<float> s1;
  std::vector<float> s2;
  for (int cycle = 0; cycle < 8; ++cycle) {
    octaver.process(0.5f, 0.0f, 0.0f, 1.0f);
    s1.push_back(octaver.sign_one());
    s2.push_back(octaver.sign_two());
    octaver.process(-0.5f, 0.0f, 0.0f, 1.0f);
  }
  EXPECT_EQ(s1, (std::vector<float>{-1, 1, -1, 1, -1, 1, -1, 1}));
  EXPECT_EQ(s2, (std::vector<float>{1, -1, -1, 1, 1, -1, -1, 1}));
}

TEST(BuiltinAmp, GainSetsDriveInputGainAndMaster) {
  struct Case {
    float gain;
    float master;
    float drive;
    float input_gain;
    float master_gain;
  };
  const Case cases[] = {{0.0f, 0.0f, 0.0f, 0.5f, std::pow(10.0f, -18.0f / 20.0f)},
                        {10.0f, 7.5f, 1.0f, 4.0f, 1.0f},
                        {5.0f, 10.0f, 0.5f, 2.25f, std::pow(10.0f, 6.0f / 20.0f)}};
  for (const Case& c : cases) {
    BuiltinAmp amp(kRate);
    EXPECT_EQ(amp.master(), 0.5f);  // a new amp starts at half level
    AmpSettings s;
    s.gain = c.gain;
    s.master = c.master;
    amp.update(s);
    EXPECT_EQ(amp.drive(), c.drive);
    std::vector<float> block(48000, 0.0f);
    amp.process(block);
    EXPECT_NEAR(amp.input_gain(), c.input_gain, 1e-3f) << c.gain;
    EXPECT_NEAR(amp.master(), c.master_gain, 1e-3f) << c.master;
  }
}

TEST(BuiltinAmp, BrightSwitchesTheShelfWithoutSmoothing) {
  BuiltinAmp amp(kRate);
  AmpSettings s;
  s.bright = true;
  amp.update(s);
  EXPECT_NEAR(amp.bright_filter().magnitude_db(20000.0, kRate), 6.0, 0.1);
  s.bright = false;
  amp.update(s);
  EXPECT_NEAR(amp.bright_filter().magnitude_db(20000.0, kRate), 0.0, 1e-6);
}

TEST(BuiltinAmp, StaysFiniteOnHugeInput) {
  BuiltinAmp amp(kRate);
  AmpSettings s;
  s.gain = 10.0f;
  s.master = 10.0f;
  amp.update(s);
  std::vector<float> block = noise(2048, 13);
  for (float& x : block) x *= 1e6f;
  amp.process(block);
  for (float y : block) ASSERT_TRUE(std::isfinite(y));
}

TEST(Metronome, FirstClickIsADownbeatOneBeatAfterSwitchOn) {
  Metronome m(kRate);
  m.update(true, 0.0f, 0.0f);
  int first = -1;
  for (int i = 0; i < 24001 && first < 0; ++i) {
    const StereoSample s = m.process();
    if (s.left != 0.0f) first = i;
  }
  EXPECT_EQ(first, 23999);
  EXPECT_EQ(m.beat_index(), 1u);
  // Off stops the click at once; on again restarts the count.
  m.update(false, 0.0f, 0.0f);
  EXPECT_EQ(m.process().left, 0.0f);
  m.update(true, 0.0f, 0.0f);
  EXPECT_EQ(m.beat_index(), 0u);
}

}  // namespace

namespace {

// The stages with a block form must give, bit for bit, what they give one
// sample at a time, also while their mix fades in and out across the block
// form's internal runs and when a mode change keeps the oversampler's state.
template <class Stage, class Configure>
void expect_block_form_matches(const char* name, Configure configure, float rate = kRate) {
  const std::vector<float> x = noise(2500, 11);
  Stage one(rate), blocked(rate);
  std::vector<float> expected(x.size()), got = x;
  std::size_t pos = 0;
  for (const std::size_t block : {1u, 100u, 64u, 700u, 3u, 129u, 1503u}) {
    const std::size_t n = std::min(block, x.size() - pos);
    configure(one, pos);
    configure(blocked, pos);
    for (std::size_t i = pos; i < pos + n; ++i) expected[i] = one.process(x[i]);
    blocked.process(std::span<float>(got).subspan(pos, n));
    pos += n;
  }
  ASSERT_EQ(pos, x.size());
  for (std::size_t i = 0; i < x.size(); ++i) ASSERT_EQ(bits(got[i]), bits(expected[i])) << name << " sample " << i;
}

TEST(Stages, BlockFormsMatchSampleBySample) {
  // Switched on and off at changing offsets, so the mix and level fade
  // through runs; the saturator also changes character along the way.
  expect_block_form_matches<Saturator>("saturator", [](Saturator& s, std::size_t pos) {
    const float modes[] = {0.0f, 1.0f, 2.0f, 0.0f};
    s.update(0.7f, modes[(pos / 300) % 4], (pos / 150) % 3 != 1);
  });
  expect_block_form_matches<Overdrive>("overdrive", [](Overdrive& o, std::size_t pos) {
    o.update(0.2f + 0.0002f * static_cast<float>(pos), 0.5f, 0.6f, (pos / 150) % 3 != 1);
  });
  // The drive changes too, so the cached antiderivative must be dropped.
  expect_block_form_matches<Dirt>("dirt", [](Dirt& d, std::size_t pos) {
    d.update(0.3f + 0.0001f * static_cast<float>(pos), 0.5f, 0.5f, (pos / 150) % 3 != 1);
  });
  const auto sweep_phaser = [](Phaser& p, std::size_t pos) {
    p.update(0.1f + 0.0004f * static_cast<float>(pos), (pos / 150) % 3 != 1);
  };
  expect_block_form_matches<Phaser>("phaser", sweep_phaser);
  // A rate no design accepts leaves the sections passing through.
  expect_block_form_matches<Phaser>("phaser at rate 0", sweep_phaser, 0.0f);
  // Depth and feedback move while the taps sweep through the whole line.
  expect_block_form_matches<Chorus>("chorus", [](Chorus& c, std::size_t pos) {
    c.update(0.9f, (pos / 500) % 2 == 0 ? 1.0f : 0.2f, 0.8f, 0.9f, (pos / 150) % 3 != 1);
  });
}

}  // namespace
