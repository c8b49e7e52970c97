// The front stages held to references written from their formulas: the noise
// gate (envelope, hysteresis, attack and release, the return to unity when
// switched off), the saturator's three characters with their shared
// oversampler and mix glide, the transposer's two heads and pitch-sized
// grains, the octaver's dividers and filters, and the front of the chain that
// runs them in order. Any changed constant makes the outputs part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "reference_front.hpp"
#include "tarrow_dsp/analysis/tuner.hpp"
#include "tarrow_dsp/chain.hpp"
#include "tarrow_dsp/stages/stage_gate.hpp"
#include "tarrow_dsp/stages/stage_octaver.hpp"
#include "tarrow_dsp/stages/stage_saturator.hpp"
#include "tarrow_dsp/stages/stage_transposer.hpp"
#include "tarrow_dsp/testing/chain_rig.hpp"

namespace {

using namespace reference;

// A plucked string: harmonics 1 to 5 at 1/n, scaled so the attack peaks near
// `peak`, then `decay` dB per second.
double pluck(double t, double hz, double peak, double decay_db_per_s) {
  if (t < 0) return 0;
  double v = 0;
  for (int n = 1; n <= 5; ++n) v += std::sin(2 * kPi * n * hz * t + 0.3 * n) / n;
  return peak / 1.8 * std::pow(10.0, -decay_db_per_s * t / 20) * v;
}

// Deterministic white noise; each call gives one sample of `level` peak.
struct Noise {
  std::uint32_t seed = 5;
  double operator()(double level) {
    seed = seed * 1664525u + 1013904223u;
    return level * (static_cast<double>(seed >> 8) / 8388608.0 - 1.0);
  }
};

// Block sizes the way a host hands them over: uneven, some tiny.
constexpr std::size_t kBlocks[] = {512, 37, 256, 1, 1024, 100};

struct Worst {
  double difference = 0, peak = 0;
  std::size_t at = 0;
  void add(std::size_t i, double got, double want) {
    peak = std::max(peak, std::fabs(want));
    if (const double d = std::fabs(got - want); d > difference) difference = d, at = i;
  }
};

TEST(NoiseGateReference, MatchesTheFormulas) {
  struct Case {
    float fs, threshold_db;
    double note_db, decay_db_per_s;  // two notes that open the gate and fade until it closes
  };
  const Case cases[] = {
      {48000.0f, -75.5f, -6, 150},
      {44100.0f, -96.0f, -40, 120},  // opens above -96 dB, closes at -102
      {96000.0f, 0.0f, 6, 30},
      {48000.0f, -40.0f, -10, 100},
  };
  for (const Case& c : cases) {
    tarrow_dsp::NoiseGate gate(c.fs);
    FrontGate want(c.fs);
    Noise noise;
    const auto n = static_cast<std::size_t>(c.fs);
    const double amp = db_to_gain(c.note_db);
    Worst output, gain;
    for (std::size_t i = 0; i < n; ++i) {
      // Closed on silence, a note that opens the gate and holds it through
      // the hysteresis until it closes, the gate switched off for 40 ms while
      // closed (its gain climbs back to unity, its envelope holds), then a
      // second note.
      const double t = static_cast<double>(i) / c.fs;
      const bool on = t < 0.66 || t >= 0.70;
      const auto x = static_cast<float>(pluck(t - 0.05, 110, amp, c.decay_db_per_s) * (t < 0.65) +
                                        pluck(t - 0.72, 147, amp, c.decay_db_per_s) + noise(3e-6));
      const float got = gate.process(x, c.threshold_db, on);
      const double expected = want.process(x, c.threshold_db, on);
      output.add(i, got, expected);
      gain.add(i, gate.gain(), want.gain);
      ASSERT_EQ(gate.is_open(), want.open) << c.fs << " Hz, " << c.threshold_db << " dB, at " << i;
    }
    // The engine's gain is a float that glides over thousands of steps: its
    // rounding adds up to a few 1e-6. Closing one sample earlier or later
    // moves it by about 1/(0.08 fs), 1.3e-4 even at 96 kHz, and a changed
    // time constant by more.
    EXPECT_LT(gain.difference, 2e-5) << c.fs << " Hz, " << c.threshold_db << " dB, at " << gain.at;
    EXPECT_LT(output.difference, 2e-5 * output.peak) << c.fs << " Hz, " << c.threshold_db << " dB, at " << output.at;
  }
}

TEST(SaturatorReference, MatchesTheFormulas) {
  struct Setting {
    float mix, mode;
    bool on;
  };
  struct Case {
    float fs;
    double level;  // peak of the chord
    Setting settings[3];  // one after another, 0.35 s each
  };
  const Case cases[] = {
      // Defaults, then the other characters on the same oversampler.
      {48000.0f, 0.8, {{0.55f, 0.0f, true}, {0.55f, 1.0f, true}, {1.0f, 2.0f, true}}},
      // Switched off: the mix glides out until the stage passes the signal
      // untouched and leaves its state alone, then comes back.
      {44100.0f, 1.5, {{1.0f, 1.0f, true}, {1.0f, 0.0f, false}, {0.55f, 0.4f, true}}},
      {96000.0f, 0.5, {{0.3f, 2.0f, true}, {0.3f, 1.5f, false}, {0.0f, 1.0f, true}}},
      {48000.0f, 0.3, {{1.0f, 2.6f, true}, {0.7f, 1.0f, true}, {0.7f, 2.0f, true}}},
  };
  for (const Case& c : cases) {
    tarrow_dsp::Saturator saturator(c.fs);
    FrontSaturator want(c.fs);
    const auto segment = static_cast<std::size_t>(0.35 * c.fs);
    for (std::size_t s = 0, k = 0; s < 3; ++s) {
      const Setting& set = c.settings[s];
      saturator.update(set.mix, set.mode, set.on);
      want.update(set.mix, set.mode, set.on);
      // A chord plucked at the start of every setting.
      std::vector<float> block(segment);
      for (std::size_t i = 0; i < segment; ++i) {
        const double t = static_cast<double>(i) / c.fs;
        block[i] = static_cast<float>(pluck(t, 110, c.level / 2, 25) + pluck(t, 138.6, c.level / 3, 25) +
                                      pluck(t, 164.8, c.level / 4, 25));
      }
      std::vector<double> expected(segment);
      for (std::size_t i = 0; i < segment; ++i) expected[i] = want.process(block[i]);
      // In blocks, as the chain runs it.
      for (std::size_t at = 0; at < segment; ++k) {
        const std::size_t len = std::min(kBlocks[k % std::size(kBlocks)], segment - at);
        saturator.process(std::span<float>(block.data() + at, len));
        at += len;
      }
      Worst output;
      for (std::size_t i = 0; i < segment; ++i) output.add(i, block[i], expected[i]);
      // Float against double through gentle curves (slopes up to about 1):
      // near float precision, except that Iron's 12 Hz DC blocker, its
      // poles close to DC, turns the rounding of its float state into an
      // error of about 2e-4 of the signal. A changed constant of Iron moves
      // the note by a percent or more; the fade below 1e-4 of mix is seen in
      // the other characters.
      const double tolerance = tarrow_dsp::saturator_mode(set.mode) == tarrow_dsp::SaturatorMode::Iron ? 1e-3 : 1e-5;
      EXPECT_LT(output.difference, tolerance * output.peak) << c.fs << " Hz, setting " << s << ": at " << output.at;
    }
  }
}

TEST(TransposerReference, MatchesTheFormulas) {
  struct Case {
    float fs, semitones;
    double notes[3];  // pitch of the note played in each third, also the pitch reported (0: none)
  };
  const Case cases[] = {
      // Grains of two period pairs, then one, then none.
      {48000.0f, 12.0f, {110, 55, 0}},
      {44100.0f, -12.0f, {82.4, 196, 110}},
      {48000.0f, 7.0f, {0, 261.6, 329.6}},
      // At 8 kHz a 1100 Hz period is under 8 samples, too short to splice
      // on; a 950 Hz one is just long enough.
      {8000.0f, -5.0f, {1100, 950, 150}},
      {96000.0f, 1.0f, {110, 440, 55}},
      // A 50 ms grain of 4094 samples: the line's 8 samples of slack take it
      // past 4096, so the heads read the whole grain back.
      {81880.0f, 3.0f, {110, 0, 220}},
  };
  for (const Case& c : cases) {
    tarrow_dsp::Transposer transposer(c.fs);
    FrontTransposer want(c.fs);
    const auto ratio = static_cast<float>(std::pow(2.0, c.semitones / 12.0));
    const auto third = static_cast<std::size_t>(0.25 * c.fs);
    Noise noise;
    Worst output;
    for (std::size_t pos = 0, k = 0; pos < 3 * third; ++k) {
      const std::size_t len = std::min(kBlocks[k % std::size(kBlocks)], 3 * third - pos);
      const double hz = c.notes[std::min<std::size_t>(pos / third, 2)];
      // The pitch detector's answer, where the engine asks for it.
      if (transposer.detection_due(len)) transposer.set_pitch(static_cast<float>(hz));
      if (want.detection_due(len)) want.set_pitch(static_cast<float>(hz));
      for (std::size_t i = pos; i < pos + len; ++i) {
        const double t = static_cast<double>(i % third) / c.fs;
        const auto x = static_cast<float>(hz > 0 ? pluck(t, hz, 0.7, 12) : noise(0.5));
        output.add(i, transposer.process(x, ratio), want.process(x, ratio));
      }
      pos += len;
      ASSERT_EQ(transposer.grain(), want.grain) << c.fs << " Hz, " << c.semitones << " st, at " << pos;
    }
    // Float reads and weights against double ones: a few 1e-6 of the peak.
    EXPECT_LT(output.difference, 3e-5 * output.peak) << c.fs << " Hz, " << c.semitones << " st: at " << output.at;
  }
}

TEST(OctaverReference, MatchesTheFormulas) {
  struct Case {
    float fs, one, two, direct;
  };
  const Case cases[] = {
      {48000.0f, 0.4f, 0.25f, 0.8f},  // defaults
      {44100.0f, 1.0f, 1.0f, 0.0f},
      {96000.0f, 0.5f, 0.5f, 0.5f},
      {48000.0f, 0.0f, 1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    tarrow_dsp::Octaver octaver(c.fs);
    FrontOctaver want(c.fs);
    Noise noise;
    const auto n = static_cast<std::size_t>(0.8 * c.fs);
    Worst output;
    for (std::size_t i = 0; i < n; ++i) {
      // Two notes with a little noise on the crossings, then silence that the
      // envelope decays through.
      const double t = static_cast<double>(i) / c.fs;
      const auto x = static_cast<float>(
          t < 0.6 ? pluck(t, 110, 0.6, 20) * (t < 0.3) + pluck(t - 0.3, 82.4, 0.8, 20) + noise(1e-3) : 0.0);
      output.add(i, octaver.process(x, c.one, c.two, c.direct), want.process(x, c.one, c.two, c.direct));
    }
    // The float low-passes at 260 and 380 Hz, fed steps of the squared-off
    // envelope, carry rounding of about 3e-5 of the peak.
    EXPECT_LT(output.difference, 1e-4 * output.peak) << c.fs << " Hz: at " << output.at;
  }
}

// The chain's front in order: the chain with the front stages on against an
// identical chain with them off that is fed the reference front's output.
// Everything after the front is the same in both, so the outputs differ only
// by what the front does differently.
TEST(ChainFrontReference, MatchesTheFormulas) {
  using Settings = std::vector<std::pair<std::string_view, float>>;
  struct Case {
    float fs;
    Settings first, second;  // the second from half way
  };
  const Case cases[] = {
      {48000.0f,
       {{"input", 6.0f}, {"gate.on", 1.0f}, {"gate", -60.0f}, {"sat.on", 1.0f}, {"sat.mix", 0.55f},
        {"transpose", 7.0f}, {"oct.on", 1.0f}, {"oct.one", 0.4f}, {"oct.two", 0.25f}, {"oct.direct", 0.8f}},
       // The transposer stops (its line holds), the saturator squashes.
       {{"input", -6.0f}, {"transpose", 0.0f}, {"sat.mode", 2.0f}, {"gate", -30.0f}}},
      // Iron only with the octaver off: its DC blocker's rounding (see the
      // saturator's test) would move the octaver's zero crossings.
      {44100.0f,
       {{"gate.on", 1.0f}, {"gate", -75.5f}, {"transpose", -12.0f}, {"oct.on", 1.0f}, {"oct.one", 1.0f},
        {"oct.two", 0.5f}, {"oct.direct", 0.0f}, {"sat.on", 1.0f}, {"sat.mix", 1.0f}, {"sat.mode", 2.0f}},
       {{"input", 12.0f}, {"transpose", 12.0f}, {"oct.on", 0.0f}, {"gate.on", 0.0f}, {"sat.mode", 1.0f}}},
  };
  for (const Case& c : cases) {
    auto front = std::make_unique<tarrow_dsp::Chain>(c.fs);
    auto rest = std::make_unique<tarrow_dsp::Chain>(c.fs);
    for (tarrow_dsp::Chain* chain : {front.get(), rest.get()}) {
      chain_rig::set(*chain, "amp.on", 0.0f);
      chain_rig::set(*chain, "mic1.on", 1.0f);
    }
    FrontInput input(c.fs);
    FrontGate gate(c.fs);
    FrontSaturator saturator(c.fs);
    FrontTransposer transposer(c.fs);
    FrontOctaver octaver(c.fs);
    // The transposer's pitch comes from the chain's detector, fed the same
    // samples; the detector is held to tests of its own.
    tarrow_dsp::Tuner tuner(c.fs);
    std::vector<float> controls(tarrow_dsp::kControlCount, 0.0f), switches(tarrow_dsp::kSwitchCount, 0.0f);
    const auto control = [&](std::string_view key) { return controls[*tarrow_dsp::control_index(key)]; };
    const auto on = [&](std::string_view key) { return switches[*tarrow_dsp::switch_index(key)] > 0.5f; };
    const auto apply = [&](const Settings& settings) {
      for (const auto& [key, value] : settings) {
        chain_rig::set(*front, key, value);
        if (const auto i = tarrow_dsp::control_index(key)) {
          controls[*i] = value;
        } else {
          switches[*tarrow_dsp::switch_index(key)] = value;
        }
      }
      input.set(control("input"));
      saturator.update(control("sat.mix"), control("sat.mode"), on("sat.on"));
    };
    apply(c.first);
    Noise noise;
    const auto n = static_cast<std::size_t>(1.2 * c.fs);
    Worst left, right;
    bool second = false;
    for (std::size_t pos = 0, k = 0; pos < n; ++k) {
      if (!second && pos >= n / 2) apply(c.second), second = true;
      const std::size_t len = std::min(kBlocks[k % std::size(kBlocks)], n - pos);
      // Read once per block, as the chain reads them.
      const double gate_db = control("gate");
      const bool gate_on = on("gate.on");
      const double transpose = control("transpose");
      const auto ratio = static_cast<float>(std::pow(2.0, transpose / 12));
      const bool oct_on = on("oct.on");
      const double one = control("oct.one"), two = control("oct.two"), direct = control("oct.direct");
      if (transpose != 0 && transposer.detection_due(len)) transposer.set_pitch(tuner.detect());
      for (std::size_t i = 0; i < len; ++i) {
        // A note, a gap that closes the gate, another note.
        const double t = static_cast<double>(pos + i) / c.fs;
        const auto in = static_cast<float>(
            (t < 0.45 ? pluck(t, 110, 0.5, 40) : pluck(t - 0.65, 164.8, 0.4, 30)) + noise(1e-5));
        front->input()[i] = in;
        double x = input.process(in);
        tuner.push(static_cast<float>(x));
        x = gate.process(x, gate_db, gate_on);
        x = saturator.process(x);
        if (transpose != 0) x = transposer.process(x, ratio);
        if (oct_on) x = octaver.process(x, one, two, direct);
        rest->input()[i] = static_cast<float>(x);
      }
      front->process(len);
      rest->process(len);
      for (std::size_t i = 0; i < len; ++i) {
        left.add(pos + i, front->output_left()[i], rest->output_left()[i]);
        right.add(pos + i, front->output_right()[i], rest->output_right()[i]);
      }
      pos += len;
    }
    // The cabinet's float sections at 82 and 105 Hz turn any difference in
    // their input, even one float rounding, into rounding of their own of
    // about 4e-4 of the peak; the front stages' own tests are the tight ones.
    ASSERT_GT(left.peak, 0.01);
    EXPECT_LT(left.difference, 2e-3 * left.peak) << c.fs << " Hz: at " << left.at;
    EXPECT_LT(right.difference, 2e-3 * right.peak) << c.fs << " Hz: at " << right.at;
  }
}

}  // namespace
