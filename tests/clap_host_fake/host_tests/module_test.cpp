// The adapter driven through dlopen and clap_entry, as a DAW drives it, with
// the fake product behind it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "clap_abi/clap_abi.hpp"
#include "clap_test_host/host.hpp"
#include "clap_test_host/module.hpp"

namespace {

using namespace clap_abi;
using clap_test_host::Module;
using clap_test_host::TestHost;

// Drives the fake gain module through `dlopen` and `clap_entry` with a test host that offers the
// params extension. Each test gets one created and initialised plug-in from the fixture. The
// capture-free host callbacks record into the fixture's `HostParams` through the global pointer
// that `SetUp` installs, so only one test may run at a time. `Events` stores events as byte copies
// and serves as both an input and an output list. `Stream` is a stream with a chunk limit that can
// also lie about its reads, and it backs the state tests. `kGainParamId` is the id every gain
// event and `get_value` call here uses.
constexpr std::uint32_t kGainParamId = 7;

// What the host's params extension saw; one test at a time per process.
struct HostParams {
  int flush_requests = 0;
  std::vector<std::uint32_t> rescans;
  // Runs inside `request_flush`, letting a test call back into the plug-in from within the host
  // callback.
  std::function<void()> on_request_flush;
};
// Points at the running fixture's member from `SetUp` until `TearDown`; the lambdas in
// `kHostParams` can reach test state only through it.
HostParams* g_host_params = nullptr;

// Entries follow the `clap_host_params` order: rescan records its flags, clear does nothing, and
// `request_flush` counts the call and runs the optional hook.
const clap_host_params kHostParams{
    [](const clap_host*, std::uint32_t flags) { g_host_params->rescans.push_back(flags); },
    [](const clap_host*, clap_id, std::uint32_t) {},
    [](const clap_host*) {
      ++g_host_params->flush_requests;
      if (g_host_params->on_request_flush) g_host_params->on_request_flush();
    },
};

// Each event is kept as a copy of its bytes, so events of any type fit and a whole list can be
// copied. Both list views find this object through `ctx`.
struct Events {
  std::vector<std::vector<std::uint8_t>> stored;
  // An output push past this count returns false; a test lowers it to make the plug-in meet a full
  // list.
  std::size_t capacity = 1 << 16;
  // `ctx` is set to this at construction, so a copied `Events` still points at its source until
  // `ctx` is reassigned.
  clap_input_events in{this, [](const clap_input_events* l) {
                              return static_cast<std::uint32_t>(static_cast<Events*>(l->ctx)->stored.size());
                            },
                       [](const clap_input_events* l, std::uint32_t i) {
                         return reinterpret_cast<const clap_event_header*>(static_cast<Events*>(l->ctx)->stored[i].data());
                       }};
  clap_output_events out{this, [](const clap_output_events* l, const clap_event_header* e) {
                           auto* self = static_cast<Events*>(l->ctx);
                           if (self->stored.size() >= self->capacity) return false;
                           const auto* bytes = reinterpret_cast<const std::uint8_t*>(e);
                           // Copies `e->size` bytes, so the header's size must cover the whole
                           // event.
                           self->stored.emplace_back(bytes, bytes + e->size);
                           return true;
                         }};
  // Copies `sizeof r` bytes, so `Record` must be a complete event struct whose header size equals
  // its own size.
  template <typename Record>
  void add(const Record& r) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&r);
    stored.emplace_back(bytes, bytes + sizeof r);
  }
  std::uint16_t type(std::size_t i) const { return reinterpret_cast<const clap_event_header*>(stored[i].data())->type; }
};

class ModuleTest : public ::testing::Test {
 protected:
  // Any failed `ASSERT` returns from `SetUp` early, leaving `plugin` null; `TearDown` checks for
  // that.
  void SetUp() override {
    g_host_params = &params;
    // The host extension is offered before the plug-in is created, so it is there from the
    // plug-in's first call.
    host.offer_extension(CLAP_EXT_PARAMS, &kHostParams);
    std::string error;
    module = Module::load(FAKE_GAIN_MODULE_PATH, error);
    ASSERT_NE(module, nullptr) << error;
    ASSERT_TRUE(module->init());
    const auto* factory = module->plugin_factory();
    ASSERT_NE(factory, nullptr);
    plugin = factory->create_plugin(factory, host.clap_host(), "com.example.fake-gain");
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(plugin->init(plugin));
  }
  void TearDown() override {
    // The plug-in is destroyed before the module is released, since `destroy` runs code inside the
    // loaded library.
    if (plugin != nullptr) plugin->destroy(plugin);
    module.reset();
    g_host_params = nullptr;
  }
  template <typename T>
  const T* ext(const char* id) {
    return static_cast<const T*>(plugin->get_extension(plugin, id));
  }

