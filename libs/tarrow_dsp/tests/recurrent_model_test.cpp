/*
 * Checks RecurrentModel, for both LSTM and GRU, against values worked out by hand and against
 * simpler twin models. One-unit models must match hand-computed outputs when the input is split
 * over two blocks. The residual flag and an empty hidden layer must reduce the output to input
 * plus bias, or to the bias alone. Conditioning inputs must ramp linearly to their target over one
 * block and settle at once on an empty block. Weight sets whose shapes disagree must make the
 * constructor throw std::invalid_argument.
 */
#include "tarrow_dsp/models/recurrent_model.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

using tarrow_dsp::RecurrentKind;
using tarrow_dsp::RecurrentModel;
using tarrow_dsp::RecurrentWeights;

// Each weight row has one column per gate of the single unit, four for the LSTM; unlike the GRU
// below, it is given no recurrent bias.
RecurrentWeights one_unit_lstm() {
  RecurrentWeights w;
  w.kind = RecurrentKind::Lstm;
  w.hidden = 1;
  w.input_rows = {{0.5f, -0.3f, 0.8f, 0.2f}};  // input, forget, cell, output
  w.input_bias = {0.1f, 0.2f, -0.1f, 0.05f};
  w.recurrent_rows = {{0.4f, 0.1f, -0.6f, 0.3f}};
  w.output_weights = {1.5f};
  w.output_bias = 0.1f;
  return w;
}

// The GRU has three gates per unit and also takes a recurrent bias, which the constructor
// requires, as the refusal cases show.
RecurrentWeights one_unit_gru() {
  RecurrentWeights w;
  w.kind = RecurrentKind::Gru;
  w.hidden = 1;
  w.input_rows = {{0.7f, -0.2f, 0.9f}};  // update, reset, candidate
  w.input_bias = {0.05f, -0.1f, 0.2f};
  w.recurrent_rows = {{0.3f, 0.5f, -0.4f}};
  w.recurrent_bias = {0.1f, 0.0f, -0.05f};
  w.output_weights = {2.0f};
  w.output_bias = -0.1f;
  return w;
}

// Expected outputs worked out by hand (in double) from the gate equations for
// the inputs 1, -0.5, 0.25 starting from zero state.
TEST(RecurrentModel, OneUnitAgainstHandComputedValues) {
  struct Case {
    const char* name;
    RecurrentWeights weights;
    float expected[3];
  };
  const Case cases[] = {
      {"lstm", one_unit_lstm(), {0.413310453f, 0.071846456f, 0.132649542f}},
      {"gru", one_unit_gru(), {0.374735666f, -0.213807073f, 0.165397030f}},
  };
  // A fresh model per case, so both kinds start from zero state.
  for (const auto& c : cases) {
    // Split over two blocks: the state must carry across.
    RecurrentModel model(c.weights);
    std::vector<float> first = {1.0f, -0.5f};
    std::vector<float> second = {0.25f};
    model.process(first);
    model.process(second);
    EXPECT_NEAR(first[0], c.expected[0], 1e-6f) << c.name;
    EXPECT_NEAR(first[1], c.expected[1], 1e-6f) << c.name;
    EXPECT_NEAR(second[0], c.expected[2], 1e-6f) << c.name;
  }
}

TEST(RecurrentModel, ResidualWithZeroWeightsIsInputPlusBias) {
  for (RecurrentKind kind : {RecurrentKind::Lstm, RecurrentKind::Gru}) {
    // A row has gates times hidden units columns: 4 × 3 = 12 for the LSTM, 3 × 3 = 9 for the GRU.
    const std::size_t gh = (kind == RecurrentKind::Lstm ? 4 : 3) * 3;
    RecurrentWeights w;
    w.kind = kind;
    w.hidden = 3;
    w.input_rows = {std::vector<float>(gh, 0.0f)};
    w.input_bias.assign(gh, 0.0f);
    w.recurrent_rows.assign(3, std::vector<float>(gh, 0.0f));
    w.recurrent_bias.assign(gh, 0.0f);
    w.output_weights.assign(3, 0.0f);
    w.output_bias = 0.25f;
    w.residual = true;
    RecurrentModel model(w);
    std::vector<float> block = {0.0f, 1.0f, -0.75f, 0.5f};
    // With every weight zero the network outputs just output_bias 0.25, and residual adds the
    // input to it: 0 gives 0.25, 1 gives 1.25, -0.75 gives -0.5, 0.5 gives 0.75.
    model.process(block);
    EXPECT_EQ(block, (std::vector<float>{0.25f, 1.25f, -0.5f, 0.75f}));
  }
}

