// The output stages held to references written from their formulas: the
// doubler, the metronome, and the chain's back loop as a whole (cabinet with
// two microphones and the pan law, equaliser, echo with its time laws, sync
// divisions, feedback scale and ping-pong, reverb wiring, doubler, analyser
// feed, output level, tuner mute and click). A changed delay capacity, copy
// level, threshold, time constant, click pitch, accent, decay, bar length,
// tempo, time law, division or feedback scale makes the outputs part.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reference_output.hpp"
#include "tarrow_dsp/analysis/analyzer.hpp"
#include "tarrow_dsp/chain.hpp"
#include "tarrow_dsp/stages/reverb.hpp"
#include "tarrow_dsp/stages/stage_doubler.hpp"
#include "tarrow_dsp/stages/stage_metronome.hpp"
#include "tarrow_dsp/testing/chain_rig.hpp"

namespace {


std::string describe(const reference::Agreement& a) {
  return "worst " + std::to_string(a.worst) + " at " + std::to_string(a.worst_at) + " (peak " +
         std::to_string(a.peak) + ")";
}

TEST(DoublerReference, MatchesTheFormulas) {
  struct Setting {
    float delay_ms;
    bool on;
  };
  struct Case {
    float fs;
    Setting first, second;  // the second from half way
  };
  const Case cases[] = {
      // Switched off half way: the copy fades with the mix and stops below
      // its threshold.
      {48000.0f, {12.0f, true}, {12.0f, false}},
      // 0 ms reads one sample back; then the longest setting.
      {44100.0f, {0.0f, true}, {40.0f, true}},
      {96000.0f, {25.3f, true}, {7.7f, true}},
      // Beyond the line: the read stops at its far end, so the line's
      // capacity shows.
      {48000.0f, {200.0f, true}, {3.0f, true}},
  };
  for (const Case& c : cases) {
    tarrow_dsp::Doubler doubler(c.fs);
    reference::Doubler want(c.fs);
    const auto apply = [&](const Setting& s) {
      doubler.update(s.delay_ms, s.on);
      want.update(s.delay_ms, s.on);
    };
    apply(c.first);
    // 0.4 s after the switch-off: the mix falls below 1e-4 after 0.37 s.
    const std::vector<float> left = reference::broadband(c.fs, 0.8, 41);
    const std::vector<float> right = reference::broadband(c.fs, 0.8, 42);
    reference::Agreement agreement;
    for (std::size_t i = 0; i < left.size(); ++i) {
      if (i == left.size() / 2) apply(c.second);
      agreement.add(doubler.process(left[i], right[i]), want.process(left[i], right[i]), i);
    }
    // A float engine against a double reference that reads at the same float
    // position: what is left is the float rounding of the interpolation and
    // the sum, a few 1e-8 of the peak. A changed copy level, capacity,
    // threshold or time constant moves the copy by far more.
    EXPECT_LT(agreement.relative(), 1e-6) << c.fs << " Hz, " << c.first.delay_ms << " ms: " << describe(agreement);
  }
}

TEST(MetronomeReference, MatchesTheFormulas) {
  struct Change {
    double at;  // seconds
    bool on;
    float volume_db, pan;
  };
  struct Case {
    float fs;
    std::vector<Change> changes;
  };
  // Each runs 2.6 s: five beats from the switch-on, across the bar line.
  const Case cases[] = {
      {48000.0f, {{0.0, true, 0.0f, 0.0f}}},
      // Level and pan glide while clicks ring.
      {44100.0f, {{0.0, true, -12.0f, -1.0f}, {1.02, true, -3.0f, 0.6f}}},
      // Switched on late, off in the middle of a click (it stops at once),
      // on again (the count starts over); the pan follows while off.
      {96000.0f,
       {{0.0, false, 0.0f, 0.5f}, {0.3, true, 0.0f, 0.5f}, {0.82, false, 0.0f, -0.5f}, {0.9, true, 6.0f, 2.0f}}},
      {8000.0f, {{0.0, true, 6.0f, -0.3f}}},
  };
  for (const Case& c : cases) {
    tarrow_dsp::Metronome metronome(c.fs);
    reference::Metronome want(c.fs);
    const auto n = static_cast<std::size_t>(2.6 * c.fs);
    std::size_t next = 0;
    reference::Agreement agreement;
    for (std::size_t i = 0; i < n; ++i) {
      while (next < c.changes.size() && static_cast<double>(i) >= c.changes[next].at * c.fs) {
        const Change& change = c.changes[next++];
        metronome.update(change.on, change.volume_db, change.pan);
        want.update(change.on, change.volume_db, change.pan);
      }
      const tarrow_dsp::StereoSample got = metronome.process();
      const auto [left, right] = want.process();
      agreement.add(got.left, left, i);
      agreement.add(got.right, right, i);
    }
    // The states are floats in both; the sine and the pan gains are taken in
    // float by the engine and in double here, some 1e-7 of the peak apart.
    // The envelope's 1e-5 floor is a step of that size, so the tolerance
    // stays below it.
    EXPECT_LT(agreement.relative(), 1e-6) << c.fs << " Hz: " << describe(agreement);
  }
}

// The chain from the amplifier's output on, written from the formulas.
// Two stages sit in it as the engine's own classes: the reverb (its own
// reference test holds it to its formulas; here only what reaches it and
// what it is told matter) and the analyser (only what it is fed matters
// here).
struct ReferenceOutput {
  static constexpr std::array<double, 7> kSyncBeats = {4, 2, 1, 1.5, 0.5, 0.3333333, 0.25};

