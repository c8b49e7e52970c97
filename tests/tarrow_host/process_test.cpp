// Audio through the whole chain: parameter events at their sample
// positions, bypass, mono and 64-bit buffers, sample rates.
#include <algorithm>
#include <cmath>

#include "tarrow_instance.hpp"

namespace tarrow_host {
namespace {

using clap_test_host::InputEventList;
using Stereo = std::vector<std::vector<float>>;

constexpr std::uint32_t kOutputId = 5;

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tarrow.ok());
    tarrow.unmute();
    ASSERT_TRUE(tarrow.activate(48000.0));
  }
  void TearDown() override { tarrow.deactivate(); }

  // A second instance, activated the same way, for reference output.
  static std::unique_ptr<TarrowInstance> reference() {
    auto r = std::make_unique<TarrowInstance>();
    EXPECT_TRUE(r->ok());
    r->unmute();
    EXPECT_TRUE(r->activate(48000.0));
    return r;
  }

  static Stereo slice(const Stereo& s, std::size_t a, std::size_t b) {
    Stereo out;
    for (const auto& c : s) out.emplace_back(c.begin() + static_cast<std::ptrdiff_t>(a), c.begin() + static_cast<std::ptrdiff_t>(b));
    return out;
  }

  TarrowInstance tarrow;
  const Stereo input{test_signal(256), test_signal(256, 48000.0, 11)};
};

bool all_finite(const Stereo& s) {
  for (const auto& c : s) {
    for (float x : c) {
      if (!std::isfinite(x)) return false;
    }
  }
  return true;
}

float peak(const std::vector<float>& c, std::size_t a, std::size_t b) {
  float p = 0.0f;
  for (std::size_t i = a; i < b; ++i) p = std::max(p, std::fabs(c[i]));
  return p;
}

TEST_F(ProcessTest, EventAtSample100SplitsTheBlock) {
  InputEventList events;
  events.param_value(100, kOutputId, 0.75);  // -9 dB -> +12 dB
  const auto out = tarrow.process(input, 2, events);
  EXPECT_EQ(tarrow.value(kOutputId), 0.75);

  // Frames before the event are exactly those of a run without it.
  auto plain = reference();
  const auto unchanged = plain->process(input, 2);
  EXPECT_EQ(slice(out, 0, 100), slice(unchanged, 0, 100));
  EXPECT_NE(slice(out, 100, 256), slice(unchanged, 100, 256));

  // And the whole block is the same as two blocks cut at the event.
  auto cut = reference();
  const auto head = cut->process(slice(input, 0, 100), 2);
  InputEventList at_start;
  at_start.param_value(0, kOutputId, 0.75);
  const auto tail = cut->process(slice(input, 100, 256), 2, at_start);
  EXPECT_EQ(slice(out, 0, 100), head);
  EXPECT_EQ(slice(out, 100, 256), tail);
  // Once the level has settled the output sits 21 dB above the old one.
  const Stereo later{test_signal(4096, 48000.0, 256)};
  const auto louder = tarrow.process(later, 2);
  const auto quieter = plain->process(later, 2);
  EXPECT_GT(peak(louder[0], 2048, 4096), 8.0f * peak(quieter[0], 2048, 4096));
}

// A value the host changes between blocks (a flush outside processing) must
// reach the chain at the next block, exactly as the same change sent as an
// event at that frame; blocks without a change leave the settings alone.
TEST_F(ProcessTest, ChangesBetweenBlocksTakeEffectAtTheNextBlock) {
  const auto first = tarrow.process(slice(input, 0, 100), 2);
  tarrow.set(kOutputId, 0.75);
  const auto second = tarrow.process(slice(input, 100, 256), 2);
  const auto third = tarrow.process(input, 2);

  auto evented = reference();
  InputEventList events;
  events.param_value(100, kOutputId, 0.75);
  const auto whole = evented->process(input, 2, events);
  EXPECT_EQ(first, slice(whole, 0, 100));
  EXPECT_EQ(second, slice(whole, 100, 256));
  EXPECT_EQ(third, evented->process(input, 2));
}

TEST_F(ProcessTest, EventsBeyondTheBlockAndForUnknownIdsStillSplit) {
  InputEventList events;
  events.param_value(64, 85, 1.0);
  events.param_value(9999, kOutputId, 0.75);
  const auto out = tarrow.process(input, 2, events);
  auto plain = reference();
  EXPECT_EQ(out, plain->process(input, 2));
  EXPECT_EQ(tarrow.value(kOutputId), 0.75);
}

