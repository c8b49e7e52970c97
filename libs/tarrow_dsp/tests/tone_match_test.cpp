/*
 * Tests the tone-matching analysis that summarises a render as level-weighted features and
 * searches chosen controls so a chain's features come near a target. Each search or reference
 * render goes through a chain built by make_chain, so any case can rebuild an identical chain.
 * Targets come from target_with, which renders the same pluck with one control changed. The
 * MatchControls tests check that bad input leaves the chain untouched. They also check that a
 * finished search leaves the chain at its chosen values and marked dirty.
 */
#include "tarrow_dsp/analysis/tone_match.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "tarrow_dsp/testing/chain_rig.hpp"

namespace {

using namespace tarrow_dsp;

// A small, fast chain for the searches: 8 kHz, one microphone and the
// equaliser on.
constexpr float kRate = 8000.0f;

std::unique_ptr<Chain> make_chain() {
  auto chain = std::make_unique<Chain>(kRate);
  chain_rig::set(*chain, "mic1.on", 1.0f);
  chain_rig::set(*chain, "eq.on", 1.0f);
  chain_rig::set(*chain, "amp.gain", 4.0f);
  chain_rig::set(*chain, "amp.master", 7.5f);
  return chain;
}

// A 196 Hz pluck picked by seed; 0.15 s at 8 kHz gives 1200 samples.
std::vector<float> take(float seconds, std::uint32_t seed) {
  std::vector<float> v(static_cast<std::size_t>(seconds * kRate));
  chain_rig::fill_pluck(v, kRate, seed, 196.0f);
  return v;
}

// The features of `samples` through a fresh chain with one control changed.
ToneFeatures target_with(std::string_view key, float value, const std::vector<float>& samples) {
  auto reference = make_chain();
  chain_rig::set(*reference, key, value);
  std::vector<AnalysisFrame> scratch;
  // value() assumes the pluck is loud enough to leave at least one non-silent frame.
  return render_features(*reference, samples, scratch).value();
}

// Spread and rolloff copy the centroid, so the rolloff feature can be checked against the same
// expected value.
AnalysisFrame frame(float rms, float crest, float centroid) {
  AnalysisFrame f;
  f.rms = rms;
  f.crest = crest;
  f.centroid = centroid;
  f.spread = centroid;
  f.rolloff = centroid;
  f.low = 0.5f;
  return f;
}

TEST(ToneFeatures, MapsFrequenciesAndCrestOntoUnitRanges) {
  struct Case {
    float crest;
    float centroid;
    float crest_feature;
    float centroid_feature;
  };
  // The crest values fit log2(crest) / 5 clamped to [0, 1]: 2 gives 0.2, 1 gives 0 and 64 clamps
  // to 1. The centroid values fit log(centroid / 40) / log(300): 80 gives log 2 / log 300 = 1 /
  // 8.228819, and 12000 gives 1.
  const Case cases[] = {
      {32.0f, 30.0f, 1.0f, 0.0f},      {64.0f, 20000.0f, 1.0f, 1.0f}, {0.5f, 40.0f, 0.0f, 0.0f},
      {2.0f, 12000.0f, 0.2f, 1.0f},    {1.0f, 80.0f, 0.0f, static_cast<float>(1.0 / 8.228819)},
  };
  for (const Case& c : cases) {
    const std::vector<AnalysisFrame> frames = {frame(0.5f, c.crest, c.centroid)};
    const std::optional<ToneFeatures> f = tone_features(frames);
    ASSERT_TRUE(f.has_value());
    EXPECT_FLOAT_EQ(f->crest, c.crest_feature) << c.crest;
    EXPECT_FLOAT_EQ(f->centroid, c.centroid_feature) << c.centroid;
    EXPECT_FLOAT_EQ(f->rolloff, c.centroid_feature) << c.centroid;
    EXPECT_FLOAT_EQ(f->low, 0.5f);
  }
}

TEST(ToneFeatures, WeightsByLevelAndSkipsSilentFrames) {
  std::vector<AnalysisFrame> frames = {frame(0.3f, 1.0f, 40.0f), frame(0.1f, 32.0f, 40.0f),
                                       frame(5.0f, 32.0f, 0.0f)};  // silent: centroid 0
  const std::optional<ToneFeatures> f = tone_features(frames);
  ASSERT_TRUE(f.has_value());
  EXPECT_FLOAT_EQ(f->crest, 0.25f);  // (0.3 * 0 + 0.1 * 1) / 0.4

  // Empty input and input left with only a silent frame both give no features.
  EXPECT_FALSE(tone_features({}).has_value());
  frames.erase(frames.begin(), frames.begin() + 2);
  EXPECT_FALSE(tone_features(frames).has_value());
}

TEST(ToneFeatures, RenderOfSilenceMeasuresNothing) {
  auto chain = make_chain();
  std::vector<AnalysisFrame> scratch(3);
  EXPECT_FALSE(render_features(*chain, std::vector<float>(8000, 0.0f), scratch).has_value());
  // The render resizes the reused scratch: one second at 8 kHz fills at least 15 frames, starting
  // from 3.
  EXPECT_TRUE(scratch.size() >= 15u);  // frames were collected, all silent
  EXPECT_TRUE(render_features(*chain, take(1.0f, 1), scratch).has_value());
}

TEST(ToneFeatures, NothingIsRenderedOnceTheCallerGoes) {
  // The room's instance being deactivated: neither a render nor a search
  // spends another block on a caller that is going away.
  const std::atomic<bool> stopped{false};
  const std::vector<float> samples = take(1.0f, 1);
  auto chain = make_chain();
  chain->process(0);
  const std::uint32_t frames = chain->analyzer().frame_count();
  std::vector<AnalysisFrame> scratch;
  EXPECT_FALSE(render_features(*chain, samples, scratch, &stopped).has_value());
  // The fields are the knobs as {control index, min, max}, then the evaluation budget, then the
  // seed.
  MatchSettings settings{{{21, 0.0f, 10.0f}}, 8, 1};
  // The flag reads false, which tells the search to stop before its first render.
  settings.keep_running = &stopped;
  EXPECT_FALSE(match_controls(*chain, samples, target_with("amp.gain", 8.0f, samples), settings).has_value());
  // An unchanged frame count shows that neither call rendered a block.
  EXPECT_EQ(chain->analyzer().frame_count(), frames);
}

TEST(MatchRandom, FollowsTheSeededGenerator) {
  MatchRandom r(0);
  // The state is the seed XORed with a fixed constant. Each next() takes one step of a 64-bit
  // linear congruential update and returns the top 32 bits scaled by 2^-32, so results fall in [0,
  // 1).
  EXPECT_EQ(r.state(), 0x9e3779b97f4a7c15ull);
  const std::uint64_t s1 = 0x9e3779b97f4a7c15ull * 0x5851f42d4c957f2dull + 0x14057b7ef767814full;
  const float u1 = r.next();
  EXPECT_EQ(r.state(), s1);
  EXPECT_EQ(u1, static_cast<float>(static_cast<std::uint32_t>(s1 >> 32)) * 0x1p-32f);
  const std::uint64_t s2 = s1 * 0x5851f42d4c957f2dull + 0x14057b7ef767814full;
  r.next();
  EXPECT_EQ(r.state(), s2);
  EXPECT_EQ(MatchRandom(42).state(), 42ull ^ 0x9e3779b97f4a7c15ull);
}

TEST(MatchControls, RefusesInvalidKnobsAndLeavesTheChainUntouched) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> samples = take(0.2f, 2);
  const ToneFeatures target{};
  struct Case {
    const char* name;
    std::vector<MatchKnob> knobs;
    bool empty_samples;
  };
  // Indices 63 and 200 are refused, while 21 and 38 are accepted elsewhere in this file. A single
  // bad knob refuses the whole request.
  const Case cases[] = {
      {"no knobs", {}, false},
      {"index 63", {{63, 0.0f, 1.0f}}, false},
      {"min equals max", {{21, 5.0f, 5.0f}}, false},
      {"min above max", {{21, 6.0f, 5.0f}}, false},
      {"NaN range", {{21, nan, 10.0f}}, false},
      {"one bad among good", {{21, 0.0f, 10.0f}, {200, 0.0f, 1.0f}}, false},
      {"no samples", {{21, 0.0f, 10.0f}}, true},
  };
  for (const Case& c : cases) {
    auto chain = make_chain();
    chain->process(0);
    // A copy made before the call, so any write by a refused search would show up as a difference.
    const auto controls = chain->controls;
    const std::uint32_t frames = chain->analyzer().frame_count();
    const MatchSettings settings{c.knobs, 8, 1};
    const std::vector<float> none;
    EXPECT_FALSE(match_controls(*chain, c.empty_samples ? none : samples, target, settings).has_value()) << c.name;
    EXPECT_EQ(chain->controls, controls) << c.name;
    EXPECT_FALSE(chain->controls_dirty) << c.name;
    EXPECT_EQ(chain->analyzer().frame_count(), frames) << c.name;  // nothing was rendered
  }
}