  float fs;
  std::map<std::string, float, std::less<>> values;
  reference::VoicingBank voicing;
  std::array<reference::Mic, 2> mics;
  reference::Equalizer eq_left, eq_right;
  reference::ChainEchoVoice echo_left, echo_right;
  tarrow_dsp::Reverb reverb;
  reference::Doubler doubler;
  tarrow_dsp::Analyzer analyzer;
  reference::Smooth output{1, 1, reference::coefficient(0.020, fs)};
  reference::Metronome metronome;

  explicit ReferenceOutput(float rate)
      : fs(rate),
        voicing(rate),
        mics{reference::Mic(rate, reference::coefficient(0.025, rate)),
             reference::Mic(rate, reference::coefficient(0.025, rate))},
        eq_left(rate),
        eq_right(rate),
        echo_left(rate),
        echo_right(rate),
        reverb(rate),
        doubler(rate),
        analyzer(rate),
        metronome(rate) {
    refresh();
  }

  float get(std::string_view key) const {
    const auto it = values.find(key);
    return it == values.end() ? 0.0f : it->second;
  }
  bool on(std::string_view key) const { return get(key) > 0.5f; }

  void refresh() {
    output.target = static_cast<float>(reference::db_to_gain(get("output")));
    for (int k = 0; k < 2; ++k) {
      const std::string m = k == 0 ? "mic1." : "mic2.";
      mics[k].update(reference::kMicRows[reference::mic_row(get(m + "model"), reference::kMicRows.size())],
                     get(m + "position"), get(m + "distance"), get(m + "level"), on(m + "phase"), get(m + "pan"),
                     on(m + "on"));
    }
    std::array<double, 9> bands{};
    for (std::size_t k = 0; k < 9; ++k) bands[k] = get("eq.band" + std::to_string(k));
    eq_left.update(bands, get("eq.hpf"), get("eq.lpf"), on("eq.on"));
    eq_right.update(bands, get("eq.hpf"), get("eq.lpf"), on("eq.on"));

    // Times are floats, as the smoothed value that receives them.
    float t;
    if (on("dly.sync")) {
      const double division = get("dly.division");
      const std::size_t row = division < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(division), 6);
      t = static_cast<float>(0.5 * kSyncBeats[row]);
    } else {
      t = 1.2f * get("dly.time") + 0.02f;
    }
    const float right_t = on("dly.pingpong") || on("dly.sync") ? t : 1.5f * t;
    for (auto [voice, time] : {std::pair{&echo_left, t}, std::pair{&echo_right, right_t}}) {
      const double longest = static_cast<double>(voice->line.buf.size() - 4) / fs;
      voice->time.target = static_cast<float>(std::clamp<double>(time, 0.005, longest));
      voice->feedback.target = on("dly.on") ? get("dly.feedback") : 0.0f;
      voice->wet.target = on("dly.on") ? get("dly.mix") : 0.0f;
      voice->drive = get("dly.sat");
      voice->depth = get("dly.mod");
      voice->tone.design(reference::Kind::LowPass, fs, get("dly.tone") * 9000.0f + 500.0f, 0.707f, 0.0f);
    }

    const double mode = std::round(get("rev.mode"));
    const auto voice = mode == 1   ? tarrow_dsp::ReverbVoice::Shimmer
                       : mode == 2 ? tarrow_dsp::ReverbVoice::Sub
                                   : tarrow_dsp::ReverbVoice::Plain;
    reverb.update(get("rev.decay"), get("rev.tone"), get("rev.predelay"), on("rev.on") ? get("rev.mix") : 0.0f,
                  voice);
    doubler.update(get("doubler"), on("doubler.on"));
    metronome.update(on("metro.on"), get("metro.volume"), get("metro.pan"));
  }