  HostParams params;
  TestHost host{"clap-test-host"};
  std::unique_ptr<Module> module;
  const clap_plugin* plugin = nullptr;
};

// `create_plugin` needs the exact id: a trailing space or one missing character is refused.
// `start_processing` fails unless the plug-in is active, a second `activate` fails, and a repeated
// `deactivate` is tolerated. Reactivating at a new rate works.
TEST_F(ModuleTest, FactoryRefusesNearMissIdsAndLifecycleOrderErrors) {
  const auto* factory = module->plugin_factory();
  EXPECT_EQ(factory->create_plugin(factory, host.clap_host(), "com.example.fake-gain "), nullptr);
  EXPECT_EQ(factory->create_plugin(factory, host.clap_host(), "com.example.fake-gai"), nullptr);
  EXPECT_FALSE(plugin->start_processing(plugin));
  ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 64));
  EXPECT_FALSE(plugin->activate(plugin, 48000.0, 1, 64));
  EXPECT_TRUE(plugin->start_processing(plugin));
  plugin->stop_processing(plugin);
  plugin->deactivate(plugin);
  plugin->deactivate(plugin);
  EXPECT_FALSE(plugin->start_processing(plugin));
  EXPECT_TRUE(plugin->activate(plugin, 44100.0, 1, 64));
  // Destroy while active is the host's right.
}

TEST_F(ModuleTest, ExtensionIds) {
  for (const char* id : {"clap.audio-ports", "clap.configurable-audio-ports/1", "clap.configurable-audio-ports.draft1",
                         "clap.params", "clap.state", "clap.gui", "clap.latency", "clap.plugin-info-as-vst3/0"}) {
    EXPECT_NE(plugin->get_extension(plugin, id), nullptr) << id;
  }
  // Extension ids are matched exactly and case-sensitively, so a trailing dot or a capital letter
  // finds nothing.
  for (const char* id : {"clap.note-ports", "clap.render", "clap.tail", "clap.params.", "clap.Params"}) {
    EXPECT_EQ(plugin->get_extension(plugin, id), nullptr) << id;
  }
  // Latency is read without activation and must be 64 samples.
  EXPECT_EQ(ext<clap_plugin_latency>("clap.latency")->get(plugin), 64u);
}

// Builds one input and one output port of 32 frames, with channel c's input at 0.8·sin(0.3·i + c).
// It fills `data32` or `data64` by `Sample` type, runs a single process call and returns the
// output channels.
template <typename Sample>
std::vector<std::vector<Sample>> run_block(const clap_plugin* plugin, std::uint32_t channels, Events& in_events,
                                           Events& out_events, clap_process_status* status) {
  constexpr std::uint32_t kFrames = 32;
  std::vector<std::vector<Sample>> in(channels, std::vector<Sample>(kFrames));
  std::vector<std::vector<Sample>> out(channels, std::vector<Sample>(kFrames));
  std::vector<Sample*> in_ptrs;
  std::vector<Sample*> out_ptrs;
  for (std::uint32_t c = 0; c < channels; ++c) {
    for (std::uint32_t i = 0; i < kFrames; ++i) in[c][i] = static_cast<Sample>(std::sin(0.3 * i + c) * 0.8);
    in_ptrs.push_back(in[c].data());
    out_ptrs.push_back(out[c].data());
  }
  clap_audio_buffer in_buffer{};
  clap_audio_buffer out_buffer{};
  if constexpr (std::is_same_v<Sample, float>) {
    in_buffer.data32 = in_ptrs.data();
    out_buffer.data32 = out_ptrs.data();
  } else {
    in_buffer.data64 = in_ptrs.data();
    out_buffer.data64 = out_ptrs.data();
  }
  in_buffer.channel_count = out_buffer.channel_count = channels;
  clap_process p{};
  // -1 marks the steady time as unavailable.
  p.steady_time = -1;
  p.frames_count = kFrames;
  p.audio_inputs = &in_buffer;
  p.audio_inputs_count = 1;
  p.audio_outputs = &out_buffer;
  p.audio_outputs_count = 1;
  p.in_events = &in_events.in;
  p.out_events = &out_events.out;
  *status = plugin->process(plugin, &p);
  return out;
}

