// Echo and reverb tails through the whole plug-in: one pluck, then silence.
// However the delay is set, a tail must die away once the input stops; the
// delay's feedback drive once turned a single note into a drone for ever.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "tarrow_instance.hpp"

namespace tarrow_host {
namespace {

constexpr double kRate = 48000.0;
constexpr std::uint32_t kBlock = 2048;
constexpr std::uint32_t kDlyFeedback = 51;
constexpr std::uint32_t kDlySat = 54;
constexpr std::uint32_t kRevDecay = 58;
constexpr std::uint32_t kRevMode = 61;  // normalised: 0 Plain, 0.5 Shimmer, 1 Sub
constexpr std::uint32_t kDlyOn = 74;
constexpr std::uint32_t kRevOn = 75;

// A plucked 147 Hz note of 80 ms, then silence.
std::vector<float> pluck() {
  std::vector<float> s(static_cast<std::size_t>(0.08 * kRate));
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    s[i] = static_cast<float>(0.7 * std::exp(-t / 0.03) * std::sin(2.0 * std::numbers::pi * 147.0 * t));
  }
  return s;
}

// RMS of both output channels over [from, from + 0.2 s), in dBFS.
double level_db(const std::vector<float>& left, const std::vector<float>& right, double from_seconds) {
  const auto a = static_cast<std::size_t>(from_seconds * kRate);
  const auto b = std::min(left.size(), a + static_cast<std::size_t>(0.2 * kRate));
  double sum = 0.0;
  for (std::size_t i = a; i < b; ++i) sum += double(left[i]) * left[i] + double(right[i]) * right[i];
  const double rms = std::sqrt(sum / (2.0 * static_cast<double>(b - a)));
  return 20.0 * std::log10(std::max(rms, 1e-30));
}

struct Setting {
  const char* name;
  std::vector<std::pair<std::uint32_t, double>> values;  // on top of the defaults and Delay On
};

void PrintTo(const Setting& s, std::ostream* os) { *os << s.name; }

class TailsTest : public ::testing::TestWithParam<Setting> {};

TEST_P(TailsTest, EchoTailDiesAwayAfterThePluck) {
  const Setting& s = GetParam();
  const std::vector<float> note = pluck();
  constexpr double kSeconds = 25.2;
  const auto total = static_cast<std::size_t>(kSeconds * kRate);
  TarrowInstance t;
  ASSERT_TRUE(t.ok());
  t.unmute();
  t.set(kDlyOn, 1.0);
  for (const auto& [id, v] : s.values) t.set(id, v);
  ASSERT_TRUE(t.activate(kRate, kBlock));
  std::vector<float> left, right;
  left.reserve(total);
  right.reserve(total);
  std::vector<std::vector<float>> in(1, std::vector<float>(kBlock));
  for (std::size_t pos = 0; pos < total; pos += kBlock) {
    for (std::size_t i = 0; i < kBlock; ++i) in[0][i] = pos + i < note.size() ? note[pos + i] : 0.0f;
    const auto out = t.process(in, 2);
    left.insert(left.end(), out[0].begin(), out[0].end());
    right.insert(right.end(), out[1].begin(), out[1].end());
  }
  t.deactivate();
  const double start = level_db(left, right, 0.0);
  const double at5 = level_db(left, right, 5.0);
  const double at25 = level_db(left, right, 25.0);
  RecordProperty("levels", fmt::format("{:.1f} dB at 0 s, {:.1f} dB at 5 s, {:.1f} dB at 25 s", start, at5, at25));
  ASSERT_GT(start, -30.0);  // the note and its echoes were heard
  EXPECT_TRUE(at25 < -60.0 || at25 < at5 - 20.0) << at5 << " dB at 5 s, " << at25 << " dB at 25 s";
}

// Delay On over the defaults; Feedback and Tape Sat at full; the reverb at
// its longest decay, plain and shimmering.
INSTANTIATE_TEST_SUITE_P(
    Settings, TailsTest,
    ::testing::Values(Setting{"Defaults", {}}, Setting{"FullFeedbackAndSat", {{kDlyFeedback, 1.0}, {kDlySat, 1.0}}},
                      Setting{"DefaultsLongestReverb", {{kRevOn, 1.0}, {kRevDecay, 1.0}}},
                      Setting{"FullFeedbackAndSatLongestReverb",
                              {{kDlyFeedback, 1.0}, {kDlySat, 1.0}, {kRevOn, 1.0}, {kRevDecay, 1.0}}},
                      Setting{"FullFeedbackAndSatLongestShimmer",
                              {{kDlyFeedback, 1.0}, {kDlySat, 1.0}, {kRevOn, 1.0}, {kRevDecay, 1.0}, {kRevMode, 0.5}}}),
    [](const ::testing::TestParamInfo<Setting>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarrow_host