  // x is the amplifier's output.
  std::pair<double, double> process(double x) {
    const double v = voicing.process(x);
    double left = 0, right = 0;
    for (reference::Mic& mic : mics) {
      const auto [l, r] = mic.place(mic.process(v, x));
      left += l;
      right += r;
    }
    left = eq_left.process(left);
    right = eq_right.process(right);

    const auto [wet_l, back_l] = echo_left.read();
    const auto [wet_r, back_r] = echo_right.read();
    const bool crossed = on("dly.pingpong");
    echo_left.line.push(reference::flush(left + (crossed ? back_r : back_l) * echo_left.feedback_copy * 0.9));
    echo_right.line.push(reference::flush(right + (crossed ? back_l : back_r) * echo_right.feedback_copy * 0.9));
    left += wet_l;
    right += wet_r;

    const auto [rev_l, rev_r] = reverb.process(static_cast<float>(left), static_cast<float>(right));
    left = rev_l;
    right = doubler.process(rev_l, rev_r);
    analyzer.push(static_cast<float>((left + right) / 2));

    const double gain = output.step() * (on("tuner.mute") ? 0.0 : 1.0);
    const auto [click_l, click_r] = metronome.process();
    return {left * gain + click_l, right * gain + click_r};
  }
};

using Settings = std::vector<std::pair<std::string_view, float>>;

