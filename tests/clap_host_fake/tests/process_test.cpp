/*
 * Drives plugin->process on an activated, processing instance with hand-built CLAP buffers and
 * event lists, and checks output samples, returned statuses and log lines. Bus owns channel
 * storage plus the pointer array a clap_audio_buffer refers to. fill_ramp writes a known signal
 * into a Bus, and make_process wires one input and one output buffer plus event lists into a
 * clap_process. ProcessTest's SetUp creates, activates and starts processing before each test, and
 * its run helper processes one block and returns the output. Further tests cover buffer
 * validation, sample-type choice, failure statuses, a processor held by another thread, and the
 * order in which events reach the fake processor.
 */
#include <array>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "instance_fixture.hpp"

namespace veva_clap_adapter_testing {
namespace {

using clap_abi::CLAP_PROCESS_CONTINUE;
using clap_abi::CLAP_PROCESS_ERROR;
using clap_abi::CLAP_PROCESS_SLEEP;
using veva_log::Level;
// Log target of the plugin-level process and lifecycle messages.
constexpr std::string_view kAbi = "veva_clap_adapter::abi";

// Channel storage and the CLAP records that point into it.
template <typename Sample>
struct Bus {
  // Each channel gets its own zeroed vector of frames, and pointers records each channel's data
  // address, which stays valid because samples is never resized afterwards. Only the array
  // matching Sample is set, so the other stays null.
  Bus(std::uint32_t channels, std::uint32_t frames) : samples(channels, std::vector<Sample>(frames)) {
    for (auto& channel : samples) pointers.push_back(channel.data());
    if constexpr (std::is_same_v<Sample, float>) {
      buffer.data32 = pointers.data();
    } else {
      buffer.data64 = pointers.data();
    }
    buffer.channel_count = channels;
  }
  std::vector<std::vector<Sample>> samples;
  std::vector<Sample*> pointers;
  // Value-initialised, so latency and constant_mask, which the constructor never sets, are zero.
  clap_abi::clap_audio_buffer buffer{};
};

template <typename Sample>
void fill_ramp(Bus<Sample>& bus) {
  for (std::size_t c = 0; c < bus.samples.size(); ++c) {
    for (std::size_t i = 0; i < bus.samples[c].size(); ++i) {
      // Channel 0 holds 0.013*(i+1) and every other channel -0.7 times that. For example, frame 2
      // gives 0.039 on channel 0 and -0.0273 on channel 1. The value is computed in double and
      // then cast, so float and double buses get the cast of the same number.
      bus.samples[c][i] = static_cast<Sample>(0.013 * static_cast<double>(i + 1) * (c == 0 ? 1.0 : -0.7));
    }
  }
}

clap_abi::clap_process make_process(std::uint32_t frames, const clap_abi::clap_audio_buffer* in,
                                    clap_abi::clap_audio_buffer* out, const clap_abi::clap_input_events* events,
                                    const clap_abi::clap_output_events* out_events) {
  clap_abi::clap_process p{};
  // A steady_time of -1 marks the steady timeline as unavailable.
  p.steady_time = -1;
  p.frames_count = frames;
  p.audio_inputs = in;
  // Each port count is 1 or 0 depending on whether its buffer pointer is null.
  p.audio_inputs_count = in != nullptr ? 1 : 0;
  p.audio_outputs = out;
  p.audio_outputs_count = out != nullptr ? 1 : 0;
  p.in_events = events;
  p.out_events = out_events;
  return p;
}

clap_abi::clap_event_param_value gain_event(std::uint32_t time, double value) {
  clap_abi::clap_event_param_value e{};
  e.header = {sizeof e, time, clap_abi::CLAP_CORE_EVENT_SPACE_ID, clap_abi::CLAP_EVENT_PARAM_VALUE, 0};
  e.param_id = kGainParamId;
  // A note, port, channel and key of -1 are the CLAP wildcards, so the event targets the parameter
  // as a whole.
  e.note_id = -1;
  e.port_index = -1;
  e.channel = -1;
  e.key = -1;
  e.value = value;
  return e;
}

class ProcessTest : public AdapterTest {
 protected:
  // Every ProcessTest starts at 48 kHz with 1 to 256 frames, already activated and processing.
  void SetUp() override {
    ASSERT_NE(create(), nullptr);
    ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 256));
    ASSERT_TRUE(plugin->start_processing(plugin));
  }

  template <typename Sample>
  std::vector<std::vector<Sample>> run(std::uint32_t channels, std::uint32_t frames, const InputList& events) {
    Bus<Sample> in(channels, frames);
    Bus<Sample> out(channels, frames);
    fill_ramp(in);
    OutputList out_events;
    auto p = make_process(frames, &in.buffer, &out.buffer, events.get(), out_events.get());
    EXPECT_EQ(plugin->process(plugin, &p), CLAP_PROCESS_CONTINUE);
    return out.samples;
  }
};

