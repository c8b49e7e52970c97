// The audio thread never allocates: every per-sample and per-block call of
// the reverb, the cabinet convolver and the amplifier slots is run here with
// the allocation counter watching.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "allocation_counter.hpp"
#include "recording_model.hpp"
#include "tarrow_dsp/stages/ir_convolver.hpp"
#include "tarrow_dsp/models/nam_dsp.hpp"
#include "tarrow_dsp/models/neural_amp.hpp"
#include "tarrow_dsp/models/recurrent_model.hpp"
#include "tarrow_dsp/stages/reverb.hpp"

namespace {

using tarrow_dsp_test::allocations_during;

TEST(RealtimeAllocation, CounterSeesAnAllocation) {
  // A direct call of the allocation function: unlike a new-expression, the
  // optimiser may not remove it, so this holds in release builds too.
  EXPECT_GE(allocations_during([] { ::operator delete(::operator new(sizeof(int))); }), 1u);
}

// NamDsp is driven through a RecordingModel and a RecordingParameter, so each reset, parameter
// change and processed chunk also pushes onto the shared Recording inside the counted region.
TEST(RealtimeAllocation, NamDspProcessesWithoutAllocating) {
  tarrow_dsp_test::Recording rec;
  // Capacity is reserved up front so these push_backs cannot allocate during the measurement,
  // where the counter would blame the test's own bookkeeping on the engine.
  rec.frames.reserve(16);
  rec.resets.reserve(4);
  rec.parameters.reserve(4);
  // Built with 512 as the maximum block, which both blocks processed below exceed.
  tarrow_dsp::NamDsp dsp(std::make_unique<tarrow_dsp_test::RecordingModel>(rec),
                         std::make_unique<tarrow_dsp_test::RecordingParameter>(rec), 48000.0, 512);
  std::vector<float> block(2048, 0.5f);
  std::vector<float> huge(3000, 0.5f);
  EXPECT_EQ(allocations_during([&] {
              dsp.reset();
              dsp.set_parameter(0.25);
              dsp.process(block);  // far beyond the 512 given as the maximum
              dsp.process(huge);   // beyond the buffer itself: in pieces
            }),
            0u);
}

TEST(RealtimeAllocation, NeuralAmpUpdateAndCrossfadeWithoutAllocating) {
  tarrow_dsp_test::Recording rec_a;
  tarrow_dsp_test::Recording rec_b;
  // Both recordings get spare capacity for the same reason as above: the models record every call
  // made during the counted update and process.
  for (auto* r : {&rec_a, &rec_b}) {
    r->frames.reserve(16);
    r->resets.reserve(4);
    r->parameters.reserve(4);
  }
  tarrow_dsp::NeuralAmpConfig cfg;
  cfg.selector = tarrow_dsp::SelectorKind::ByControl;
  cfg.pick_control = 1;
  cfg.crossfade_control = 2;
  cfg.models.emplace_back(tarrow_dsp::NamDsp(std::make_unique<tarrow_dsp_test::RecordingModel>(rec_a),
                                             std::make_unique<tarrow_dsp_test::RecordingParameter>(rec_a), 48000.0, 2048));
  cfg.models.emplace_back(tarrow_dsp::NamDsp(std::make_unique<tarrow_dsp_test::RecordingModel>(rec_b), nullptr, 48000.0, 2048));
  cfg.choices.push_back({0.0f, {{0.0f, 0}}});
  cfg.choices.push_back({1.0f, {{0.0f, 0}, {1.0f, 1}}});
  cfg.stepped.push_back({.control = 3, .model = 0, .steps = 4, .range = {0.0f, 1.0f}});
  cfg.post_eq.push_back({.control = 4, .gain_lo_db = -3.0f, .gain_hi_db = 3.0f, .range = {0.0f, 1.0f},
                         .kind = tarrow_dsp::BiquadKind::HighShelf, .frequency = 4000.0f, .q = 0.7f});
  tarrow_dsp::NeuralAmp amp(std::move(cfg));
  // Controls are indexed by the numbers in the config: 1 picks the choice, 2 the crossfade and 3
  // the stepped control, while 4, the post-EQ gain, stays at 0.
  std::array<float, tarrow_dsp::kNeuralAmpControls> controls{};
  controls[1] = 1.0f;  // switch to the two-model choice
  controls[2] = 0.4f;  // between its models
  controls[3] = 0.7f;
  std::vector<float> block(2048, 0.25f);
  EXPECT_EQ(allocations_during([&] {
              amp.update(controls);
              amp.process(block);
            }),
            0u);
  // The counted calls must still have reached the models: model A was reset once, and model B got
  // exactly one processing call for the whole 2048-sample block, which equals the maximum given at
  // its construction.
  EXPECT_EQ(rec_a.resets.size(), 1u);
  EXPECT_EQ(rec_b.frames.size(), 1u);
}

TEST(RealtimeAllocation, RecurrentModelReverbAndConvolverWithoutAllocating) {
  tarrow_dsp::RecurrentWeights w;
  w.kind = tarrow_dsp::RecurrentKind::Lstm;
  w.hidden = 4;
  w.conditioning_count = 1;
  // Two input rows, one for the sample and one for the single conditioning input, each with 16
  // columns (four LSTM gates times four hidden units); the recurrent matrix has one row per hidden
  // unit.
  w.input_rows.assign(2, std::vector<float>(16, 0.1f));
  w.input_bias.assign(16, 0.0f);
  w.recurrent_rows.assign(4, std::vector<float>(16, 0.05f));
  w.output_weights.assign(4, 0.5f);
  tarrow_dsp::RecurrentModel model(w);

  tarrow_dsp::Reverb reverb(48000.0f);

  static const tarrow_dsp::Fft128Tables tables;
  tarrow_dsp::IrSet set;
  // Partitioning and the FFT tables are set up before the counted region, so whatever they
  // allocate is not counted.
  set.irs.push_back(tarrow_dsp::partition_impulse_response(std::vector<float>(200, 0.01f), tables));
  set.irs.push_back(tarrow_dsp::partition_impulse_response(std::vector<float>(200, -0.01f), tables));
  set.position_breakpoints = {0.0f, 1.0f};
  set.distance_breakpoints = {0.0f};
  set.grid = {0, 1};
  set.partitions = 4;
  tarrow_dsp::MicConvolver conv(std::move(set));

  std::vector<float> block(1024, 0.2f);
  // Parameter changes (conditioning target, reverb settings, IR blend) sit in the lambda alongside
  // the processing, so changing them must not allocate either.
  EXPECT_EQ(allocations_during([&] {
              model.set_conditioning_target(0, 0.5f);
              model.process(block);
              reverb.update(0.9f, 0.5f, 0.5f, 1.0f, tarrow_dsp::ReverbVoice::Shimmer);
              // The stages run in series on the one block: the reverb takes each model output as
              // both of its inputs, and only the first value of the pair it returns goes on to the
              // convolver.
              for (float& s : block) s = reverb.process(s, s).first;
              conv.blend_irs(0.3f, 0.0f);
              for (float& s : block) s = conv.process(s);
            }),
            0u);
}

}  // namespace