TEST_F(ProcessTest, BypassEventMidBlock) {
  InputEventList events;
  events.param_value(64, 0, 1.0);
  const auto out = tarrow.process(input, 2, events);
  EXPECT_EQ(tarrow.value(0), 1.0);
  auto plain = reference();
  const auto unchanged = plain->process(input, 2);
  // From the event on, the input held back by the reported latency.
  const std::size_t latency = tarrow.latency();
  ASSERT_EQ(latency, 30u);
  EXPECT_EQ(slice(out, 0, 64), slice(unchanged, 0, 64));
  EXPECT_EQ(slice(out, 64, 256), slice(input, 64 - latency, 256 - latency));

  // The next block follows the store: still bypassed, both channels as given
  // (continuing from the block before).
  EXPECT_EQ(tarrow.process(input, 2), delayed(input, input, latency));
  // A mono input in bypass: the second output channel plays out what it
  // still held of the block before, then silence.
  const auto mono_in = tarrow.process(Stereo{input[0]}, 2);
  EXPECT_EQ(mono_in[0], delayed(input, input, latency)[0]);
  std::vector<float> tail(256, 0.0f);
  std::copy(input[1].end() - static_cast<std::ptrdiff_t>(latency), input[1].end(), tail.begin());
  EXPECT_EQ(mono_in[1], tail);
}

TEST_F(ProcessTest, MonoOutputIsTheStereoLeft) {
  auto stereo = reference();
  for (int block = 0; block < 4; ++block) {
    const Stereo in{test_signal(512, 48000.0, 512u * static_cast<unsigned>(block))};
    const auto mono = tarrow.process(in, 1);
    const auto both = stereo->process(in, 2);
    ASSERT_EQ(mono.size(), 1u);
    EXPECT_EQ(mono[0], both[0]) << block;
  }
}

TEST_F(ProcessTest, ThreeOutputChannelsRepeatTheRight) {
  tarrow.set(33, 0.0);  // mic1.pan hard left, so that left and right differ
  const Stereo in{test_signal(512)};
  const auto out = tarrow.process(in, 3);
  EXPECT_EQ(out[1], out[2]);
  EXPECT_NE(out[0], out[1]);
}

TEST_F(ProcessTest, SixtyFourBitBuffersCarryTheWidenedOutput) {
  auto narrow = reference();
  for (int block = 0; block < 3; ++block) {
    const auto in32 = test_signal(700, 48000.0, 700u * static_cast<unsigned>(block));
    const std::vector<double> in64(in32.begin(), in32.end());
    const auto out64 = tarrow.process(std::vector<std::vector<double>>{in64, in64}, 2);
    const auto out32 = narrow->process(Stereo{in32, in32}, 2);
    for (std::size_t c = 0; c < 2; ++c) {
      const std::vector<double> widened(out32[c].begin(), out32[c].end());
      EXPECT_EQ(out64[c], widened) << block << "/" << c;
    }
  }
}

TEST_F(ProcessTest, LongBlocksEqualShortOnes) {
  // One 5000-frame call is cut into slices inside; the result is the same
  // as the host cutting it itself.
  const Stereo in{test_signal(5000)};
  const auto whole = tarrow.process(in, 2);
  auto pieces = reference();
  Stereo joined(2);
  for (std::size_t a = 0; a < 5000; a += 1000) {
    const auto part = pieces->process(slice(in, a, a + 1000), 2);
    for (std::size_t c = 0; c < 2; ++c) joined[c].insert(joined[c].end(), part[c].begin(), part[c].end());
  }
  EXPECT_EQ(whole, joined);
}

