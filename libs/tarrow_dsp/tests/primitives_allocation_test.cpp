// The filters, delays, oversampler, pitch detector, equaliser, microphones
// and analyser run on the audio thread (or per sample offline): every call
// after construction must leave the heap alone.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "allocation_counter.hpp"
#include "tarrow_dsp/analysis/analyzer.hpp"
#include "tarrow_dsp/primitives/curves.hpp"
#include "tarrow_dsp/stages/delay_voice.hpp"
#include "tarrow_dsp/stages/equalizer.hpp"
#include "tarrow_dsp/stages/mic_block.hpp"
#include "tarrow_dsp/primitives/oversampler.hpp"
#include "tarrow_dsp/stages/pitch_shifter.hpp"
#include "tarrow_dsp/analysis/tuner.hpp"
#include "tarrow_dsp/stages/voicing_bank.hpp"

namespace {

using tarrow_dsp_test::allocations_during;

// All objects and the case table are built before any count starts, so constructor buffers and
// each std::function's captured lambda fall outside the measurement; only what each case's run
// does is counted.
TEST(PrimitivesAllocation, ProcessingCallsAllocateNothing) {
  constexpr float fs = 48000.0f;
  tarrow_dsp::Oversampler os;
  // 201600 samples is 4.2 s at 48 kHz.
  tarrow_dsp::DelayVoice voice(tarrow_dsp::DelayLine::length_for(201600), fs);
  voice.time = {0.3f, 0.99f};
  voice.drive = 0.5f;
  // The grain is 0.062 × 48000 = 2976 samples; the line holds two grains plus 8.
  tarrow_dsp::PitchShifter shifter(0.062f * fs, 2 * 2976 + 8);
  auto tuner = std::make_unique<tarrow_dsp::Tuner>(fs);
  auto analyzer = std::make_unique<tarrow_dsp::Analyzer>(fs);
  tarrow_dsp::Equalizer eq(fs);
  tarrow_dsp::VoicingBank bank(fs);
  tarrow_dsp::MicBlock mic(fs, 0.999f);
  const std::array<float, 9> gains = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const std::vector<float> block(2048, 0.25f);

  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"biquad design", [] { tarrow_dsp::Biquad::designed(tarrow_dsp::BiquadKind::HighShelf, fs, 3000, 0.7f, 4); }},
      {"oversampled curves",
       [&] {
         for (float x : block) {
           // The curve object is constructed per sample inside the measured loop, so building it
           // must not touch the heap either.
           os.process_anti_aliased(x, tarrow_dsp::BiasedSoftClip(51.0f, 0.03f));
           os.process(x, tarrow_dsp::iron_curve);
         }
       }},
      {"delay voice",
       [&] {
         for (float x : block) {
           voice.read();
           voice.line.push(x);
         }
       }},
      {"pitch shifter", [&] { for (float x : block) shifter.process(x, 2.0f); }},
      {"tuner",
       [&] {
         for (float x : block) tuner->push(x);
         // Detection runs once, after the whole block is pushed, and is counted too.
         tuner->detect();
       }},
      {"analyser", [&] { analyzer->push(block); }},
      {"equaliser and voicing",
       [&] {
         // Coefficient updates run inside the measured call, so redesigning the bands must also
         // stay off the heap.
         eq.update(gains, 0.3f, 0.4f, true);
         for (float x : block) eq.process(bank.process(x));
       }},
      {"microphone",
       [&] {
         // Like the equaliser, the microphone's update runs inside the count.
         mic.update(tarrow_dsp::MIC_MODELS[4], 0.3f, 0.6f, -3.0f, true, 0.2f, true);
         for (float x : block) mic.place(mic.process(x, x));
       }},
  };
  for (const auto& c : cases) {
    // The case name labels whichever stage allocated.
    EXPECT_EQ(allocations_during(c.run), 0u) << c.name;
  }
}

}  // namespace