// With the conditioning row equal to the sample row the gates see x + c, so a
// model fed x with conditioning must match an unconditioned twin fed x + c[n]:
// this exposes the per-sample ramp values exactly.
TEST(RecurrentModel, NoHiddenUnitsGivesTheBias) {
  // With hidden left at 0, only output_bias reaches the output, whatever the input.
  for (RecurrentKind kind : {RecurrentKind::Lstm, RecurrentKind::Gru}) {
    RecurrentWeights w;
    w.kind = kind;
    w.output_weights = {1.0f, 2.0f};  // more weights than units: the extra ones are unused
    w.output_bias = -0.5f;
    RecurrentModel model(w);
    std::vector<float> block = {0.3f, 0.9f};
    model.process(block);
    EXPECT_EQ(block, (std::vector<float>{-0.5f, -0.5f}));
  }
}

TEST(RecurrentModel, ConditioningRampsLinearlyOverOneBlockAndEndsExact) {
  RecurrentWeights base = one_unit_lstm();
  RecurrentWeights cond = base;
  cond.conditioning_count = 1;
  // The conditioning row copies the sample row, so each conditioned sample behaves like the twin's
  // input shifted by the current conditioning value.
  cond.input_rows.push_back(cond.input_rows[0]);
  RecurrentModel conditioned(cond);
  RecurrentModel twin(base);

  conditioned.set_conditioning_target(0, 1.0f);
  std::vector<float> x = {0.1f, -0.2f, 0.3f, 0.05f};
  // Ramping from 0 to the target 1 over four samples steps by 1/4, giving c = 0.25, 0.5, 0.75 and
  // 1.0, so the last sample lands on the target.
  std::vector<float> shifted = {0.1f + 0.25f, -0.2f + 0.5f, 0.3f + 0.75f, 0.05f + 1.0f};
  conditioned.process(x);
  twin.process(shifted);
  for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], shifted[i], 1e-6f) << i;
  // Exact equality: the ramp must end on the target itself, with no rounding left over.
  EXPECT_EQ(conditioned.conditioning_current(0), 1.0f);

  // The next block holds the value steady.
  std::vector<float> y = {0.2f, 0.2f};
  // 0.2 + 1.0, since the conditioning stays at 1 for the whole block.
  std::vector<float> y_shifted = {1.2f, 1.2f};
  conditioned.process(y);
  twin.process(y_shifted);
  EXPECT_NEAR(y[0], y_shifted[0], 1e-6f);
  EXPECT_NEAR(y[1], y_shifted[1], 1e-6f);
}

TEST(RecurrentModel, EmptyBlockSettlesConditioningWithoutDividingByZero) {
  RecurrentWeights w = one_unit_gru();
  w.conditioning_count = 2;
  RecurrentModel model(w);
  model.set_conditioning_target(1, 0.5f);
  model.set_conditioning_target(5, 9.0f);  // beyond the count: ignored
  std::vector<float> empty;
  model.process(empty);
  // Input 0 was never given a target and stays at its starting 0; input 1 reaches 0.5 at once with
  // no samples to ramp over; an index beyond the count reads as 0.
  EXPECT_EQ(model.conditioning_current(0), 0.0f);
  EXPECT_EQ(model.conditioning_current(1), 0.5f);
  EXPECT_EQ(model.conditioning_current(5), 0.0f);
}

TEST(RecurrentModel, InconsistentWeightsAreRefused) {
  struct Case {
    const char* name;
    void (*spoil)(RecurrentWeights&);
  };
  // Each case spoils one part of an otherwise valid one-unit GRU; the last shows that a count of 9
  // is refused, while the counts of 1 and 2 used above are accepted.
  const Case cases[] = {
      {"short input row", [](RecurrentWeights& w) { w.input_rows[0].pop_back(); }},
      {"extra input row", [](RecurrentWeights& w) { w.input_rows.push_back(w.input_rows[0]); }},
      {"short input bias", [](RecurrentWeights& w) { w.input_bias.pop_back(); }},
      {"missing recurrent row", [](RecurrentWeights& w) { w.recurrent_rows.clear(); }},
      {"GRU without recurrent bias", [](RecurrentWeights& w) { w.recurrent_bias.clear(); }},
      {"nine conditioning inputs", [](RecurrentWeights& w) { w.conditioning_count = 9; }},
  };
  for (const auto& c : cases) {
    RecurrentWeights w = one_unit_gru();
    c.spoil(w);
    EXPECT_THROW(RecurrentModel{w}, std::invalid_argument) << c.name;
  }
}

}  // namespace