TEST_F(ProcessTest, MonoAndStereoIn32And64BitWithValueEventsAtTheirOffsets) {
  InputList events;
  // Events at frames 4 and 10 split the 16-frame block: frames 0-3 keep gain 1.0, frames 4-9 use
  // 0.5 and frames 10-15 use 2.0.
  events.add(gain_event(4, 0.5));
  events.add(gain_event(10, 2.0));
  for (std::uint32_t channels : {1u, 2u}) {
    // Gain is reset before each run, because the events leave it at 2.0.
    core->values->gain.store(1.0);
    const auto out32 = run<float>(channels, 16, events);
    core->values->gain.store(1.0);
    const auto out64 = run<double>(channels, 16, events);
    // The reference is a float ramp, so its product with the gain matches the 32-bit output
    // exactly.
    Bus<float> reference(channels, 16);
    fill_ramp(reference);
    for (std::uint32_t c = 0; c < channels; ++c) {
      for (std::uint32_t i = 0; i < 16; ++i) {
        const float gain = i < 4 ? 1.0f : (i < 10 ? 0.5f : 2.0f);
        EXPECT_EQ(out32[c][i], reference.samples[c][i] * gain) << "channel " << c << " frame " << i;
        // The 64-bit path runs the same 32-bit arithmetic and widens.
        EXPECT_EQ(out64[c][i], static_cast<double>(out32[c][i])) << "channel " << c << " frame " << i;
      }
    }
  }
}

TEST_F(ProcessTest, InPlaceProcessingIsAllowed) {
  Bus<float> bus(2, 8);
  fill_ramp(bus);
  const auto before = bus.samples;
  core->values->gain.store(0.5);
  // The same buffer is passed as input and output, so the gained sample must land where it was
  // read from.
  auto p = make_process(8, &bus.buffer, &bus.buffer, nullptr, nullptr);
  EXPECT_EQ(plugin->process(plugin, &p), CLAP_PROCESS_CONTINUE);
  EXPECT_EQ(bus.samples[1][3], before[1][3] * 0.5f);
}

// One buffer-validation case: a name, the block's frames, a change made to a valid setup, the
// expected status, and the expected error text or null.
struct BufferCase {
  const char* name;
  std::uint32_t frames;
  // Mutates a valid stereo in/out pair into the case.
  void (*mutate)(clap_abi::clap_process&, std::array<clap_abi::clap_audio_buffer, 2>& outs, float** spare);
  clap_abi::clap_process_status status;
  const char* log;  // ring error after "plugin.process: invalid audio buffers: ", or null
};