TEST(ChainOutputReference, MatchesTheFormulas) {
  struct Case {
    const char* what;
    float fs;
    double seconds;
    // Settings and the time (s) from which they apply, at a block boundary.
    std::vector<std::pair<double, Settings>> changes;
  };
  const Case cases[] = {
      {"one microphone, then two with level, polarity and pan",
       48000.0f,
       0.8,
       {{0.0, {{"mic1.on", 1}}},
        {0.4,
         {{"mic1.level", -6},
          {"mic1.pan", -1},
          {"mic2.on", 1},
          {"mic2.model", 7.4f},
          {"mic2.position", 1},
          {"mic2.distance", 0.3f},
          {"mic2.level", 3},
          {"mic2.pan", 0.4f},
          {"mic2.phase", 1},
          {"output", -6}}}}},
      {"equaliser, free echo with drive and modulation, doubler; then off and ping-pong",
       44100.0f,
       1.0,
       {{0.0,
         {{"mic1.on", 1},      {"mic1.model", 2.5f}, {"mic1.position", 0.3f}, {"mic1.distance", 0.7f},
          {"mic1.pan", -0.5f}, {"mic2.on", 1},       {"mic2.model", 1},       {"mic2.level", -2},
          {"mic2.pan", 0.8f},  {"eq.on", 1},         {"eq.hpf", 0.2f},        {"eq.lpf", 0.3f},
          {"eq.band0", 3},     {"eq.band1", -2},     {"eq.band2", 4},         {"eq.band3", -5},
          {"eq.band4", 2},     {"eq.band5", 6},      {"eq.band6", -3},        {"eq.band7", 5},
          {"eq.band8", -4},    {"dly.on", 1},        {"dly.time", 0.1f},      {"dly.feedback", 0.4f},
          {"dly.mix", 0.5f},   {"dly.tone", 0.3f},   {"dly.sat", 0.1f},       {"dly.mod", 0.6f},
          {"doubler.on", 1},   {"doubler", 17},      {"output", 4}}},
        {0.5, {{"dly.on", 0}, {"eq.on", 0}, {"doubler.on", 0}, {"dly.pingpong", 1}, {"output", -3}}}}},
      {"synced ping-pong echo, shimmer reverb, metronome; then the sub voice and the tuner mute",
       48000.0f,
       1.0,
       {{0.0,
         {{"mic1.on", 1},         {"mic1.pan", -1},       {"mic2.on", 1},      {"mic2.model", 3},
          {"mic2.pan", 1},        {"dly.on", 1},          {"dly.sync", 1},     {"dly.division", 3.9f},
          {"dly.pingpong", 1},    {"dly.feedback", 0.5f}, {"dly.mix", 0.6f},   {"dly.tone", 0.8f},
          {"rev.on", 1},          {"rev.mix", 0.4f},      {"rev.decay", 0.5f}, {"rev.tone", 0.4f},
          {"rev.predelay", 0.3f}, {"rev.mode", 1},        {"metro.on", 1},     {"metro.volume", -6},
          {"metro.pan", 0.3f}}},
        {0.5,
         {{"dly.division", 5},
          {"rev.mode", 1.6f},
          {"metro.pan", -0.8f},
          {"metro.volume", 0},
          {"tuner.mute", 1},
          {"output", 6}}}}},
      {"synced divisions past both ends, plain reverb",
       48000.0f,
       0.8,
       {{0.0,
         {{"mic1.on", 1},
          {"dly.on", 1},
          {"dly.sync", 1},
          {"dly.division", 9},
          {"dly.feedback", 0.3f},
          {"dly.mix", 0.5f},
          {"rev.on", 1},
          {"rev.mix", 0.5f},
          {"rev.mode", 0.4f},
          {"rev.decay", 0.8f}}},
        {0.4, {{"dly.division", -2}, {"dly.mix", 0.8f}}}}},
      // Each division glides the echo's time from the last one, so the read
      // moves as soon as a division changes.
      {"synced divisions 1/2, 1/4 and 1/8",
       8000.0f,
       2.0,
       {{0.0, {{"mic1.on", 1}, {"dly.on", 1}, {"dly.sync", 1}, {"dly.division", 1}, {"dly.mix", 0.6f}, {"dly.feedback", 0.3f}}},
        {1.4, {{"dly.division", 2.5f}}},
        {1.7, {{"dly.division", 4.2f}}}}},
      // Echoes every few milliseconds recirculate many times within the
      // feedback's glide, which shows its time constant.
      {"echo held at its shortest, then the shortest free times with more feedback",
       96000.0f,
       0.5,
       {{0.0,
         {{"mic2.on", 1}, {"mic2.pan", -0.2f}, {"dly.on", 1}, {"dly.time", -1}, {"dly.mix", 0.6f}, {"dly.feedback", 0.3f}}},
        {0.3, {{"dly.time", 0}, {"dly.feedback", 0.9f}}}}},
      // At 8 kHz a 4.2 s line has 65536 slots and a 4 s one 32768: an echo
      // asked for more than the line holds waits the line's full length.
      {"echo longer than its line",
       8000.0f,
       5.0,
       {{0.0, {{"mic1.on", 1}, {"dly.on", 1}, {"dly.time", 10}, {"dly.mix", 0.7f}, {"dly.feedback", 0.3f}}}}},
  };
  for (const Case& c : cases) {
    auto chain = std::make_unique<tarrow_dsp::Chain>(c.fs);
    auto want = std::make_unique<ReferenceOutput>(c.fs);
    const auto apply = [&](const Settings& settings) {
      for (const auto& [key, value] : settings) {
        chain_rig::set(*chain, key, value);
        want->values[std::string(key)] = value;
      }
      want->refresh();
    };
    // The amplifier is switched off and every front stage with it, so the
    // back loop hears the input as it is, held back by the chain's latency.
    chain_rig::set(*chain, "amp.on", 0);
    // A quarter second of silence first: the amplifier's blend has faded out
    // by then (12 ms time constant), and the echo's 0.25 s starting time
    // still shows.
    const std::vector<float> input = reference::broadband(c.fs, c.seconds, 51, 0.25);
    const std::size_t latency = tarrow_dsp::Chain::kLatency;
    constexpr std::size_t kBlock = 480;
    std::size_t next = 0;
    reference::Agreement agreement;
    for (std::size_t pos = 0; pos < input.size(); pos += kBlock) {
      while (next < c.changes.size() && static_cast<double>(pos) >= c.changes[next].first * c.fs) {
        apply(c.changes[next++].second);
      }
      const std::size_t n = std::min(kBlock, input.size() - pos);
      std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(pos), n, chain->input().begin());
      chain->process(n);
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = pos + i;
        const auto [left, right] = want->process(at >= latency ? input[at - latency] : 0.0f);
        agreement.add(chain->output_left()[i], left, at);
        agreement.add(chain->output_right()[i], right, at);
      }
    }
    // The reference keeps the engine's floats where their rounding decides
    // what is heard (see reference_output.hpp) and runs the engine's own
    // reverb, so the stages agree closely on their own; but the
    // equaliser's 20 Hz high-pass, always in the path, has a float state
    // whose rounding noise (some 3e-4 of the peak at these rates) differs
    // as soon as its input differs in the last bit, as the microphones'
    // double sums make it. The constants this test is after (time laws and
    // constants, divisions, feedback scale, capacities, pan law, output
    // level) each move the output by a percent or more; the model rows and
    // the filter constants are held tighter by the stage tests.
    EXPECT_LT(agreement.relative(), 2e-3) << c.what << ": " << describe(agreement);

    // The analyser hears (L + R) / 2 before the output level, the tuner mute
    // and the click.
    const tarrow_dsp::Analyzer& heard = chain->analyzer();
    ASSERT_EQ(heard.frame_count(), want->analyzer.frame_count()) << c.what;
    for (std::uint32_t k = heard.frame_count() - std::min<std::uint32_t>(heard.frame_count(), 64);
         k < heard.frame_count(); ++k) {
      const tarrow_dsp::AnalysisFrame got = *heard.frame(k);
      const tarrow_dsp::AnalysisFrame expected = *want->analyzer.frame(k);
      EXPECT_NEAR(got.rms, expected.rms, 2e-3 * agreement.peak) << c.what << ", frame " << k;
      EXPECT_NEAR(got.peak, expected.peak, 2e-3 * agreement.peak) << c.what << ", frame " << k;
    }
  }
}

}  // namespace