clap_event_param_value gain_at(std::uint32_t time, double value) {
  clap_event_param_value e{};
  // Flags 0; the note id, port, channel and key below are -1, the wildcard, so the event targets
  // the parameter as a whole.
  e.header = {sizeof e, time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
  e.param_id = kGainParamId;
  e.note_id = -1;
  e.port_index = e.channel = e.key = -1;
  e.value = value;
  return e;
}

// Gain events at frames 0, 5 and 20 make frames 0–4 use 1.0, frames 5–19 use 0.3 and frames 20–31
// use 1.7. The expected output is a single float multiply, and each 64-bit sample must equal the
// widened 32-bit one exactly.
TEST_F(ModuleTest, ProcessMonoAndStereoIn32And64Bits) {
  ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 64));
  for (std::uint32_t channels : {1u, 2u}) {
    Events events32;
    events32.add(gain_at(0, 1.0));
    events32.add(gain_at(5, 0.3));
    events32.add(gain_at(20, 1.7));
    Events events64 = events32;
    // The copy still points `in.ctx` at `events32`, so it is redirected; the copied `out` list is
    // never passed to the plug-in.
    events64.in.ctx = &events64;
    Events out32;
    Events out64;
    clap_process_status status = 0;
    const auto samples32 = run_block<float>(plugin, channels, events32, out32, &status);
    EXPECT_EQ(status, CLAP_PROCESS_CONTINUE);
    const auto samples64 = run_block<double>(plugin, channels, events64, out64, &status);
    EXPECT_EQ(status, CLAP_PROCESS_CONTINUE);
    for (std::uint32_t c = 0; c < channels; ++c) {
      for (std::uint32_t i = 0; i < 32; ++i) {
        EXPECT_EQ(samples64[c][i], static_cast<double>(samples32[c][i])) << c << " " << i;
        const float input = static_cast<float>(std::sin(0.3 * i + c) * 0.8);
        const float gain = i < 5 ? 1.0f : (i < 20 ? 0.3f : 1.7f);
        EXPECT_EQ(samples32[c][i], input * gain) << c << " " << i;
      }
    }
  }
}

TEST_F(ModuleTest, AliasedOutputsAreRefused) {
  ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 64));
  std::vector<float> shared(16);
  // Both output channels point at one buffer, and `process` must answer with an error.
  float* ptrs[2] = {shared.data(), shared.data()};
  clap_audio_buffer out{ptrs, nullptr, 2, 0, 0};
  clap_process p{};
  p.frames_count = 16;
  p.audio_outputs = &out;
  p.audio_outputs_count = 1;
  EXPECT_EQ(plugin->process(plugin, &p), CLAP_PROCESS_ERROR);
}

TEST_F(ModuleTest, EditorEditsLeaveInGestureOrderAndWaitWhenTheListIsFull) {
  const auto* gui = ext<clap_plugin_gui>("clap.gui");
  ASSERT_TRUE(gui->create(plugin, "win32", false));
  // Showing the fake editor produces three edits, and each one requests a flush.
  ASSERT_TRUE(gui->show(plugin));  // the fake editor turns the gain knob
  EXPECT_EQ(params.flush_requests, 3);

  ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 64));
  Events none;
  Events two;
  // Capacity 2 lets gesture begin and value through; the refused gesture end must stay queued and
  // arrive first at the next flush.
  two.capacity = 2;
  clap_process_status status = 0;
  run_block<float>(plugin, 2, none, two, &status);
  ASSERT_EQ(two.stored.size(), 2u);
  EXPECT_EQ(two.type(0), CLAP_EVENT_PARAM_GESTURE_BEGIN);
  EXPECT_EQ(two.type(1), CLAP_EVENT_PARAM_VALUE);

  Events rest;
  ext<clap_plugin_params>("clap.params")->flush(plugin, nullptr, &rest.out);
  ASSERT_EQ(rest.stored.size(), 1u);
  EXPECT_EQ(rest.type(0), CLAP_EVENT_PARAM_GESTURE_END);
}

