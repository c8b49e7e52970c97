#include "tarrow_dsp/chain.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "tarrow_dsp/testing/chain_rig.hpp"

namespace {

using tarrow_dsp::Chain;
using tarrow_dsp::kMaxBlockFrames;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

std::uint32_t bits(float x) {
  std::uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

// Runs `signal` through the chain in blocks of the given sizes (cycled),
// returning the interleaved left/right output.
std::vector<float> render(Chain& chain, const std::vector<float>& signal, const std::vector<std::size_t>& sizes) {
  std::vector<float> out;
  out.reserve(2 * signal.size());
  std::size_t pos = 0;
  std::size_t k = 0;
  while (pos < signal.size()) {
    const std::size_t n = std::min(sizes[k++ % sizes.size()], signal.size() - pos);
    std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(pos), n, chain.input().begin());
    chain.process(n);
    for (std::size_t i = 0; i < n; ++i) {
      out.push_back(chain.output_left()[i]);
      out.push_back(chain.output_right()[i]);
    }
    pos += n;
  }
  return out;
}

bool finite_and_normal(const std::vector<float>& v) {
  return std::all_of(v.begin(), v.end(), [](float x) {
    return std::isfinite(x) && (x == 0.0f || std::fabs(x) >= std::numeric_limits<float>::min());
  });
}

TEST(Chain, SampleRateIsClampedToSaneRange) {
  struct Case {
    float in;
    float out;
  };
  const Case cases[] = {{0.0f, 8000.0f},  {1.0f, 8000.0f},      {-44100.0f, 8000.0f}, {kNaN, 8000.0f},
                        {48000.0f, 48000.0f}, {1e9f, 768000.0f}, {kInf, 768000.0f}};
  for (const Case& c : cases) EXPECT_EQ(Chain(c.in).sample_rate(), c.out) << c.in;
}

TEST(Chain, DefaultChainOutputsExactZeros) {
  Chain chain(48000.0f);
  std::vector<float> signal(9000);
  chain_rig::fill_pluck(signal, 48000.0f, 1);
  const std::vector<float> out = render(chain, signal, {512});
  for (float x : out) ASSERT_EQ(bits(x), 0u);
}

TEST(Chain, FramesBeyondTheBlockAreUntouched) {
  Chain chain(48000.0f);
  chain_rig::all_on(chain);
  std::vector<float> signal(kMaxBlockFrames);
  chain_rig::fill_pluck(signal, 48000.0f, 2);
  std::copy(signal.begin(), signal.end(), chain.input().begin());
  chain.process(kMaxBlockFrames);
  const std::vector<float> left(chain.output_left().begin(), chain.output_left().end());
  const std::vector<float> right(chain.output_right().begin(), chain.output_right().end());

  chain.process(100);
  for (std::size_t i = 100; i < kMaxBlockFrames; ++i) {
    ASSERT_EQ(bits(chain.output_left()[i]), bits(left[i])) << i;
    ASSERT_EQ(bits(chain.output_right()[i]), bits(right[i])) << i;
  }
  // An oversized request processes one full block and no more; the buffers
  // end at the block size, so there is nothing past it to overrun.
  chain.process(5000);
  EXPECT_EQ(chain.output_left().size(), kMaxBlockFrames);
}

TEST(Chain, OutputIsIdenticalAcrossBlockSplits) {
  constexpr float kRate = 48000.0f;
  std::vector<float> signal(48000);
  chain_rig::fill_pluck(signal, kRate, 3);
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> pick(1, kMaxBlockFrames);
  std::vector<std::size_t> random_sizes(200);
  for (auto& n : random_sizes) n = pick(rng);

  auto reference_chain = std::make_unique<Chain>(kRate);
  chain_rig::all_on(*reference_chain);
  const std::vector<float> reference = render(*reference_chain, signal, {kMaxBlockFrames});

  const std::vector<std::vector<std::size_t>> splits = {{1}, {7}, {64}, {512}, random_sizes};
  for (const auto& sizes : splits) {
    auto chain = std::make_unique<Chain>(kRate);
    chain_rig::all_on(*chain);
    const std::vector<float> out = render(*chain, signal, sizes);
    ASSERT_EQ(out.size(), reference.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      ASSERT_EQ(bits(out[i]), bits(reference[i])) << "split starting " << sizes[0] << " at " << i;
    }
  }
}

TEST(Chain, StaysFiniteAndFreeOfSubnormalsAfterSilenceAndNaN) {
  constexpr float kRate = 48000.0f;
  for (const float transpose : {0.0f, 7.0f}) {
    auto chain = std::make_unique<Chain>(kRate);
    chain_rig::all_on(*chain);
    chain_rig::set(*chain, "transpose", transpose);
    std::vector<float> loud(24000);
    chain_rig::fill_pluck(loud, kRate, 4);
    render(*chain, loud, {256});

    std::vector<float> poisoned = loud;
    poisoned[100] = kNaN;
    poisoned[200] = kInf;
    poisoned[300] = -kInf;
    poisoned[400] = 3e38f;  // finite, but overflows in the input gain unless limited
    EXPECT_TRUE(finite_and_normal(render(*chain, poisoned, {256}))) << transpose;

    const std::vector<float> silence(6 * 48000, 0.0f);
    const std::vector<float> tail = render(*chain, silence, {512});
    EXPECT_TRUE(finite_and_normal(tail)) << transpose;
    // The signal is still alive afterwards: a NaN did not freeze the chain.
    const std::vector<float> after = render(*chain, loud, {256});
    EXPECT_TRUE(finite_and_normal(after));
    EXPECT_TRUE(std::any_of(after.begin(), after.end(), [](float x) { return x != 0.0f; }));
  }
}

TEST(Chain, NonFiniteControlsAreReplacedByZero) {
  Chain chain(48000.0f);
  chain_rig::all_on(chain);
  chain_rig::set(chain, "amp.gain", kNaN);
  chain_rig::set(chain, "output", kInf);
  chain_rig::set(chain, "gate", -kInf);
  chain.switch_value(tarrow_dsp::Switch::GateOn) = kNaN;
  std::vector<float> signal(4096);
  chain_rig::fill_pluck(signal, 48000.0f, 5);
  EXPECT_TRUE(finite_and_normal(render(chain, signal, {512})));
  EXPECT_EQ(chain.control(tarrow_dsp::Control::AmpGain), 0.0f);
  EXPECT_EQ(chain.control(tarrow_dsp::Control::Output), 0.0f);
  EXPECT_EQ(chain.switch_value(tarrow_dsp::Switch::GateOn), 0.0f);
}

TEST(Chain, RefreshedControlsWaitForTheFlagButBlockRateOnesDoNot) {
  Chain chain(48000.0f);
  chain.process(0);  // the first refresh clears the flag
  ASSERT_FALSE(chain.controls_dirty);
  chain.control(tarrow_dsp::Control::AmpGain) = 10.0f;
  chain.control(tarrow_dsp::Control::Transpose) = 12.0f;
  chain.switch_value(tarrow_dsp::Switch::GateOn) = 1.0f;
  std::fill_n(chain.input().begin(), 64, 0.5f);
  chain.process(64);
  EXPECT_EQ(chain.builtin_amp(0).drive(), 0.0f);
  EXPECT_EQ(chain.transposer().countdown(), static_cast<std::uint64_t>(0.15f * 48000.0f));
  EXPECT_GT(chain.gate().envelope(), 0.0f);  // the gate ran although the flag was clear
  chain.controls_dirty = true;
  chain.process(0);
  EXPECT_EQ(chain.builtin_amp(0).drive(), 1.0f);
}

TEST(Chain, DelayTimesFollowSyncDivisionAndPingPong) {
  struct Case {
    bool sync;
    bool pingpong;
    float division;
    float time;
    float left;
    float right;
    float fs = 48000.0f;
  };
  const Case cases[] = {
      {true, false, 3.0f, 0.0f, 0.75f, 0.75f},  {true, false, 2.9f, 0.0f, 0.5f, 0.5f},
      {true, false, -1.0f, 0.0f, 2.0f, 2.0f},   {true, false, 99.0f, 0.0f, 0.125f, 0.125f},
      {true, false, 1.0f, 0.0f, 1.0f, 1.0f},    {true, false, 4.0f, 0.0f, 0.25f, 0.25f},
      {true, true, 5.5f, 0.0f, 0.5f * 0.3333333f, 0.5f * 0.3333333f},
      {false, false, 0.0f, 0.5f, 0.62f, 0.93f}, {false, true, 0.0f, 0.5f, 0.62f, 0.62f},
      // Out-of-range times stop at 5 ms and at the line's end less four
      // samples: lines of 4.2 s are 2^18 samples at 48 kHz and 2^17 at 16 kHz.
      {false, false, 0.0f, -0.5f, 0.005f, 0.005f},
      {false, false, 0.0f, 10.0f, 262140.0f / 48000.0f, 262140.0f / 48000.0f},
      {false, false, 0.0f, 10.0f, 131068.0f / 16000.0f, 131068.0f / 16000.0f, 16000.0f},
  };
  for (const Case& c : cases) {
    Chain chain(c.fs);
    chain_rig::set(chain, "dly.sync", c.sync ? 1.0f : 0.0f);
    chain_rig::set(chain, "dly.pingpong", c.pingpong ? 1.0f : 0.0f);
    chain_rig::set(chain, "dly.division", c.division);
    chain_rig::set(chain, "dly.time", c.time);
    chain.process(0);
    EXPECT_FLOAT_EQ(chain.delay_voice(0).time.target, c.left) << c.division << " " << c.time;
    EXPECT_FLOAT_EQ(chain.delay_voice(1).time.target, c.right) << c.division << " " << c.time;
  }
}

// Only the click reaches the output with the tuner mute on; it starts one
// beat after the metronome is switched on, downbeat first.
TEST(Chain, MetronomeClicksOnTheBeatAndPansToTheEdges) {
  constexpr float kRate = 48000.0f;
  struct Case {
    float pan;
    bool left_silent;
    bool right_silent;
  };
  for (const Case c : {Case{-1.0f, false, true}, Case{1.0f, true, false}, Case{0.0f, false, false}}) {
    Chain chain(kRate);
    chain_rig::set(chain, "metro.on", 1.0f);
    chain_rig::set(chain, "metro.volume", 0.0f);
    chain_rig::set(chain, "metro.pan", c.pan);
    chain_rig::set(chain, "tuner.mute", 1.0f);
    chain_rig::set(chain, "mic1.on", 1.0f);  // muted anyway
    std::vector<float> signal(2 * 48000 + 100);
    chain_rig::fill_pluck(signal, kRate, 6);
    const std::vector<float> out = render(chain, signal, {480});

    // A click is exactly 0 where its sine crosses zero, so a new click is a
    // sound after a long silence.
    std::vector<std::size_t> onsets;
    std::size_t last_sound = 0;
    float left_peak = 0.0f;
    float right_peak = 0.0f;
    for (std::size_t i = 0; i < out.size() / 2; ++i) {
      const float l = out[2 * i];
      const float r = out[2 * i + 1];
      left_peak = std::max(left_peak, std::fabs(l));
      right_peak = std::max(right_peak, std::fabs(r));
      if (l == 0.0f && r == 0.0f) continue;
      if (onsets.empty() || i - last_sound > 1000) onsets.push_back(i);
      last_sound = i;
    }
    ASSERT_EQ(onsets.size(), 4u) << c.pan;
    EXPECT_EQ(onsets[0], 23999u);
    for (std::size_t k = 1; k < onsets.size(); ++k) EXPECT_EQ(onsets[k] - onsets[k - 1], 24000u);
    // A float one-pole smoother stalls a few 1e-5 short of its target, so
    // the far side keeps a trace of that size, no more.
    const float peak = std::max(left_peak, right_peak);
    EXPECT_GT(peak, 0.1f);
    EXPECT_EQ(left_peak < 1e-4f * peak, c.left_silent) << c.pan;
    EXPECT_EQ(right_peak < 1e-4f * peak, c.right_silent) << c.pan;
  }
}

TEST(Chain, MicrophonesPannedToOppositeSidesStaySeparate) {
  constexpr float kRate = 48000.0f;
  auto only_mic = [&](bool first, bool second) {
    auto chain = std::make_unique<Chain>(kRate);
    chain_rig::set(*chain, "mic1.on", first ? 1.0f : 0.0f);
    chain_rig::set(*chain, "mic2.on", second ? 1.0f : 0.0f);
    chain_rig::set(*chain, "mic1.pan", -1.0f);
    chain_rig::set(*chain, "mic2.pan", 1.0f);
    chain_rig::set(*chain, "mic2.model", 2.0f);
    // Long enough for the pans to settle exactly on the edges.
    std::vector<float> signal(2 * 48000);
    chain_rig::fill_pluck(signal, kRate, 8);
    const std::vector<float> out = render(*chain, signal, {512});
    return std::vector<float>(out.end() - 8192, out.end());
  };
  const std::vector<float> both = only_mic(true, true);
  const std::vector<float> one = only_mic(true, false);
  const std::vector<float> two = only_mic(false, true);
  float peak = 0.0f;
  for (float x : both) peak = std::max(peak, std::fabs(x));
  ASSERT_GT(peak, 1e-3f);
  // Pans stall within a few 1e-5 of the edges (float smoothing) and the
  // equalisers' float state keeps traces of the first milliseconds, so each
  // side carries the other microphone only at that level.
  const float tolerance = 1e-3f * peak;
  for (std::size_t i = 0; i < both.size(); i += 2) {
    ASSERT_NEAR(one[i + 1], 0.0f, tolerance) << i;
    ASSERT_NEAR(two[i], 0.0f, tolerance) << i;
    ASSERT_NEAR(both[i], one[i], tolerance) << i;
    ASSERT_NEAR(both[i + 1], two[i + 1], tolerance) << i;
  }
}

TEST(Chain, AmpSwitchedOffPassesTheFrontSignalUnchanged) {
  // Once the amplifier is blended out its settings no longer matter: two
  // chains that differ only in amp.gain converge. (Not bit for bit: the
  // cabinet and equaliser filters heard different signals while the blend
  // was fading, and float rounding keeps a trace of that in their state.)
  constexpr float kRate = 48000.0f;
  auto run = [&](float gain) {
    auto chain = std::make_unique<Chain>(kRate);
    chain_rig::set(*chain, "mic1.on", 1.0f);
    chain_rig::set(*chain, "amp.on", 0.0f);
    chain_rig::set(*chain, "amp.gain", gain);
    std::vector<float> signal(3 * 48000);
    chain_rig::fill_pluck(signal, kRate, 9);
    const std::vector<float> out = render(*chain, signal, {512});
    return std::vector<float>(out.end() - 4096, out.end());
  };
  const std::vector<float> clean = run(0.0f);
  const std::vector<float> hot = run(10.0f);
  float peak = 0.0f;
  for (float x : clean) peak = std::max(peak, std::fabs(x));
  ASSERT_GT(peak, 0.01f);
  for (std::size_t i = 0; i < clean.size(); ++i) ASSERT_NEAR(clean[i], hot[i], 1e-3f * peak) << i;
}

TEST(Chain, AmpSlotCrossfadeIsSmoothAndFinishes) {
  constexpr float kRate = 48000.0f;
  Chain chain(kRate);
  chain_rig::all_on(chain);
  std::vector<float> signal(4800);
  chain_rig::fill_pluck(signal, kRate, 10);
  render(chain, signal, {480});
  chain.select_amp_slot(1);
  EXPECT_EQ(chain.active_amp_slot(), 1u);
  const std::vector<float> out = render(chain, signal, {480});
  EXPECT_TRUE(finite_and_normal(out));
  EXPECT_EQ(chain.builtin_amp(1).drive(), 0.6f);  // the new slot took the settings
  chain.select_amp_slot(7);                        // no such slot: ignored
  EXPECT_EQ(chain.active_amp_slot(), 1u);
}

// Only the amplifier and one microphone, so that the output is smooth except
// where a switch makes it jump. Switching slots mid-note crossfades over
// 15 ms without a click, and then ends.
TEST(Chain, AmpSlotCrossfadeHasNoStepAndEndsAfter15Ms) {
  constexpr float kRate = 48000.0f;
  constexpr std::size_t kBlock = 48;
  Chain chain(kRate);
  chain_rig::set(chain, "mic1.on", 1.0f);
  chain_rig::set(chain, "amp.gain", 2.0f);
  chain_rig::set(chain, "amp.master", 6.0f);
  std::vector<float> signal(9600);
  for (std::size_t i = 0; i < signal.size(); ++i) signal[i] = 0.4f * std::sin(2.0f * 3.14159265f * 196.0f * static_cast<float>(i) / kRate);
  const std::vector<float> before = render(chain, std::vector<float>(signal.begin(), signal.begin() + 4800), {kBlock});
  EXPECT_FALSE(chain.amp_slot_crossfading());
  chain.select_amp_slot(2);
  EXPECT_TRUE(chain.amp_slot_crossfading());
  std::vector<float> during;
  std::size_t frames = 0;
  // 15 ms is 720 frames: still crossfading after 672, done after 720.
  while (frames < 720) {
    const auto part = render(chain, std::vector<float>(signal.begin() + 4800 + frames, signal.begin() + 4800 + frames + kBlock), {kBlock});
    during.insert(during.end(), part.begin(), part.end());
    frames += kBlock;
    EXPECT_EQ(chain.amp_slot_crossfading(), frames < 720) << frames;
  }
  const auto largest_step = [](const std::vector<float>& v) {
    float step = 0.0f;
    for (std::size_t i = 2; i < v.size(); i += 2) step = std::max(step, std::fabs(v[i] - v[i - 2]));  // left channel
    return step;
  };
  const float settled = largest_step(std::vector<float>(before.begin() + 4800, before.end()));
  ASSERT_GT(settled, 0.0f);
  std::vector<float> across(before.end() - 200, before.end());
  across.insert(across.end(), during.begin(), during.end());
  // The new slot starts cold (its filters and smoothers catch up with the
  // note while it fades in), so the mix is not quite the settled note; but a
  // hard switch between the two would step by about the note's amplitude,
  // some twenty times the settled step.
  EXPECT_LT(largest_step(across), 2.0f * settled);
}

// The amplifier on/off blend follows exp(-t / 12 ms) from the block where
// the switch changes, both ways, and settles.
TEST(Chain, AmpOnOffBlendFollowsItsTimeConstant) {
  constexpr float kRate = 48000.0f;
  constexpr std::size_t kBlock = 48;
  Chain chain(kRate);
  chain_rig::set(chain, "mic1.on", 1.0f);
  const std::vector<float> block(kBlock, 0.1f);
  render(chain, block, {kBlock});
  EXPECT_EQ(chain.amp_blend(), 1.0f);
  for (const float target : {0.0f, 1.0f}) {
    chain_rig::set(chain, "amp.on", target);
    const float from = chain.amp_blend();
    for (std::size_t done = kBlock; done <= 48000 / 4; done += kBlock) {
      render(chain, block, {kBlock});
      const double expected = target + (from - target) * std::exp(-static_cast<double>(done) / (0.012 * kRate));
      ASSERT_NEAR(chain.amp_blend(), expected, 2e-4) << target << " after " << done;
    }
    EXPECT_NEAR(chain.amp_blend(), target, 1e-4f);
  }
}

}  // namespace

#include "allocation_counter.hpp"

namespace {

// The audio thread's chain: processing, refreshes, transposing with pitch
// detection, and an amplifier slot crossfade all leave the heap alone.
TEST(Chain, ProcessAllocatesNothing) {
  auto chain = std::make_unique<Chain>(48000.0f);
  chain_rig::all_on(*chain);
  chain_rig::set(*chain, "transpose", 7.0f);
  std::vector<float> signal(kMaxBlockFrames);
  chain_rig::fill_pluck(signal, 48000.0f, 14);
  std::copy(signal.begin(), signal.end(), chain->input().begin());
  const std::size_t allocations = tarrow_dsp_test::allocations_during([&] {
    for (int block = 0; block < 40; ++block) {
      chain_rig::set(*chain, "amp.gain", static_cast<float>(block % 10));
      if (block == 20) chain->select_amp_slot(2);
      chain->process(block % 2 == 0 ? kMaxBlockFrames : 333);
    }
  });
  EXPECT_EQ(allocations, 0u);
}

}  // namespace