TEST_F(ProcessTest, BufferValidation) {
  // With 0 frames, null channel pointers and aliasing ports are both accepted, while the same
  // shapes at 8 frames fail.
  const BufferCase cases[] = {
      {"valid", 8, [](auto&, auto&, float**) {}, CLAP_PROCESS_CONTINUE, nullptr},
      {"null output array", 8, [](auto& p, auto&, float**) { p.audio_outputs = nullptr; }, CLAP_PROCESS_ERROR,
       "invalid audio port buffer"},
      {"null input array", 8, [](auto& p, auto&, float**) { p.audio_inputs = nullptr; }, CLAP_PROCESS_ERROR,
       "invalid audio port buffer"},
      {"channels without lists", 8, [](auto&, auto& outs, float**) { outs[0].data32 = nullptr; },
       CLAP_PROCESS_ERROR, "invalid audio channel buffer"},
      {"null channel pointer", 8, [](auto&, auto& outs, float** spare) { spare[1] = nullptr; outs[0].data32 = spare; },
       CLAP_PROCESS_ERROR, "invalid audio channel buffer"},
      {"null channel pointer with 0 frames", 0,
       [](auto&, auto& outs, float** spare) { spare[0] = spare[1] = nullptr; outs[0].data32 = spare; },
       CLAP_PROCESS_CONTINUE, nullptr},
      {"two channels of one port alias", 8,
       [](auto&, auto& outs, float** spare) { spare[1] = spare[0]; outs[0].data32 = spare; }, CLAP_PROCESS_ERROR,
       "output audio buffers alias each other"},
      {"two ports alias", 8,
       [](auto& p, auto& outs, float**) {
         // Copying the first port into the second makes both ports share every channel pointer.
         outs[1] = outs[0];
         p.audio_outputs_count = 2;
       },
       CLAP_PROCESS_ERROR, "output audio buffers alias each other"},
      {"aliasing ports with 0 frames", 0,
       [](auto& p, auto& outs, float**) {
         outs[1] = outs[0];
         p.audio_outputs_count = 2;
       },
       CLAP_PROCESS_CONTINUE, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs.clear();
    Bus<float> in(2, 8);
    Bus<float> out(2, 8);
    // Both output slots start as copies of the valid output buffer, and only the first counts
    // unless a case raises the count to 2.
    std::array<clap_abi::clap_audio_buffer, 2> outs{out.buffer, out.buffer};
    // spare gives a case a pointer array to damage without touching out.pointers.
    float* spare[2] = {out.pointers[0], out.pointers[1]};
    auto p = make_process(c.frames, &in.buffer, outs.data(), nullptr, nullptr);
    c.mutate(p, outs, spare);
    EXPECT_EQ(plugin->process(plugin, &p), c.status);
    if (c.log != nullptr) {
      EXPECT_TRUE(logs.ring(Level::Error, kAbi, std::string("plugin.process: invalid audio buffers: ") + c.log));
    }
  }
}

TEST(SampleTypeChoice, PrefersSixtyFourBitsOnlyWhenBothSidesOfferIt) {
  float* f[1] = {nullptr};
  double* d[1] = {nullptr};
  float fs[4];
  double ds[4];
  f[0] = fs;
  d[0] = ds;
  // The fields are data32, data64, channel_count, latency and constant_mask, in that order.
  const clap_abi::clap_audio_buffer both{f, d, 1, 0, 0};
  const clap_abi::clap_audio_buffer only32{f, nullptr, 1, 0, 0};
  const clap_abi::clap_audio_buffer only64{nullptr, d, 1, 0, 0};
  const clap_abi::clap_audio_buffer none{nullptr, nullptr, 1, 0, 0};
  // Having no channels, empty places no demand on the sample type.
  const clap_abi::clap_audio_buffer empty{nullptr, nullptr, 0, 0, 0};

  struct Case {
    const clap_abi::clap_audio_buffer* in;
    const clap_abi::clap_audio_buffer* out;
    std::optional<vca::SampleType> type;
    std::optional<vca::AudioBufferError> error;
  } cases[] = {
      {&both, &only32, vca::SampleType::F32, std::nullopt},
      {&both, &both, vca::SampleType::F64, std::nullopt},
      {&only64, &only64, vca::SampleType::F64, std::nullopt},
      {&only32, nullptr, vca::SampleType::F32, std::nullopt},
      {&empty, &only64, vca::SampleType::F64, std::nullopt},
      {&only32, &only64, std::nullopt, vca::AudioBufferError::MismatchedSampleTypes},
      {nullptr, nullptr, std::nullopt, vca::AudioBufferError::MismatchedSampleTypes},
      {&none, &only32, std::nullopt, vca::AudioBufferError::InvalidChannelBuffer},
  };
  // F64 is chosen only when every side with channels offers 64-bit: both/both and only64/only64
  // give F64, and both/only32 gives F32. An empty input defers to the output. A null pair and
  // only32/only64 count as mismatched, and a side with a channel but no arrays is invalid.
  for (const auto& c : cases) {
    // The 4 frames passed in must reappear in the result.
    auto result = vca::audio_buffers_sample_type(c.in, c.out, 4);
    if (c.type) {
      ASSERT_TRUE(std::holds_alternative<vca::PortPairBuffers>(result));
      const auto& pair = std::get<vca::PortPairBuffers>(result);
      EXPECT_EQ(pair.sample_type, *c.type);
      EXPECT_EQ(pair.frames, 4u);
    } else {
      ASSERT_TRUE(std::holds_alternative<vca::AudioBufferError>(result));
      EXPECT_EQ(std::get<vca::AudioBufferError>(result), *c.error);
    }
  }
  EXPECT_EQ(vca::audio_buffer_error_text(vca::AudioBufferError::MismatchedSampleTypes),
            "input and output audio buffers use different sample types");
}

TEST_F(ProcessTest, StatusesAndFailures) {
  Bus<float> in(1, 4);
  Bus<float> out(1, 4);
  auto p = make_process(4, &in.buffer, &out.buffer, nullptr, nullptr);

  // A null process pointer returns SLEEP, not ERROR.
  EXPECT_EQ(plugin->process(plugin, nullptr), CLAP_PROCESS_SLEEP);
  EXPECT_TRUE(logs.ring(Level::Warn, kAbi, "plugin.process: null process pointer"));

  // With fail set, the processor returns an error, which process reports as ERROR with the error's
  // text.
  record->processor->fail = true;
  EXPECT_EQ(plugin->process(plugin, &p), CLAP_PROCESS_ERROR);
  EXPECT_TRUE(logs.ring(Level::Error, kAbi, "plugin.process: processor failed: invalid state"));

  record->processor->fail = false;
  // With fault set, the processor panics. The ffi layer logs the panic and process returns ERROR.
  record->processor->fault = true;
  EXPECT_EQ(plugin->process(plugin, &p), CLAP_PROCESS_ERROR);
  EXPECT_TRUE(logs.ring(Level::Error, "veva_clap_adapter::abi::ffi", "panic in CLAP callback: fake processor fault"));
  // The busy flag was released on the way out: processing goes on.
  record->processor->fault = false;
  EXPECT_EQ(plugin->process(plugin, &p), CLAP_PROCESS_CONTINUE);

  plugin->deactivate(plugin);
  // After deactivate there is no processor, so process sleeps and logs at debug level.
  EXPECT_EQ(plugin->process(plugin, &p), CLAP_PROCESS_SLEEP);
  EXPECT_TRUE(logs.ring(Level::Debug, kAbi, "plugin.process: no processor is available"));
}

TEST_F(ProcessTest, ABusyProcessorIsNeverWaitedFor) {
  // The processor is held by a process call on another thread.
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  // The hook sets inside and spins until release, keeping the audio thread's call in progress.
  record->processor->during_process = [&] {
    inside = true;
    while (!release) std::this_thread::yield();
  };
  std::thread audio([&] {
    Bus<float> in(1, 4);
    Bus<float> out(1, 4);
    auto p = make_process(4, &in.buffer, &out.buffer, nullptr, nullptr);
    plugin->process(plugin, &p);
  });
  while (!inside) std::this_thread::yield();
  Bus<float> in(1, 4);
  Bus<float> out(1, 4);
  auto p = make_process(4, &in.buffer, &out.buffer, nullptr, nullptr);
  // While the processor is held, a second process call returns SLEEP at once instead of waiting.
  EXPECT_EQ(plugin->process(plugin, &p), CLAP_PROCESS_SLEEP);
  // start_processing still succeeds while the processor is held.
  EXPECT_TRUE(plugin->start_processing(plugin));
  // reset is skipped with a warning, which resets staying 0 confirms.
  plugin->reset(plugin);
  // activate is refused here, with the instance still active from SetUp and its processor held.
  EXPECT_FALSE(plugin->activate(plugin, 48000.0, 1, 256));
  // The hook is cleared only after join, so the audio thread never runs it while it changes.
  release = true;
  audio.join();
  record->processor->during_process = nullptr;
  EXPECT_TRUE(logs.ring(Level::Warn, kAbi, "plugin.process: processor is busy"));
  EXPECT_TRUE(logs.ring(Level::Warn, kAbi, "plugin.reset: processor is busy"));
  EXPECT_EQ(record->processor->resets.load(), 0);
}

TEST_F(ProcessTest, TheProcessorReadsEveryEventKindInOrder) {
  InputList events;
  // Events in time order: a MIDI message at frame 2, a gain value at 3, a transport event at 5 and
  // a NaN gain at 6.
  clap_abi::clap_event_midi midi{};
  midi.header = {sizeof midi, 2, 0, clap_abi::CLAP_EVENT_MIDI, 0};
  midi.data[0] = 0x91;
  midi.data[1] = 60;
  // The third data byte is the zero velocity that the comment below refers to.
  midi.data[2] = 0;
  events.add(midi);
  events.add(gain_event(3, 0.25));
  clap_abi::clap_event_transport transport{};
  transport.header = {sizeof transport, 5, 0, clap_abi::CLAP_EVENT_TRANSPORT, 0};
  events.add(transport);
  auto nan_value = gain_event(6, std::nan(""));
  events.add(nan_value);
  run<float>(1, 8, events);
  const auto& seen = record->processor->seen;
  // Only three events reach the processor, since the NaN value is dropped.
  ASSERT_EQ(record->processor->seen_count.load(), 3u);
  EXPECT_EQ(seen[0].kind, 1u);  // note-on with velocity 0 arrives as note-off
  EXPECT_EQ(seen[0].time, 2u);
  // For the MIDI event the recorded id is its second data byte, 60.
  EXPECT_EQ(seen[0].id, 60u);
  EXPECT_EQ(seen[1].kind, 8u);
  EXPECT_EQ(seen[1].value, 0.25);
  EXPECT_EQ(seen[2].kind, 12u);
  EXPECT_EQ(seen[2].time, 5u);
  // The non-finite value never reached the processor or the store.
  EXPECT_EQ(core->values->gain.load(), 0.25);
}

}  // namespace
}  // namespace veva_clap_adapter_testing
