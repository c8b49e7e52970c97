// Timing as a host sees it: the reported latency is the signal's real delay,
// whatever the switches say, and bypass is the input delayed by exactly that.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <cstdint>
#include <vector>

#include "tarrow_instance.hpp"

namespace tarrow_host {
namespace {

constexpr double kRate = 48000.0;
constexpr std::uint32_t kAmpGain = 22;
constexpr std::uint32_t kAmpOn = 66;

// Deterministic noise, small enough that the amplifier at gain 0 stays in
// the linear part of its curves.
std::vector<float> noise(std::size_t frames, float amplitude, std::uint32_t seed) {
  std::vector<float> s(frames);
  for (float& x : s) {
    seed = seed * 1664525u + 1013904223u;
    x = amplitude * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
  }
  return s;
}

// Renders `input` in blocks of the given sizes (cycled), left channel only.
template <typename Sample>
std::vector<Sample> render(const TarrowInstance& t, const std::vector<Sample>& input,
                           const std::vector<std::size_t>& blocks) {
  std::vector<Sample> out;
  std::size_t pos = 0;
  for (std::size_t k = 0; pos < input.size(); ++k) {
    const std::size_t n = std::min(blocks[k % blocks.size()], input.size() - pos);
    const std::vector<Sample> block(input.begin() + static_cast<std::ptrdiff_t>(pos),
                                    input.begin() + static_cast<std::ptrdiff_t>(pos + n));
    const auto o = t.process(std::vector<std::vector<Sample>>{block, block}, 2);
    out.insert(out.end(), o[0].begin(), o[0].end());
    pos += n;
  }
  return out;
}

// The lag in [0, 200) at which `out` correlates best with `in`.
int best_lag(const std::vector<float>& in, const std::vector<float>& out) {
  int best = -1;
  double best_value = -1.0;
  for (int lag = 0; lag < 200; ++lag) {
    double sum = 0.0;
    for (std::size_t i = 4800; i + static_cast<std::size_t>(lag) < out.size(); ++i) sum += double(in[i]) * out[i + lag];
    if (std::fabs(sum) > best_value) {
      best_value = std::fabs(sum);
      best = lag;
    }
  }
  return best;
}

TEST(LatencyTest, BypassIsTheInputDelayedByTheReportedLatencyBitForBit) {
  const std::vector<std::size_t> blocks = {256, 7, 1, 512, 29, 2048, 64};
  const std::vector<float> in32 = noise(24000, 0.9f, 5);
  std::vector<double> in64(in32.size());
  for (std::size_t i = 0; i < in64.size(); ++i) in64[i] = 0.3 * std::sin(0.001 * double(i) * double(i % 97)) + 1e-9 * double(i);
  TarrowInstance t;
  ASSERT_TRUE(t.ok());
  t.set(0, 1.0);
  ASSERT_TRUE(t.activate(kRate));
  const std::size_t latency = t.latency();
  EXPECT_EQ(latency, 30u);
  const std::vector<float> out32 = render(t, in32, blocks);
  for (std::size_t i = 0; i < latency; ++i) ASSERT_EQ(out32[i], 0.0f) << i;
  for (std::size_t i = latency; i < out32.size(); ++i) ASSERT_EQ(out32[i], in32[i - latency]) << i;
  const std::vector<double> out64 = render(t, in64, blocks);
  // 64-bit samples carry on from the 32-bit ones before them, exactly.
  for (std::size_t i = 0; i < latency; ++i) ASSERT_EQ(out64[i], double(in32[in32.size() - latency + i])) << i;
  for (std::size_t i = latency; i < out64.size(); ++i) ASSERT_EQ(out64[i], in64[i - latency]) << i;
  t.deactivate();
}

// The amplifier on and off, and bypass, all put the signal at the same
// time: the reported latency plus, with the chain running, the few samples
// of phase of the cabinet's filters. Before, the amplifier-off path ran 30
// samples early, so its crossfade with the amplifier blended two copies that
// far apart.
TEST(LatencyTest, AmpOnOffAndBypassShareTheirTiming) {
  const std::vector<float> in = noise(48000, 0.01f, 11);
  auto lag_for = [&](double amp_on, double bypass) {
    TarrowInstance t;
    EXPECT_TRUE(t.ok());
    t.unmute();
    t.set(kAmpGain, 0.0);
    t.set(kAmpOn, amp_on);
    t.set(0, bypass);
    EXPECT_TRUE(t.activate(kRate));
    const int lag = best_lag(in, render(t, in, {512}));
    t.deactivate();
    return lag;
  };
  const int on = lag_for(1.0, 0.0);
  const int off = lag_for(0.0, 0.0);
  const int bypassed = lag_for(1.0, 1.0);
  EXPECT_EQ(bypassed, 30);
  EXPECT_GE(on, 30);
  EXPECT_LE(on, 30 + 8);
  EXPECT_GE(off, 30);
  EXPECT_LE(off, 30 + 8);
  EXPECT_LE(std::abs(on - off), 3) << "on " << on << ", off " << off;
  RecordProperty("lag_amp_on", on);
  RecordProperty("lag_amp_off", off);
  RecordProperty("lag_bypass", bypassed);
}

// Switching the amplifier off while a tone plays: the blend of the two
// signals never dips below both of them, as two copies of an 800 Hz tone
// 30 samples (half its period) apart would.
TEST(LatencyTest, AmpCrossfadeBlendsAlignedSignals) {
  constexpr std::size_t kToggle = 24000;
  std::vector<float> in(kToggle + 9600);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = 0.01f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 800.0 * double(i) / kRate));
  TarrowInstance t;
  ASSERT_TRUE(t.ok());
  t.unmute();
  t.set(kAmpGain, 0.0);
  ASSERT_TRUE(t.activate(kRate));
  std::vector<float> out = render(t, std::vector<float>(in.begin(), in.begin() + kToggle), {480});
  t.set(kAmpOn, 0.0);
  const std::vector<float> after = render(t, std::vector<float>(in.begin() + kToggle, in.end()), {480});
  out.insert(out.end(), after.begin(), after.end());
  t.deactivate();
  // RMS over one period (60 samples) ending at `end`.
  auto rms = [&](std::size_t end) {
    double sum = 0.0;
    for (std::size_t i = end - 60; i < end; ++i) sum += double(out[i]) * out[i];
    return std::sqrt(sum / 60.0);
  };
  const double amp_on = rms(kToggle);
  const double amp_off = rms(out.size());
  double lowest = 1e9;
  for (std::size_t end = kToggle + 60; end <= out.size(); end += 10) lowest = std::min(lowest, rms(end));
  EXPECT_GE(lowest, 0.7 * std::min(amp_on, amp_off)) << "on " << amp_on << ", off " << amp_off;
  RecordProperty("crossfade_lowest_over_quieter", static_cast<int>(1000.0 * lowest / std::min(amp_on, amp_off)));
}

}  // namespace
}  // namespace tarrow_host