TEST(MatchControls, RunsTheEvaluationBudget) {
  const std::vector<float> samples = take(0.15f, 3);
  const ToneFeatures target = target_with("amp.treble", 5.0f, samples);
  struct Case {
    std::uint32_t budget;
    std::uint32_t evaluations;
  };
  // A budget of 0 still spends one evaluation, on the clamped starting point.
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{7, 7}}) {
    auto chain = make_chain();
    // 12 is clamped to the knob's maximum of 10, which is why a budget of 0 or 1 returns {10}
    // unchanged.
    chain_rig::set(*chain, "amp.treble", 12.0f);  // outside the knob range: the start clamps it
    const MatchSettings settings{{{position(tarrow_dsp::Control::AmpTreble), 0.0f, 10.0f}}, c.budget, 5};
    const std::optional<MatchOutcome> outcome = match_controls(*chain, samples, target, settings);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->evaluations, c.evaluations) << c.budget;
    EXPECT_LE(outcome->distance, outcome->start_distance);
    if (c.budget <= 1) {
      EXPECT_EQ(outcome->values, std::vector<float>{10.0f});
      EXPECT_EQ(outcome->distance, outcome->start_distance);
    }
    // On success the chain keeps the best values found and is flagged dirty.
    EXPECT_EQ(chain->control(tarrow_dsp::Control::AmpTreble), outcome->values[0]);
    EXPECT_TRUE(chain->controls_dirty);
  }
}

