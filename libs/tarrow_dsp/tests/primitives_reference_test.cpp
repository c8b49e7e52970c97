// The filter section, the oversampling filter's taps and the echo voices
// held to references written from their formulas: every cookbook shape with
// its frequency and Q limits, the windowed sinc, and the two delay sides
// with their modulated cubic read, smoothing, tone filter, tape drive,
// flush, feedback and ping-pong. Any changed constant (limits, table
// entries, window terms, modulation swing, drive curve, thresholds,
// interpolation weights, smoothing) makes the outputs part.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "reference_primitives.hpp"
#include "tarrow_dsp/primitives/biquad.hpp"
#include "tarrow_dsp/primitives/oversampler.hpp"
#include "tarrow_dsp/primitives/smoothed.hpp"
#include "tarrow_dsp/stages/delay_voice.hpp"
#include "tarrow_dsp/testing/chain_rig.hpp"

namespace {

using namespace reference;
using tarrow_dsp::BiquadKind;

TEST(BiquadReference, DesignsMatchTheCookbook) {
  struct Case {
    BiquadKind kind;
    float fs, f, q, db;
  };
  const Case cases[] = {
      {BiquadKind::LowPass, 48000.0f, 1000.0f, 0.707f, 0.0f},
      {BiquadKind::LowPass, 44100.0f, 5.0f, 0.707f, 0.0f},  // designs at 10 Hz
      {BiquadKind::HighPass, 48000.0f, 72.0f, 0.707f, 0.0f},
      {BiquadKind::HighPass, 96000.0f, 60000.0f, 2.0f, 0.0f},  // designs at 0.49 fs
      {BiquadKind::BandPass, 48000.0f, 2000.0f, 2.0f, 12.0f},  // the gain is unused
      {BiquadKind::BandPass, 48000.0f, 700.0f, 0.0f, 0.0f},    // designs at Q 1e-4
      {BiquadKind::Peak, 48000.0f, 750.0f, 0.8f, 9.6f},
      {BiquadKind::Peak, 44100.0f, 95.0f, 0.9f, -7.2f},
      {BiquadKind::LowShelf, 48000.0f, 120.0f, 0.707f, 12.0f},
      {BiquadKind::LowShelf, 96000.0f, 300.0f, 1.3f, -9.0f},
      {BiquadKind::HighShelf, 48000.0f, 30000.0f, 0.707f, 6.0f},  // designs at 23520 Hz
      {BiquadKind::HighShelf, 48000.0f, 3200.0f, 0.5f, -12.0f},
      {BiquadKind::AllPass, 48000.0f, 1500.0f, 0.7f, 9.0f},
      {BiquadKind::AllPass, 44100.0f, 180.0f, 3.0f, 0.0f},
      {BiquadKind::Notch, 48000.0f, 1000.0f, 1.0f, 0.0f},
      {BiquadKind::Notch, 96000.0f, 8.0f, 10.0f, -3.0f},  // designs at 10 Hz
  };
  // A noise burst with a click, long enough for the lowest poles to ring.
  std::vector<float> x(4000);
  std::uint32_t seed = 5;
  for (std::size_t i = 0; i < x.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    x[i] = i < 600 ? static_cast<float>(seed >> 8) / 8388608.0f - 1.0f : i == 2000 ? 1.0f : 0.0f;
  }
  for (const Case& c : cases) {
    tarrow_dsp::Biquad got = tarrow_dsp::Biquad::designed(c.kind, c.fs, c.f, c.q, c.db);
    Section want = designed(static_cast<AnyKind>(c.kind), c.fs, c.f, c.q, c.db);
    // Both round the same double quotients to float; exp against pow for the
    // gain may move one in a few by a unit in the last place.
    const double got_c[] = {got.b0, got.b1, got.b2, got.a1, got.a2};
    const double want_c[] = {want.b0, want.b1, want.b2, want.a1, want.a2};
    for (int k = 0; k < 5; ++k) {
      EXPECT_NEAR(got_c[k], want_c[k], 1.2e-7 * std::fabs(want_c[k]))
          << "kind " << static_cast<int>(c.kind) << " at " << c.f << " Hz, coefficient " << k;
    }
    // The transposed direct form II step, float against double. Sections
    // with poles as close to z = 1 as the 10 Hz designs' grow float state
    // rounding to 1e-3 of their output; their coefficients hold them.
    if (c.f < c.fs / 1000) continue;
    double worst = 0, peak = 0;
    for (float v : x) {
      const double y = want.process(v);
      peak = std::max(peak, std::fabs(y));
      worst = std::max(worst, std::fabs(got.process(v) - y));
    }
    EXPECT_LT(worst, 1e-4 * peak) << "kind " << static_cast<int>(c.kind) << " at " << c.f << " Hz";
  }
}

TEST(PolyphaseFirReference, TapsAreTheWindowedSinc) {
  // Float taps against the double design: within their rounding.
  const auto want = polyphase();
  const auto got = tarrow_dsp::design_polyphase_fir();
  for (std::size_t p = 0; p < 4; ++p) {
    for (std::size_t k = 0; k < 16; ++k) EXPECT_NEAR(got.phase[p][k], want[p][k], 3e-8) << "phase " << p << ", tap " << k;
  }
}

struct EchoSettings {
  float time_left, time_right;  // seconds
  float feedback, mix, drive_left, drive_right, depth;
  float tone_hz;
};

TEST(DelayVoiceReference, MatchesTheFormulas) {
  struct Case {
    const char* name;
    float fs;
    std::size_t line;  // slots
    float lfo_hz;
    bool pingpong;
    EchoSettings first, second;  // the second from half way
    double level;                // input peak
  };
  const Case cases[] = {
      // Tape drive on (its guard engaged by the feedback), times 1:1.5.
      {"free time with drive", 48000.0f, 65536, 0.7f, false,
       {0.25f, 0.375f, 0.35f, 0.3f, 0.3f, 0.3f, 0.2f, 5000.0f},
       {0.3f, 0.45f, 0.6f, 0.5f, 0.3f, 0.3f, 0.2f, 5000.0f}, 0.8},
      // Synced eighths and sixteenths, crossing sides, dark then bright.
      {"ping-pong", 48000.0f, 65536, 3.0f, true,
       {0.125f, 0.125f, 0.8f, 1.0f, 0.0f, 0.0f, 1.0f, 500.0f},
       {0.25f, 0.25f, 0.8f, 1.0f, 1.0f, 1.0f, 1.0f, 9500.0f}, 0.5},
      // Full feedback and drive, shortest time, then a long glide.
      {"extremes", 44100.0f, 65536, 0.7f, false,
       {0.005f, 0.005f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 9500.0f},
       {1.22f, 0.9f, 1.0f, 0.7f, 1.0f, 1.0f, 0.5f, 2000.0f}, 1.0},
      // Gentle drive below its guard on the left; on the right, drive just
      // below and then just above the level where it switches on, under
      // loud repeats.
      {"gentle drive", 44100.0f, 32768, 1.3f, true,
       {0.09f, 0.14f, 0.5f, 0.6f, 0.05f, 5e-5f, 0.4f, 3000.0f},
       {0.1f, 0.14f, 0.5f, 0.6f, 0.05f, 2e-4f, 0.4f, 3000.0f}, 0.9},
      // A short line: delays below one sample and past the line's end.
      {"clamped reads", 96000.0f, 4096, 5.0f, false,
       {0.0f, 0.5f, 0.5f, 0.8f, 0.0f, 0.4f, 1.0f, 6000.0f},
       {0.00001f, 1.0f, 0.7f, 0.8f, 0.0f, 0.4f, 1.0f, 6000.0f}, 0.7},
      // So quiet that feedback samples straddle the flush threshold.
      {"flush", 48000.0f, 16384, 0.7f, true,
       {0.02f, 0.03f, 0.9f, 1.0f, 0.0f, 0.0f, 0.0f, 9500.0f},
       {0.02f, 0.03f, 0.9f, 1.0f, 0.0f, 0.0f, 0.0f, 9500.0f}, 4e-18},
  };
  for (const Case& c : cases) {
    const double fs = c.fs;
    // The chain's smoothing times: 220 ms for the delay time, 40 ms for the
    // feedback and the wet gain.
    const float k_time = tarrow_dsp::smoothing_coefficient(0.220f, c.fs);
    const float k_level = tarrow_dsp::smoothing_coefficient(0.040f, c.fs);
    tarrow_dsp::DelayVoice got[2] = {tarrow_dsp::DelayVoice(c.line, c.fs), tarrow_dsp::DelayVoice(c.line, c.fs)};
    EchoVoice want[2] = {EchoVoice{Line(c.line - 8), 0, 0, c.fs, {}, {}, {}, {}},
                         EchoVoice{Line(c.line - 8), 0, 0, c.fs, {}, {}, {}, {}}};
    for (int s = 0; s < 2; ++s) {
      got[s].lfo_increment = want[s].increment = c.lfo_hz / c.fs;
      got[s].lfo_phase = want[s].phase = s == 0 ? 0.0f : 0.6f;
      got[s].time = {0.25f, 0.25f, k_time};
      got[s].feedback = got[s].wet = {0.0f, 0.0f, k_level};
      want[s].time = {0.25f, 0.25f, coefficient(0.220f, fs)};
      want[s].feedback = want[s].wet = {0.0f, 0.0f, coefficient(0.040f, fs)};
    }
    const auto apply = [&](const EchoSettings& e) {
      const float times[2] = {e.time_left, e.time_right}, drives[2] = {e.drive_left, e.drive_right};
      for (int s = 0; s < 2; ++s) {
        got[s].time.target = want[s].time.target = times[s];
        got[s].feedback.target = want[s].feedback.target = e.feedback;
        got[s].wet.target = want[s].wet.target = e.mix;
        got[s].drive = drives[s], want[s].drive = drives[s];
        got[s].depth = e.depth, want[s].depth = e.depth;
        got[s].tone.design(BiquadKind::LowPass, c.fs, e.tone_hz, 0.707f, 0.0f);
        want[s].tone.design(Kind::LowPass, fs, e.tone_hz, 0.707, 0);
      }
    };
    apply(c.first);
    // A plucked 110 Hz saw, a short noise burst on the right and a 660 Hz
    // note on the left, then silence for the repeats.
    const auto n = static_cast<std::size_t>(1.2 * fs);
    std::vector<float> left(n), right(n);
    std::uint32_t seed = 11;
    for (std::size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / fs;
      seed = seed * 1664525u + 1013904223u;
      const double saw = t < 0.3 ? std::exp(-t / 0.1) * (2 * std::fmod(110.0 * t, 1.0) - 1) : 0.0;
      const double noise = t > 0.05 && t < 0.08 ? (static_cast<double>(seed >> 8) / 8388608.0 - 1.0) * 0.6 : 0.0;
      const double note = t > 0.35 && t < 0.5 ? 0.5 * std::sin(2 * kPi * 660 * t) * std::sin(kPi * (t - 0.35) / 0.15) : 0.0;
      left[i] = static_cast<float>(c.level * (saw + note));
      right[i] = static_cast<float>(c.level * (0.7 * saw + noise));
    }
    std::vector<double> want_left(n), want_right(n);
    double peak = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (i == n / 2) apply(c.second);
      const auto [l, r] = echo_pair(want[0], want[1], c.pingpong, 0.9, left[i], right[i]);
      want_left[i] = l, want_right[i] = r;
      peak = std::max({peak, std::fabs(l), std::fabs(r)});
    }
    // In blocks of varying size, as the chain calls it, with the settings
    // changing between blocks at the same sample.
    apply(c.first);
    for (std::size_t pos = 0, k = 0; pos < n; ++k) {
      if (pos == n / 2) apply(c.second);
      const std::size_t len = std::min<std::size_t>({k % 3 == 0 ? std::size_t{512} : std::size_t{37}, n - pos, pos < n / 2 ? n / 2 - pos : n});
      tarrow_dsp::DelayVoice::run_pair(got[0], got[1], c.pingpong, 0.9f, left.data() + pos, right.data() + pos, len);
      pos += len;
    }
    // Float against double: the lines, the tone filters and the feedback
    // recirculate float rounding (a few parts in a million of the peak); a
    // changed constant moves whole repeats.
    double worst = 0;
    std::size_t worst_at = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double diff = std::max(std::fabs(left[i] - want_left[i]), std::fabs(right[i] - want_right[i]));
      if (diff > worst) worst = diff, worst_at = i;
    }
    ASSERT_GT(peak, 0.5 * c.level) << c.name;
    EXPECT_LT(worst, 2e-5 * peak) << c.name << ": worst difference " << worst << " at " << worst_at << " (peak " << peak
                                  << ")";
  }
}

