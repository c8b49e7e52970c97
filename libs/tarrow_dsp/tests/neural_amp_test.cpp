/*
 * Checks the neural amp stage. It holds a set of models, plus bindings that map control values
 * onto stepped model parameters, conditioning inputs and post-EQ gains. A selector picks a choice
 * of models and crossfades between two of them, and a DC blocker and an output gain follow. update
 * reads the control array and passes changes on. process runs the selected models over the block
 * in pieces (2048 frames in these tests) and mixes their outputs. Configurations that name missing
 * models, controls or inputs throw when the amp is built.
 */
#include "tarrow_dsp/models/neural_amp.hpp"

#include "recording_model.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

using tarrow_dsp::AmpChoice;
using tarrow_dsp::NamDsp;
using tarrow_dsp::NeuralAmp;
using tarrow_dsp::NeuralAmpConfig;
using tarrow_dsp::RecurrentModel;
using tarrow_dsp::SelectorKind;

using Controls = std::array<float, tarrow_dsp::kNeuralAmpControls>;

using Log = tarrow_dsp_test::Recording;

// A fake model that, as these tests rely on, multiplies its input by gain and adds offset, logging
// into log. With gain 0 it outputs the constant offset.
NamDsp fake(Log& log, float gain, float offset = 0.0f) {
  return NamDsp(std::make_unique<tarrow_dsp_test::RecordingModel>(log, gain, offset),
                std::make_unique<tarrow_dsp_test::RecordingParameter>(log), 48000.0, 2048);
}

// Post-EQ none, DC blocker R = 1 (exactly transparent: y[n] = x[n]), gain 1.
NeuralAmpConfig transparent_config() {
  NeuralAmpConfig c;
  c.dc_coefficient = 1.0f;
  c.output_gain = 1.0f;
  return c;
}

TEST(NeuralAmp, SteppedBindingSendsOnlyStepChanges) {
  Log log;
  NeuralAmpConfig c = transparent_config();
  c.models.push_back(fake(log, 1.0f));
  // Five steps over 0..1: the control is normalised, multiplied by 4 and rounded, then sent as
  // step/4, and only when the step changes. For example, 0.6 gives 2.4, step 2, sent as 0.5.
  c.stepped.push_back({.control = 4, .model = 0, .steps = 5, .range = {0.0f, 1.0f}});
  NeuralAmp amp(std::move(c));
  Controls ctl{};
  struct Step {
    float control;
    std::vector<double> sent;  // everything sent so far
  };
  const Step steps[] = {
      {0.6f, {0.5}},             // step 2 of 0..4
      {0.6f, {0.5}},             // unchanged: nothing
      {0.55f, {0.5}},            // rounds to the same step
      {0.7f, {0.5, 0.75}},       // 2.8 rounds up to step 3
      {1.0f, {0.5, 0.75, 1.0}},
      {-4.0f, {0.5, 0.75, 1.0, 0.0}},  // clamped to 0
      {std::numeric_limits<float>::quiet_NaN(), {0.5, 0.75, 1.0, 0.0}},  // NaN counts as 0
  };
  for (const auto& s : steps) {
    ctl[4] = s.control;
    amp.update(ctl);
    EXPECT_EQ(log.parameters, s.sent) << s.control;
  }
}

// Fewer than two steps send 0 once; two steps are the ends of the range.
TEST(NeuralAmp, SteppedBindingWithFewSteps) {
  // With zero or one step, 0 is sent once and never again. With two steps, 0.9 sends 1.0 and 0.1
  // sends 0.0.
  const std::pair<std::uint32_t, std::vector<double>> cases[] = {{0u, {0.0}}, {1u, {0.0}}, {2u, {1.0, 0.0}}};
  for (const auto& [steps, sent] : cases) {
    Log log;
    NeuralAmpConfig c = transparent_config();
    c.models.push_back(fake(log, 1.0f));
    c.stepped.push_back({.control = 0, .model = 0, .steps = steps, .range = {0.0f, 1.0f}});
    NeuralAmp amp(std::move(c));
    Controls ctl{};
    ctl[0] = 0.9f;
    amp.update(ctl);
    ctl[0] = 0.1f;
    amp.update(ctl);
    EXPECT_EQ(log.parameters, sent) << steps;
  }
}

