// The parameter store shared by the host's audio thread (process and flush),
// the main thread (values, save, restore) and a reader standing in for the
// editor's poll, all at once on one active instance.
#include <atomic>
#include <thread>

#include "strict_json/strict_json.hpp"
#include "tarrow_instance.hpp"

namespace tarrow_host {
namespace {

using Stereo = std::vector<std::vector<float>>;
constexpr std::uint32_t kGain = 22;  // amp.gain, 0..10

// The comparison is exact, so any value other than the listed ones counts as bad.
bool one_of(double v, std::initializer_list<double> allowed) {
  for (double a : allowed) {
    if (v == a) return true;
  }
  return false;
}

TEST(StoreStress, AudioFlushSaveRestoreAndReadersTogether) {
  TarrowInstance t;
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(t.activate(48000.0, 256));

  // The two documents differ in gain, which is params index 21 and id 22 (2.5 against 7.5), and in
  // the first three switches. On the 0..10 gain these are the 0.25 and 0.75 the audio thread
  // sends, so every writer stores one of the same two gains.
  const Bytes low = bytes_of(R"({"params":[0,-75.5,0,6,-9,0.55,0,0.4,0.25,0.8,0.35,0.6,0.5,0.45,0.55,0.5,0.3,)"
                             R"(0.35,0.5,0.2,0.4,2.5],"switches":[1,0,1],"bypass":false})");
  const Bytes high = bytes_of(R"({"params":[0,-75.5,0,6,-9,0.55,0,0.4,0.25,0.8,0.35,0.6,0.5,0.45,0.55,0.5,0.3,)"
                              R"(0.35,0.5,0.2,0.4,7.5],"switches":[0,1,0],"bypass":false})");
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};

  // The audio thread runs 4000 blocks of 64 frames. Each block has a gain event at a moving frame
  // and a toggle of switch 64 at frame 32, and every seventh block flushes instead of processing.
  // Each non-finite sample counts as bad.
  std::thread audio([&] {
    const Stereo in{test_signal(64), test_signal(64, 48000.0, 5)};
    for (int block = 0; block < 4000; ++block) {
      clap_test_host::InputEventList events;
      events.param_value(static_cast<std::uint32_t>(block % 64), kGain, block % 2 == 0 ? 0.25 : 0.75);
      events.param_value(32, 64, static_cast<double>(block % 2));
      if (block % 7 == 0) {
        // Between process calls the host may flush on the audio thread.
        t.flush(events);
      } else {
        const auto out = t.process(in, 2, events);
        for (const auto& c : out) {
          for (float x : c) {
            if (!std::isfinite(x)) bad.fetch_add(1);
          }
        }
      }
    }
    stop.store(true);
  });
  // The poller also accepts the gain as it was read here.
  const double initial_gain = t.value(kGain);
  // The poller requires every get_value to succeed with a value within 0..1.
  std::thread poll([&] {
    while (!stop.load()) {
      for (std::uint32_t id = 0; id < kParamCount; ++id) {
        double v = -1.0;
        if (!t.params().get_value(t.plugin(), id, &v) || !(v >= 0.0 && v <= 1.0)) bad.fetch_add(1);
      }
      if (!one_of(t.value(kGain), {initial_gain, 0.25, 0.75})) bad.fetch_add(1);
    }
  });

  int restores = 0;
  // The main thread alternates restores and saves until the audio thread stops. Each save must
  // parse strictly, keep 63 params and 21 switches, and hold a gain of 2.5 or 7.5.
  while (!stop.load()) {
    ASSERT_TRUE(t.load(restores % 2 == 0 ? low : high));
    ++restores;
    const auto saved = t.save();
    ASSERT_TRUE(saved.has_value());
    const auto doc = strict_json::parse(text_of(*saved));
    ASSERT_TRUE(doc.has_value());
    ASSERT_EQ((*doc)["params"].size(), 63u);
    ASSERT_EQ((*doc)["switches"].size(), 21u);
    const double gain = (*doc)["params"][21].get<double>();
    if (!one_of(gain, {2.5, 7.5})) bad.fetch_add(1);
  }
  audio.join();
  poll.join();
  // bad gathers failures from all three threads and is only checked after both joins.
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(restores, 0);
  t.deactivate();
}

}  // namespace
}  // namespace tarrow_host