// The chain's echo: its two voices as the chain builds them (4.2 s lines,
// time from 0.25 s over 220 ms, feedback and wet over 40 ms, a 0.7 Hz LFO),
// fed from its delay controls (free or synced time, the right side at 1.5
// times unless ping-pong or sync, tone 500 to 9500 Hz) and written back at
// 0.9 of the feedback, crossed with ping-pong. A twin chain with the delay
// off gives the signal that reaches the delay.
TEST(DelayVoiceReference, ChainEchoFollowsItsControls) {
  struct Settings {
    bool on, sync, pingpong;
    float division, time, feedback, mix, tone, sat, mod;
  };
  struct Case {
    float fs;
    Settings first, second;  // the second from half way
  };
  const Case cases[] = {
      // 0.26 s and 0.39 s, then crossed; the tone opens past 0.49 fs.
      {16000.0f, {true, false, false, 0.0f, 0.2f, 0.5f, 0.6f, 0.3f, 0.4f, 0.5f},
       {true, false, true, 0.0f, 0.2f, 0.7f, 0.6f, 1.0f, 0.4f, 0.5f}},
      // Synced eighths, then sixteenths with the echo switched off.
      {22050.0f, {true, true, false, 4.0f, 0.0f, 0.6f, 1.0f, 0.0f, 0.0f, 1.0f},
       {false, true, false, 6.7f, 0.0f, 0.6f, 1.0f, 0.0f, 0.0f, 1.0f}},
      // Synced quarter notes, crossed, with full drive and feedback.
      {16000.0f, {true, true, true, 2.0f, 0.0f, 1.0f, 0.8f, 0.6f, 1.0f, 0.2f},
       {true, false, true, 2.0f, 0.7f, 1.0f, 0.8f, 0.6f, 1.0f, 0.2f}},
  };
  constexpr float kBeats[] = {4.0f, 2.0f, 1.0f, 1.5f, 0.5f, 0.3333333f, 0.25f};
  for (const Case& c : cases) {
    const double fs = c.fs;
    auto with_echo = std::make_unique<tarrow_dsp::Chain>(c.fs);
    auto without = std::make_unique<tarrow_dsp::Chain>(c.fs);
    const auto length = static_cast<std::size_t>(4.2 * fs);
    EchoVoice want[2] = {EchoVoice{Line(length - 8), 0, 0.7f / c.fs, c.fs, {}, {}, {}, {}},
                         EchoVoice{Line(length - 8), 0, 0.7f / c.fs, c.fs, {}, {}, {}, {}}};
    for (EchoVoice& v : want) {
      v.time = {0.25f, 0.25f, coefficient(0.220f, fs)};
      v.feedback = v.wet = {0.0f, 0.0f, coefficient(0.040f, fs)};
    }
    // Two microphones panned apart, everything else off.
    for (tarrow_dsp::Chain* chain : {with_echo.get(), without.get()}) {
      chain_rig::all_off(*chain);
      chain_rig::set(*chain, "mic1.on", 1.0f);
      chain_rig::set(*chain, "mic1.pan", -0.7f);
      chain_rig::set(*chain, "mic2.on", 1.0f);
      chain_rig::set(*chain, "mic2.pan", 0.6f);
      chain_rig::set(*chain, "mic2.model", 2.0f);
    }
    bool pingpong = false;
    const auto apply = [&](const Settings& e) {
      const std::pair<std::string_view, float> values[] = {
          {"dly.sync", e.sync ? 1.0f : 0.0f}, {"dly.pingpong", e.pingpong ? 1.0f : 0.0f},
          {"dly.division", e.division},       {"dly.time", e.time},
          {"dly.feedback", e.feedback},       {"dly.mix", e.mix},
          {"dly.tone", e.tone},               {"dly.sat", e.sat},
          {"dly.mod", e.mod}};
      for (const auto& [key, value] : values) {
        chain_rig::set(*with_echo, key, value);
        chain_rig::set(*without, key, value);
      }
      chain_rig::set(*with_echo, "dly.on", e.on ? 1.0f : 0.0f);
      const float t = e.sync ? 0.5f * kBeats[std::min(static_cast<int>(std::max(e.division, 0.0f)), 6)] : 1.2f * e.time + 0.02f;
      const float times[2] = {t, e.pingpong || e.sync ? t : 1.5f * t};
      const float longest = static_cast<float>(want[0].line.buf.size() - 4) / c.fs;
      for (int s = 0; s < 2; ++s) {
        want[s].time.target = std::clamp(times[s], 0.005f, longest);
        want[s].feedback.target = e.on ? e.feedback : 0.0f;
        want[s].wet.target = e.on ? e.mix : 0.0f;
        want[s].drive = e.sat;
        want[s].depth = e.mod;
        want[s].tone.design(Kind::LowPass, fs, e.tone * 9000.0f + 500.0f, 0.707, 0);
      }
      pingpong = e.pingpong;
    };
    const auto n = static_cast<std::size_t>(1.6 * fs);
    std::vector<float> x(n);
    chain_rig::fill_pluck(std::span<float>(x).first(n / 5), c.fs, 3, 147.0f);
    double worst = 0, peak = 0;
    std::size_t worst_at = 0;
    apply(c.first);
    for (std::size_t pos = 0, k = 0; pos < n; ++k) {
      if (pos == n / 2) apply(c.second);
      const std::size_t len = std::min<std::size_t>({k % 2 ? std::size_t{300} : std::size_t{77}, n - pos,
                                                     pos < n / 2 ? n / 2 - pos : n});
      for (tarrow_dsp::Chain* chain : {with_echo.get(), without.get()}) {
        std::copy_n(x.begin() + static_cast<std::ptrdiff_t>(pos), len, chain->input().begin());
        chain->process(len);
      }
      for (std::size_t i = 0; i < len; ++i) {
        const double dry_l = without->output_left()[i], dry_r = without->output_right()[i];
        const auto [l, r] = echo_pair(want[0], want[1], pingpong, 0.9, dry_l, dry_r);
        peak = std::max({peak, std::fabs(l), std::fabs(r)});
        const double diff = std::max(std::fabs(with_echo->output_left()[i] - l), std::fabs(with_echo->output_right()[i] - r));
        if (diff > worst) worst = diff, worst_at = pos + i;
      }
      pos += len;
    }
    ASSERT_GT(peak, 0.05) << c.fs;
    EXPECT_LT(worst, 2e-5 * peak) << c.fs << " Hz: worst difference " << worst << " at " << worst_at << " (peak " << peak
                                  << ")";
  }
}

}  // namespace