TEST(NeuralAmp, NormalisedControlTable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float control, lo, hi, n;
  };
  // n = (control − lo)/(hi − lo), clamped to 0..1. For example, 2.5 in the range 10..0 gives (2.5
  // − 10)/(−10) = 0.75. NaN and an empty range give 0.
  const Case cases[] = {
      {2.5f, 0.0f, 10.0f, 0.25f}, {-1.0f, 0.0f, 10.0f, 0.0f}, {12.0f, 0.0f, 10.0f, 1.0f}, {nan, 0.0f, 10.0f, 0.0f},
      {2.5f, 10.0f, 0.0f, 0.75f},  // a falling range
      {3.0f, 3.0f, 3.0f, 0.0f},    // an empty range
      {7.0f, 3.0f, 3.0f, 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tarrow_dsp::normalised_control(c.control, {c.lo, c.hi}), c.n) << c.control << " in " << c.lo << ".." << c.hi;
  }
}

// Models output the constants 1, 2 and 3 (gain 0, offset k + 1); the crossfade
// control walks across breakpoints at 0.2, 0.5 and 0.8.
TEST(NeuralAmp, CrossfadeTable) {
  struct Case {
    float p;
    std::size_t a;
    std::size_t b;
    float weight;
    float out;
  };
  // 0.35 lies 0.15 into the 0.2..0.5 span, which is 0.3 wide, so the weight is 0.5 and the output
  // is 1 + 0.5 × (2 − 1) = 1.5.
  const Case cases[] = {
      {0.1f, 0, 0, 0.0f, 1.0f},    // below the first breakpoint
      {0.2f, 0, 1, 0.0f, 1.0f},    // exactly on a breakpoint: that model alone
      {0.35f, 0, 1, 0.5f, 1.5f},
      {0.5f, 1, 2, 0.0f, 2.0f},
      {0.65f, 1, 2, 0.5f, 2.5f},
      {0.8f, 2, 2, 0.0f, 3.0f},    // at the last breakpoint
      {5.0f, 2, 2, 0.0f, 3.0f},
      {std::numeric_limits<float>::quiet_NaN(), 0, 0, 0.0f, 1.0f},  // NaN counts as 0
  };
  for (const auto& c : cases) {
    Log log;
    NeuralAmpConfig cfg = transparent_config();
    cfg.selector = SelectorKind::Fixed;
    cfg.crossfade_control = 7;
    // All three fakes share one log, so frames counts the model runs made for a block.
    for (float k : {1.0f, 2.0f, 3.0f}) cfg.models.push_back(fake(log, 0.0f, k));
    cfg.choices.push_back(AmpChoice{0.0f, {{0.2f, 0}, {0.5f, 1}, {0.8f, 2}}});
    NeuralAmp amp(std::move(cfg));
    Controls ctl{};
    ctl[7] = c.p;
    amp.update(ctl);
    EXPECT_EQ(amp.crossfade_a(), c.a) << c.p;
    EXPECT_EQ(amp.crossfade_b(), c.b) << c.p;
    EXPECT_FLOAT_EQ(amp.crossfade_weight(), c.weight) << c.p;
    std::vector<float> block(4, 0.3f);
    amp.process(block);
    for (float v : block) EXPECT_FLOAT_EQ(v, c.out) << c.p;
    // Both models run while between two of them; one alone otherwise.
    EXPECT_EQ(log.frames.size(), c.a == c.b ? 1u : 2u) << c.p;
  }
}

TEST(NeuralAmp, ChoiceByControlPicksNearestAndResetsItsForeignModels) {
  Log log0, log1, log2;
  NeuralAmpConfig cfg = transparent_config();
  cfg.selector = SelectorKind::ByControl;
  cfg.pick_control = 2;
  cfg.crossfade_control = 3;
  cfg.models.push_back(fake(log0, 1.0f));
  cfg.models.push_back(fake(log1, 2.0f));
  cfg.models.push_back(fake(log2, 3.0f));
  // The choices sit at pick values 0, 0.5 and 1, and choice 1 crossfades models 1 and 2.
  cfg.choices.push_back(AmpChoice{0.0f, {{0.0f, 0}}});
  cfg.choices.push_back(AmpChoice{0.5f, {{0.0f, 1}, {1.0f, 2}}});
  cfg.choices.push_back(AmpChoice{1.0f, {{0.0f, 2}}});
  NeuralAmp amp(std::move(cfg));
  Controls ctl{};
  struct Step {
    float pick;
    std::size_t choice;
    std::size_t resets0, resets1, resets2;
  };
  // Entering a choice resets each model it names: choice 1 resets models 1 and 2, choice 2 resets
  // model 2 again, and choice 0 resets model 0. Starting in choice 0 triggers no reset.
  const Step steps[] = {
      {0.1f, 0, 0, 0, 0},   // already current: no reset
      {0.45f, 1, 0, 1, 1},  // both models of choice 1 reset
      {0.55f, 1, 0, 1, 1},  // same choice
      {0.75f, 1, 0, 1, 1},  // tie between 0.5 and 1.0: the first wins
      {0.9f, 2, 0, 1, 2},
      {0.25f, 0, 1, 1, 2},  // tie between 0 and 0.5: the first wins
  };
  for (const auto& s : steps) {
    ctl[2] = s.pick;
    amp.update(ctl);
    EXPECT_EQ(amp.current_choice(), s.choice) << s.pick;
    EXPECT_EQ(log0.resets.size(), s.resets0) << s.pick;
    EXPECT_EQ(log1.resets.size(), s.resets1) << s.pick;
    EXPECT_EQ(log2.resets.size(), s.resets2) << s.pick;
  }
}