TEST(MatchControls, IdenticalChainsGiveIdenticalOutcomes) {
  const std::vector<float> samples = take(0.15f, 4);
  const ToneFeatures target = target_with("eq.hpf", 0.7f, samples);
  // Same knobs, seed and samples on two fresh chains must give the same result, including the
  // controls left behind.
  const MatchSettings settings{{{38, 0.0f, 1.0f}, {21, 0.0f, 10.0f}}, 6, 99};
  auto a = make_chain();
  auto b = make_chain();
  const MatchOutcome oa = match_controls(*a, samples, target, settings).value();
  const MatchOutcome ob = match_controls(*b, samples, target, settings).value();
  EXPECT_EQ(oa.values, ob.values);
  EXPECT_EQ(oa.distance, ob.distance);
  EXPECT_EQ(oa.start_distance, ob.start_distance);
  EXPECT_EQ(a->controls, b->controls);
}

// The target is rendered with the high-pass far up; the search, starting
// wide open, must move the knob most of the way there.
TEST(MatchControls, MovesAKnobTowardTheValueThatMadeTheTarget) {
  const std::vector<float> samples = take(0.3f, 5);
  const ToneFeatures target = target_with("eq.hpf", 0.8f, samples);

  auto chain = make_chain();
  chain_rig::set(*chain, "eq.hpf", 0.0f);
  const MatchSettings settings{{{38, 0.0f, 1.0f}}, 16, 7};
  const MatchOutcome outcome = match_controls(*chain, samples, target, settings).value();
  // The search must at least halve the distance and land within 0.15 of the 0.8 that made the
  // target.
  EXPECT_LT(outcome.distance, 0.5f * outcome.start_distance);
  EXPECT_NEAR(outcome.values[0], 0.8f, 0.15f);
}

}  // namespace