TEST_F(ModuleTest, AHostReenteringTheGuiFromItsCallbackIsRefused) {
  const auto* gui = ext<clap_plugin_gui>("clap.gui");
  ASSERT_TRUE(gui->create(plugin, "win32", false));
  std::vector<bool> inner;
  // Every call back into the GUI from inside `request_flush` during `show` must return false; the
  // same call made afterwards from outside succeeds.
  params.on_request_flush = [&] { inner.push_back(gui->set_size(plugin, 1200, 800)); };
  EXPECT_TRUE(gui->show(plugin));
  EXPECT_EQ(inner, (std::vector<bool>{false, false, false}));
  params.on_request_flush = nullptr;
  EXPECT_TRUE(gui->set_size(plugin, 1200, 800));
}

struct Stream {
  std::vector<std::uint8_t> data;
  std::size_t position = 0;
  std::uint64_t chunk = 1;
  // With `claim` set, reads ignore the buffer and position, which feeds `load` impossible byte
  // counts.
  std::int64_t claim = 0;  // when not 0, every read returns this
  clap_ostream out{this, [](const clap_ostream* s, const void* b, std::uint64_t n) -> std::int64_t {
                     auto* self = static_cast<Stream*>(s->ctx);
                     // Writes accept at most `chunk` bytes per call, so `save` must loop over
                     // partial writes.
                     const std::uint64_t take = std::min(n, self->chunk);
                     const auto* bytes = static_cast<const std::uint8_t*>(b);
                     self->data.insert(self->data.end(), bytes, bytes + take);
                     return static_cast<std::int64_t>(take);
                   }};
  clap_istream in{this, [](const clap_istream* s, void* b, std::uint64_t n) -> std::int64_t {
                    auto* self = static_cast<Stream*>(s->ctx);
                    if (self->claim != 0) return self->claim;
                    // The smallest of the request, the chunk and what is left, so reads return 0
                    // at the end of `data`.
                    const std::uint64_t take = std::min({n, self->chunk, self->data.size() - self->position});
                    if (take > 0) std::memcpy(b, self->data.data() + self->position, take);
                    self->position += take;
                    return static_cast<std::int64_t>(take);
                  }};
};

TEST_F(ModuleTest, StateRoundTripsAndBadStreams) {
  const auto* state = ext<clap_plugin_state>("clap.state");
  const auto* params_ext = ext<clap_plugin_params>("clap.params");
  // Set the gain through a host flush, save in 1-byte writes.
  Events in;
  in.add(gain_at(0, 0.375));
  params_ext->flush(plugin, &in.in, nullptr);
  Stream saved;
  ASSERT_TRUE(state->save(plugin, &saved.out));
  EXPECT_EQ(std::string(saved.data.begin(), saved.data.end()), std::string("FAKE\x05" "0.375!"));

  // Change it, then restore in 1-byte reads.
  Events other;
  other.add(gain_at(0, 1.5));
  params_ext->flush(plugin, &other.in, nullptr);
  Stream load{saved.data};
  // Loading in 1-byte reads restores 0.375 and asks the host for exactly one value rescan.
  ASSERT_TRUE(state->load(plugin, &load.in));
  double gain = 0.0;
  ASSERT_TRUE(params_ext->get_value(plugin, kGainParamId, &gain));
  EXPECT_EQ(gain, 0.375);
  EXPECT_EQ(params.rescans, (std::vector<std::uint32_t>{CLAP_PARAM_RESCAN_VALUES}));

  // A negative count and claims of 4097 and 2^40 bytes must each make `load` fail.
  for (std::int64_t claim : {std::int64_t{-1}, std::int64_t{4097}, std::int64_t{1} << 40}) {
    Stream bad{saved.data};
    bad.claim = claim;
    EXPECT_FALSE(state->load(plugin, &bad.in)) << claim;
  }
  // Every strict prefix of the saved bytes, including the empty one, must be refused even when
  // read in large chunks.
  for (std::size_t n = 0; n < saved.data.size(); ++n) {
    Stream prefix{std::vector<std::uint8_t>(saved.data.begin(), saved.data.begin() + static_cast<std::ptrdiff_t>(n))};
    prefix.chunk = 4096;
    EXPECT_FALSE(state->load(plugin, &prefix.in)) << n;
  }
  // None of the failed loads may change the gain or ask for another rescan.
  ASSERT_TRUE(params_ext->get_value(plugin, kGainParamId, &gain));
  EXPECT_EQ(gain, 0.375);
  EXPECT_EQ(params.rescans.size(), 1u);
}

}  // namespace
