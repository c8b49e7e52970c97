// Concurrency stress runs for ThreadSanitizer (and the sanitizers of the
// default build): the audio thread's process call against activation on the
// main thread, and editor edit producers against the drain.

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "../tests/instance_fixture.hpp"

namespace veva_clap_adapter_testing {
namespace {

using namespace clap_abi;
using Clock = std::chrono::steady_clock;

// Runs the adapter under concurrent calls for ThreadSanitizer using the `AdapterTest` fixture. The
// first test has an audio thread loop `start_processing`, `process` and `reset` while the main
// thread toggles activation for `kRunTime`. The second has three producers push gesture triples
// into the shared `parameter_edits` while the main thread drains them alternately through
// `process` and params `flush`. The third calls `show` from two threads and uses the fake editor's
// `during_show` hook to detect overlapping calls.
constexpr auto kRunTime = std::chrono::milliseconds(1500);

TEST_F(AdapterTest, ProcessAgainstActivateAndDeactivate) {
  ASSERT_NE(create(), nullptr);
  std::atomic<bool> stop{false};
  std::atomic<long> continued{0};
  std::atomic<long> slept{0};
  std::atomic<long> errors{0};

  std::thread audio([&] {
    std::vector<float> in(64, 0.25f);
    std::vector<float> out(64);
    float* in_ptr[1] = {in.data()};
    float* out_ptr[1] = {out.data()};
    clap_audio_buffer in_buffer{in_ptr, nullptr, 1, 0, 0};
    clap_audio_buffer out_buffer{out_ptr, nullptr, 1, 0, 0};
    // The output list is far larger than any block needs, so a full list never affects the result.
    OutputList events(1 << 20);
    clap_process p{};
    p.frames_count = 64;
    p.audio_inputs = &in_buffer;
    p.audio_inputs_count = 1;
    p.audio_outputs = &out_buffer;
    p.audio_outputs_count = 1;
    p.out_events = events.get();
    while (!stop.load()) {
      // `start_processing` and `reset` run every pass whether or not the plug-in is active at that
      // moment, and their results are ignored; only `process` results are counted.
      plugin->start_processing(plugin);
      switch (plugin->process(plugin, &p)) {
        case CLAP_PROCESS_CONTINUE: continued.fetch_add(1); break;
        case CLAP_PROCESS_SLEEP: slept.fetch_add(1); break;
        default: errors.fetch_add(1); break;
      }
      plugin->reset(plugin);
    }
  });

  const auto end = Clock::now() + kRunTime;
  int cycles = 0;
  while (Clock::now() < end) {
    // `cycles` counts only successful activations, yet `deactivate` runs every pass. The recorded
    // deactivations must still equal `cycles`, so an unmatched `deactivate` must not reach the
    // product.
    if (plugin->activate(plugin, 48000.0, 1, 64)) ++cycles;
    std::this_thread::yield();
    plugin->deactivate(plugin);
  }
  stop = true;
  audio.join();
  EXPECT_GT(cycles, 0);
  EXPECT_EQ(errors.load(), 0);
  EXPECT_GT(continued.load() + slept.load(), 0);
  EXPECT_EQ(record->deactivations, cycles);
}

TEST_F(AdapterTest, EditProducersAgainstTheDrain) {
  ASSERT_NE(create(), nullptr);
  ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 64));
  constexpr int kProducers = 3;
  constexpr int kGestures = 400;
  std::atomic<int> done{0};
  std::vector<std::thread> producers;
  for (int t = 0; t < kProducers; ++t) {
    producers.emplace_back([&, t] {
      auto& edits = *record->parameter_edits;
      // Each producer edits only the parameter whose id is its own index, so order can be checked
      // per producer.
      const auto id = static_cast<std::uint32_t>(t);
      for (int g = 0; g < kGestures; ++g) {
        edits.begin_gesture(id);
        // The value g/1000 lets the checker match the g-th value to its gesture.
        edits.set_value(id, g / 1000.0);
        edits.end_gesture(id);
      }
      done.fetch_add(1);
    });
  }

  // Process and flush both drain; an output list of a few events at a time
  // makes refusals and retries common.
  std::vector<std::vector<std::uint8_t>> received;
  std::vector<std::uint32_t> kinds_per_id[kProducers];
  std::vector<double> values_per_id[kProducers];
  const auto* params = extension<clap_plugin_params>("clap.params");
  bool use_flush = false;
  // Sorts drained events by `param_id`, read through the gesture layout for every event type.
  // `ASSERT_LT` here returns only from the lambda.
  auto collect = [&](const OutputList& out) {
    for (std::size_t i = 0; i < out.size(); ++i) {
      const auto& h = out.header(i);
      const std::uint32_t id = out.as<clap_event_param_gesture>(i).param_id;
      ASSERT_LT(id, static_cast<std::uint32_t>(kProducers));
      kinds_per_id[id].push_back(h.type);
      if (h.type == CLAP_EVENT_PARAM_VALUE) values_per_id[id].push_back(out.as<clap_event_param_value>(i).value);
    }
  };
  for (;;) {
    // Sampled before draining, so the loop ends only after a pass that started with every producer
    // finished and got no events and no refusals.
    const bool finished = done.load() == kProducers;
    // Five events per list keeps refusals and retries frequent.
    OutputList out(5);
    if (use_flush) {
      params->flush(plugin, nullptr, out.get());
    } else {
      clap_process p{};
      p.out_events = out.get();
      plugin->process(plugin, &p);
    }
    use_flush = !use_flush;
    collect(out);
    if (finished && out.size() == 0 && out.refusals == 0) break;
  }
  for (auto& t : producers) t.join();

  // Nothing lost, nothing reordered within a producer.
  for (int id = 0; id < kProducers; ++id) {
    // Three events per gesture gives 1200 per producer; any loss or duplicate changes the count.
    ASSERT_EQ(kinds_per_id[id].size(), static_cast<std::size_t>(3 * kGestures)) << id;
    for (int g = 0; g < kGestures; ++g) {
      EXPECT_EQ(kinds_per_id[id][3 * g], CLAP_EVENT_PARAM_GESTURE_BEGIN);
      EXPECT_EQ(kinds_per_id[id][3 * g + 1], CLAP_EVENT_PARAM_VALUE);
      EXPECT_EQ(kinds_per_id[id][3 * g + 2], CLAP_EVENT_PARAM_GESTURE_END);
      EXPECT_EQ(values_per_id[id][g], g / 1000.0);
    }
  }
}

TEST_F(AdapterTest, GuiCallsFromTwoThreadsNeverOverlap) {
  ASSERT_NE(create(), nullptr);
  const auto* gui = extension<clap_plugin_gui>("clap.gui");
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  // The counter is raised on entry, and a nonzero old value means another thread was already
  // inside `show`.
  core->gui_object->during_show = [&] {
    if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
    std::this_thread::yield();
    inside.fetch_sub(1);
  };
  auto hammer = [&] {
    for (int i = 0; i < 20000; ++i) gui->show(plugin);
  };
  std::thread a(hammer);
  std::thread b(hammer);
  a.join();
  b.join();
  core->gui_object->during_show = nullptr;
  EXPECT_EQ(overlaps.load(), 0);
}

}  // namespace
}  // namespace veva_clap_adapter_testing