// A one-unit GRU with two conditioning inputs, small enough to build inline.
tarrow_dsp::RecurrentWeights conditioned_gru() {
  tarrow_dsp::RecurrentWeights w;
  w.kind = tarrow_dsp::RecurrentKind::Gru;
  w.hidden = 1;
  w.conditioning_count = 2;
  w.input_rows = {{0.7f, -0.2f, 0.9f}, {0.1f, 0.1f, 0.1f}, {0.2f, 0.2f, 0.2f}};
  w.input_bias = {0.0f, 0.0f, 0.0f};
  w.recurrent_rows = {{0.3f, 0.5f, -0.4f}};
  w.recurrent_bias = {0.0f, 0.0f, 0.0f};
  w.output_weights = {1.0f};
  return w;
}

TEST(NeuralAmp, ConditioningAppliesAtOnceFirstThenRamps) {
  NeuralAmpConfig cfg = transparent_config();
  cfg.models.emplace_back(RecurrentModel(conditioned_gru()));
  cfg.conditioning.push_back({.control = 10, .input = 1, .range = {-1.0f, 1.0f}});
  cfg.conditioning.push_back({.control = 11, .input = 5, .range = {0.0f, 1.0f}});  // beyond the model's count
  NeuralAmp amp(std::move(cfg));
  // The model slot is read back as a RecurrentModel so the test can inspect its conditioning
  // state.
  auto& rnn = std::get<RecurrentModel>(amp.model(0));
  Controls ctl{};
  ctl[10] = 0.5f;  // n = 0.75
  ctl[11] = 1.0f;
  amp.update(ctl);
  // The first update applies the value at once: 0.5 in the range -1..1 normalises to 0.75. Input 5
  // lies beyond the model's two inputs and reads 0.
  EXPECT_EQ(rnn.conditioning_current(1), 0.75f);
  EXPECT_EQ(rnn.conditioning_current(0), 0.0f);
  EXPECT_EQ(rnn.conditioning_current(5), 0.0f);

  ctl[10] = -1.0f;  // n = 0: a target only, reached over the next block
  amp.update(ctl);
  EXPECT_EQ(rnn.conditioning_current(1), 0.75f);
  std::vector<float> block(16, 0.0f);
  amp.process(block);
  // One block of 16 samples is enough for the current value to reach the new target.
  EXPECT_EQ(rnn.conditioning_current(1), 0.0f);
}

TEST(NeuralAmp, PostEqGainFollowsItsControlWhateverTheSelector) {
  for (SelectorKind selector : {SelectorKind::None, SelectorKind::Fixed, SelectorKind::ByControl}) {
    NeuralAmpConfig cfg = transparent_config();
    Log log;
    cfg.models.push_back(fake(log, 1.0f));
    cfg.selector = selector;
    cfg.choices.push_back(AmpChoice{0.0f, {{0.0f, 0}}});
    cfg.post_eq.push_back({.control = 20, .gain_lo_db = -6.0f, .gain_hi_db = 6.0f, .range = {0.0f, 10.0f},
                           .kind = tarrow_dsp::BiquadKind::Peak, .frequency = 1000.0f, .q = 0.7f});
    NeuralAmp amp(std::move(cfg));
    Controls ctl{};
    struct Case {
      float control;
      double gain_db;
    };
    // Gain is linear in the normalised control. For example, 2.5 in 0..10 is 0.25, giving -6 +
    // 0.25 × 12 = -3 dB. A control of 12 clamps to +6 dB.
    const Case cases[] = {{0.0f, -6.0}, {2.5f, -3.0}, {5.0f, 0.0}, {10.0f, 6.0}, {12.0f, 6.0}};
    for (const auto& c : cases) {
      ctl[20] = c.control;
      amp.update(ctl);
      EXPECT_NEAR(amp.post_eq(0).section.magnitude_db(1000.0, 48000.0), c.gain_db, 1e-3)
          << static_cast<int>(selector) << " " << c.control;
    }
  }
}

