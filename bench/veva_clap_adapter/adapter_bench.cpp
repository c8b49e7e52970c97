// What the adapter adds to a block: the process call (edit drain, buffer
// checks, busy flag, event wrappers) against calling the same processor
// directly, plus the parameter-edit drain and host event conversion alone.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "clap_abi/clap_abi.hpp"
#include "veva_clap_adapter/testing/fake_product.hpp"
#include "veva_clap_adapter/host_bindings.hpp"
#include "veva_clap_adapter/instance.hpp"

namespace {

using namespace clap_abi;
namespace vca = veva_clap_adapter;

// Sets the length of every buffer, the maximum frame count given to activate and each block's
// frame count; the gain events at offsets 0, 64, 128 and 192 all fall inside it.
constexpr std::uint32_t kFrames = 256;
constexpr double kSampleRate = 48000.0;

// Each event is kept as a byte copy, and the two C callback tables use this object as their ctx,
// so the callbacks read and count through it.
struct EventList {
  std::vector<std::vector<std::uint8_t>> events;
  std::size_t pushed = 0;
  clap_input_events in{this,
                       [](const clap_input_events* l) {
                         return static_cast<std::uint32_t>(static_cast<EventList*>(l->ctx)->events.size());
                       },
                       [](const clap_input_events* l, std::uint32_t i) {
                         return reinterpret_cast<const clap_event_header*>(
                             static_cast<EventList*>(l->ctx)->events[i].data());
                       }};
  // Accepts and counts every pushed event without storing it, so output cost stays minimal.
  clap_output_events out{this, [](const clap_output_events* l, const clap_event_header*) {
                           ++static_cast<EventList*>(l->ctx)->pushed;
                           return true;
                         }};
  // The header's size is sizeof e, its time is the sample offset in the block, it is in the core
  // event space with type PARAM_VALUE and flags 0, and it targets the fake product's gain
  // parameter.
  void add_gain(std::uint32_t time, double value) {
    clap_event_param_value e{};
    e.header = {sizeof e, time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    e.param_id = veva_clap_adapter_testing::kGainParamId;
    e.value = value;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&e);
    events.emplace_back(bytes, bytes + sizeof e);
  }
};

// Left input is constant 0.1 and right is -0.1. The pointer arrays are declared after the vectors,
// so data() points at storage that already exists. Each buffer has two channels, no 64-bit data,
// zero latency and a zero constant mask.
struct StereoBlock {
  std::vector<float> l = std::vector<float>(kFrames, 0.1f);
  std::vector<float> r = std::vector<float>(kFrames, -0.1f);
  std::vector<float> ol = std::vector<float>(kFrames);
  std::vector<float> orr = std::vector<float>(kFrames);
  float* in_ptrs[2] = {l.data(), r.data()};
  float* out_ptrs[2] = {ol.data(), orr.data()};
  clap_audio_buffer in{in_ptrs, nullptr, 2, 0, 0};
  clap_audio_buffer out{out_ptrs, nullptr, 2, 0, 0};
};

const clap_plugin_descriptor kDescriptor{CLAP_VERSION, veva_clap_adapter_testing::kPluginId, "Fake Gain", "", "", "", "",
                                         "0.0.1", "", nullptr};

// get_extension returns null for every id, so the adapter sees a host that offers no extensions.
clap_host make_host() {
  clap_host host{};
  host.clap_version = CLAP_VERSION;
  host.name = "bench";
  host.get_extension = [](const clap_host*, const char*) -> const void* { return nullptr; };
  return host;
}

// With kIsRate the total audio seconds are divided by the run's time. For example, 1,000,000
// blocks of 256 frames give about 5333 s of audio; if that run takes 2 s, the counter reads about
// 2667.
void set_rate(benchmark::State& state) {
  // Seconds of audio per second of CPU time at 48 kHz.
  state.counters["audio_x_realtime"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kFrames / kSampleRate, benchmark::Counter::kIsRate);
}

// The offsets 0, 64, 128 and 192 give the values 0.5, 0.625, 0.75 and 0.875.
EventList four_gain_events() {
  EventList events;
  for (std::uint32_t t : {0u, 64u, 128u, 192u}) events.add_gain(t, 0.5 + t / 512.0);
  return events;
}

// The same clap_process struct and the same four events are reused for every call, so each block
// reads all four events again.
void BM_ProcessThroughAdapter(benchmark::State& state) {
  clap_host host = make_host();
  auto& product = veva_clap_adapter_testing::fake_entry_product();
  const clap_plugin* plugin =
      vca::create_plugin_instance(product, &kDescriptor, veva_clap_adapter_testing::kPluginId, &host, vca::HostContext{}, "bench");
  plugin->activate(plugin, kSampleRate, 1, kFrames);
  StereoBlock block;
  EventList events = four_gain_events();
  clap_process p{};
  p.frames_count = kFrames;
  p.audio_inputs = &block.in;
  p.audio_inputs_count = 1;
  p.audio_outputs = &block.out;
  p.audio_outputs_count = 1;
  p.in_events = &events.in;
  p.out_events = &events.out;
  for (auto _ : state) {
    // ClobberMemory makes the processor's writes to the output buffers count as observed.
    benchmark::DoNotOptimize(plugin->process(plugin, &p));
    benchmark::ClobberMemory();
  }
  set_rate(state);
  plugin->destroy(plugin);
}
BENCHMARK(BM_ProcessThroughAdapter);

// The baseline: the same processor and events without the adapter's call.
void BM_ProcessorDirect(benchmark::State& state) {
  auto values = std::make_shared<veva_clap_adapter_testing::FakeParamValues>();
  veva_clap_adapter_testing::FakeProcessor processor(values);
  StereoBlock block;
  EventList events = four_gain_events();
  // The output wrapper can live across iterations. The input wrapper is rebuilt on each pass
  // because reading with next() advances it, and each block has to start again from event 0.
  vca::OutputEvents out(&events.out);
  for (auto _ : state) {
    vca::InputEvents in(&events.in);
    vca::ProcessContext context{std::nullopt, vca::ValidatedAudioBuffers{{&block.in, 1}, {&block.out, 1}, kFrames},
                                in, out, kFrames};
    benchmark::DoNotOptimize(processor.process(context));
    benchmark::ClobberMemory();
  }
  set_rate(state);
}
BENCHMARK(BM_ProcessorDirect);

// An editor gesture end to end: three edits queued (each asking the host for
// a flush) and drained into the host's list.
void BM_QueueAndDrainOneGesture(benchmark::State& state) {
  auto link = std::make_shared<vca::HostLink>(nullptr);
  vca::params::ParameterEditQueue queue(link, nullptr);
  EventList sink;
  vca::OutputEvents out(&sink.out);
  for (auto _ : state) {
    queue.begin_gesture(3);
    queue.set_value(3, 0.25);
    queue.end_gesture(3);
    // Draining in the same iteration means every iteration starts with an empty queue.
    queue.drain(out);
  }
  // pushed holds the total number of events drained over the whole run.
  benchmark::DoNotOptimize(sink.pushed);
}
BENCHMARK(BM_QueueAndDrainOneGesture);

// There are 64 gain events at offsets 0 to 63, with values t/64 running from 0 to 0.984.
void BM_ReadSixtyFourEvents(benchmark::State& state) {
  EventList events;
  for (std::uint32_t t = 0; t < 64; ++t) events.add_gain(t, t / 64.0);
  for (auto _ : state) {
    vca::InputEvents in(&events.in);
    double sum = 0.0;
    while (auto e = in.next()) sum += std::get<vca::events::ParamValue>(*e).value;
    benchmark::DoNotOptimize(sum);
  }
  // Items are counted per event read, so the reported rate is events per second.
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_ReadSixtyFourEvents);

}  // namespace