TEST_F(ProcessTest, InPlaceBuffersGetTheProcessedSignal) {
  // The host hands the same channel buffers as input and output.
  clap_test_host::AudioPortBuffers<float> shared(2, 256);
  const auto fill = [&] {
    for (std::size_t c = 0; c < 2; ++c) std::copy(input[c].begin(), input[c].end(), shared.channels[c].begin());
  };
  fill();
  auto in_buffer = shared.buffer();
  auto out_buffer = shared.buffer();
  InputEventList none;
  clap_test_host::OutputEventList out_events;
  ASSERT_EQ(clap_test_host::process_block(tarrow.plugin(), 256, &in_buffer, &out_buffer, none, out_events),
            clap_abi::CLAP_PROCESS_CONTINUE);
  auto separate = reference();
  EXPECT_EQ(shared.channels, separate->process(input, 2));

  // In bypass the shared buffers get the input held back by the latency.
  tarrow.set(0, 1.0);
  fill();
  ASSERT_EQ(clap_test_host::process_block(tarrow.plugin(), 256, &in_buffer, &out_buffer, none, out_events),
            clap_abi::CLAP_PROCESS_CONTINUE);
  EXPECT_EQ(shared.channels, delayed(input, input, tarrow.latency()));
}

TEST_F(ProcessTest, NonFiniteInputGivesFiniteOutput) {
  Stereo in{test_signal(512)};
  in[0][10] = std::nanf("");
  in[0][20] = INFINITY;
  in[0][30] = -INFINITY;
  in[0][40] = 1e30f;
  for (int block = 0; block < 4; ++block) {
    EXPECT_TRUE(all_finite(tarrow.process(in, 2))) << block;
  }
  EXPECT_TRUE(all_finite(tarrow.process(Stereo{test_signal(512)}, 2)));
}

TEST_F(ProcessTest, ZeroFramesAndNoInputPort) {
  EXPECT_TRUE(tarrow.process(Stereo{{}, {}}, 2).at(0).empty());
  clap_test_host::AudioPortBuffers<float> out(2, 128);
  auto out_buffer = out.buffer();
  InputEventList none;
  clap_test_host::OutputEventList out_events;
  EXPECT_EQ(clap_test_host::process_block(tarrow.plugin(), 128, nullptr, &out_buffer, none, out_events),
            clap_abi::CLAP_PROCESS_CONTINUE);
  EXPECT_TRUE(all_finite(out.channels));
}

TEST(ActivationTest, SampleRatesFrom8kTo192k) {
  for (double rate : {8000.0, 11025.0, 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0}) {
    TarrowInstance t;
    ASSERT_TRUE(t.ok());
    // Every stage on, so every stage is built for the rate.
    for (std::uint32_t id = 64; id < 84; ++id) t.set(id, 1.0);
    t.set(83, 0.0);  // metronome off: its clicks are not the chain's signal
    t.unmute();
    ASSERT_TRUE(t.activate(rate, 1024)) << rate;
    const auto frames = static_cast<std::size_t>(rate / 10);
    double energy = 0.0;
    for (std::size_t a = 0; a < frames; a += 1024) {
      const auto n = std::min<std::size_t>(1024, frames - a);
      const auto out = t.process(Stereo{test_signal(n, rate, a)}, 2);
      ASSERT_TRUE(all_finite(out)) << rate;
      for (float x : out[0]) energy += static_cast<double>(x) * x;
    }
    EXPECT_GT(energy, 0.0) << rate;
    t.deactivate();
  }
}

TEST(ActivationTest, AbsurdRatesAreRefusedOrHarmless) {
  for (double rate : {0.0, -48000.0, 1.0, 100.0, std::nan(""), HUGE_VAL, 1e12}) {
    TarrowInstance t;
    ASSERT_TRUE(t.ok());
    if (!t.plugin()->activate(t.plugin(), rate, 1, 512)) continue;
    // A host that insists gets finite audio or silence, never a crash.
    ASSERT_TRUE(t.plugin()->start_processing(t.plugin()));
    clap_test_host::InputEventList none;
    clap_abi::clap_process_status status = 0;
    const auto out = t.process(Stereo{test_signal(512)}, 2, none, &status);
    EXPECT_TRUE(all_finite(out)) << rate;
    t.deactivate();
  }
}

TEST(ActivationTest, LatencyIsReported) {
  TarrowInstance t;
  ASSERT_TRUE(t.ok());
  const auto* latency = t.plugin()->get_extension(t.plugin(), clap_abi::CLAP_EXT_LATENCY);
  ASSERT_NE(latency, nullptr);
  ASSERT_TRUE(t.activate(48000.0));
  // The amplifier's two oversampled stages, 15 samples each.
  EXPECT_EQ(static_cast<const clap_abi::clap_plugin_latency*>(latency)->get(t.plugin()), 30u);
  t.deactivate();
}

}  // namespace
}  // namespace tarrow_host