TEST(NeuralAmp, DcBlockerAndOutputGain) {
  Log log;
  NeuralAmpConfig cfg;
  cfg.models.push_back(fake(log, 1.0f));
  cfg.dc_coefficient = 0.5f;
  cfg.output_gain = 2.0f;
  NeuralAmp amp(std::move(cfg));
  // A constant input of 1 through the blocker with R = 0.5 gives 1, 0.5, 0.25, 0.125, which the
  // output gain then doubles.
  std::vector<float> block = {1.0f, 1.0f, 1.0f, 1.0f};
  amp.process(block);
  EXPECT_EQ(block, (std::vector<float>{2.0f, 1.0f, 0.5f, 0.25f}));
}

// A model that blows up must not leave NaN in the DC blocker's state: the
// slot recovers as soon as the model produces numbers again.
TEST(NeuralAmp, NonFiniteModelOutputDoesNotStickInTheFilterState) {
  Log log;
  NeuralAmpConfig cfg = transparent_config();
  cfg.dc_coefficient = 0.9f;
  cfg.models.push_back(fake(log, 1.0f));
  NeuralAmp amp(std::move(cfg));
  // Every sample must come out finite, including the one where the input was NaN.
  std::vector<float> block = {std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f};
  amp.process(block);
  for (float v : block) EXPECT_TRUE(std::isfinite(v));
}

TEST(NeuralAmp, LongBlocksCrossfadeInPieces) {
  Log log0, log1;
  NeuralAmpConfig cfg = transparent_config();
  cfg.selector = SelectorKind::Fixed;
  cfg.crossfade_control = 0;
  cfg.models.push_back(fake(log0, 1.0f));
  cfg.models.push_back(fake(log1, 3.0f));
  cfg.choices.push_back(AmpChoice{0.0f, {{0.0f, 0}, {1.0f, 1}}});
  NeuralAmp amp(std::move(cfg));
  Controls ctl{};
  ctl[0] = 0.5f;
  amp.update(ctl);
  // Halfway between gain 1 and gain 3, every sample is 2, and both models receive the same
  // 2048-frame pieces.
  std::vector<float> block(5000, 1.0f);
  amp.process(block);
  for (float v : block) ASSERT_FLOAT_EQ(v, 2.0f);
  EXPECT_EQ(log0.frames, (std::vector<int>{2048, 2048, 904}));
  EXPECT_EQ(log1.frames, (std::vector<int>{2048, 2048, 904}));
}

TEST(NeuralAmp, BrokenConfigurationsAreRefused) {
  struct Case {
    const char* name;
    void (*spoil)(NeuralAmpConfig&);
  };
  const Case cases[] = {
      {"no models", [](NeuralAmpConfig& c) { c.models.clear(); }},
      {"current model missing", [](NeuralAmpConfig& c) { c.current_model = 1; }},
      {"no choice", [](NeuralAmpConfig& c) { c.choices.clear(); }},
      {"choice without breakpoint", [](NeuralAmpConfig& c) { c.choices[0].breakpoints.clear(); }},
      {"breakpoint names missing model", [](NeuralAmpConfig& c) { c.choices[0].breakpoints[0].model = 3; }},
      {"breakpoints out of order",
       [](NeuralAmpConfig& c) { c.choices[0].breakpoints = {{0.5f, 0}, {0.2f, 0}}; }},
      {"crossfade control out of range", [](NeuralAmpConfig& c) { c.crossfade_control = 63; }},
      {"stepped names missing model", [](NeuralAmpConfig& c) { tarrow_dsp::SteppedBinding b;
        b.model = 1;
        c.stepped.push_back(b); }},
      {"conditioning input 8", [](NeuralAmpConfig& c) { tarrow_dsp::ConditioningBinding b;
        b.input = 8;
        c.conditioning.push_back(b); }},
      {"post-EQ control out of range", [](NeuralAmpConfig& c) { tarrow_dsp::PostEqBinding b;
        b.control = 99;
        c.post_eq.push_back(b); }},
  };
  // The base configuration is valid, with one model and one choice at 0 holding one breakpoint, so
  // each throw comes from the single spoiled field. Conditioning input 8 is refused here, while
  // input 5 was accepted in the conditioning test.
  for (const auto& c : cases) {
    Log log;
    NeuralAmpConfig cfg = transparent_config();
    cfg.selector = SelectorKind::ByControl;
    cfg.models.push_back(fake(log, 1.0f));
    cfg.choices.push_back(AmpChoice{0.0f, {{0.0f, 0}}});
    c.spoil(cfg);
    EXPECT_THROW(NeuralAmp{std::move(cfg)}, std::invalid_argument) << c.name;
  }
}

}  // namespace
