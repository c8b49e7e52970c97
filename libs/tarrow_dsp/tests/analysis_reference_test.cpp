// The pitch detector and the spectral analyser held to references written
// from their formulas. The detector's fixtures sit near each of its limits
// (quiet, lowest and highest pitches, the longest lag at 96 kHz, the
// shortest at a low rate) and bury tones in graded noise so that the dips
// straddle both thresholds; the analyser's fixture steps through levels and
// spectra that put every measure, band edge and silence test to work.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "reference_analysis.hpp"
#include "tarrow_dsp/analysis/analyzer.hpp"
#include "tarrow_dsp/analysis/tone_match.hpp"
#include "tarrow_dsp/analysis/tuner.hpp"
#include "tarrow_dsp/testing/chain_rig.hpp"

namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(TunerReference, MatchesTheFormulas) {
  struct Case {
    double fs, hz;
    double level;   // peak of the tone
    double noise;   // share of the power that is noise (with no tone, its rms)
    double second;  // second harmonic against the fundamental
    double dc = 0;
  };
  std::vector<Case> cases = {
      {48000, 220.0, 0.5, 0, 0},      {48000, 82.41, 0.4, 0, 0.6},   {48000, 1000.7, 0.5, 0, 0},
      {48000, 1360.0, 0.5, 0, 0},     {48000, 1380.0, 0.5, 0, 0},    {48000, 1420.0, 0.5, 0, 0},
      {48000, 59.0, 0.5, 0, 0},       {48000, 61.0, 0.5, 0, 0.3},    {48000, 63.5, 0.5, 0, 0},
      {96000, 92.0, 0.5, 0, 0},       {96000, 95.0, 0.5, 0, 0},      {96000, 101.0, 0.5, 0, 0.8},
      {44100, 329.63, 0.3, 0, 1.2},   {8000, 61.5, 0.5, 0, 0},       {8000, 146.83, 0.5, 0, 0.5},
      {4000, 440.0, 0.5, 0, 0},       {4000, 1318.5, 0.5, 0, 0},
      // Just above and below the level gate (rms 0.0042 and 0.0039).
      {48000, 196.0, 0.0042 * std::sqrt(2.0), 0, 0}, {48000, 196.0, 0.0039 * std::sqrt(2.0), 0, 0},
      // An offset that passes the gate, with a whisper of noise: the running
      // sums of the shortest lags stay far below 1e-6.
      {48000, 0.0, 0.0, 1e-5, 0, 0.5},
  };
  // Noise from a trace to most of the power: the dips climb through 0.15
  // and 0.5, and the choice moves between the first dip and the deepest.
  for (double noise : {0.05, 0.1, 0.13, 0.16, 0.19, 0.24, 0.3, 0.4, 0.45, 0.5, 0.55, 0.6, 0.7}) {
    cases.push_back({48000, 196.0, 0.4, noise, 0.7});
    cases.push_back({44100, 123.47, 0.4, noise, 0});
  }
  for (const Case& c : cases) {
    tarrow_dsp::Tuner tuner(static_cast<float>(c.fs));
    std::vector<float> x(3000);
    std::uint32_t seed = 9;
    for (std::size_t n = 0; n < x.size(); ++n) {
      const double ph = 2 * kPi * c.hz * static_cast<double>(n) / c.fs;
      seed = seed * 1664525u + 1013904223u;
      const double uniform = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;  // power 1/3
      // Tone power level^2 (1 + second^2) / 2; noise scaled to its share.
      const double tone_power = c.level * c.level * (1 + c.second * c.second) / 2;
      const double noise_gain = tone_power == 0 ? std::sqrt(3.0) * c.noise : std::sqrt(3 * tone_power * c.noise / (1 - c.noise));
      x[n] = static_cast<float>(c.dc + c.level * (std::sin(ph) + c.second * std::sin(2 * ph + 0.7)) + noise_gain * uniform);
      tuner.push(x[n]);
    }
    const double want = reference::yin_pitch(std::span<const float>(x).last(2048), c.fs);
    const double got = tuner.detect();
    // The difference sums run in float in the engine: a few parts in a
    // million of the estimate.
    if (want == 0) {
      EXPECT_EQ(got, 0.0) << c.hz << " Hz at " << c.fs << ", noise " << c.noise;
    } else {
      EXPECT_NEAR(got, want, 1e-5 * want) << c.hz << " Hz at " << c.fs << ", noise " << c.noise;
    }
  }
}

TEST(AnalyzerReference, MatchesTheFormulas) {
  // At 32 kHz a bin falls between 150 and 160 Hz, which neither other rate has.
  for (const float fs : {48000.0f, 44100.0f, 32000.0f}) {
    // In hops of 512 samples (frame k covers hops k - 1 and k): a chord over
    // a noise floor, white noise, noise at 2e-6 rms (spectra measured) and
    // at 5e-8 (spectra skipped, the crest still measured), silence with a
    // click one sample inside the start of frame 16's window (where the
    // window is 1e-5: its magnitudes sum to 5e-8), DC under a 5 kHz tone,
    // silence, and the chord again, whose first frame rises from nothing.
    std::vector<float> x(28 * 512, 0.0f);
    std::uint32_t seed = 21;
    const auto noise = [&seed] {
      seed = seed * 1664525u + 1013904223u;
      return static_cast<double>(seed >> 8) / 8388608.0 - 1.0;  // power 1/3
    };
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double t = static_cast<double>(i) / fs;
      const std::size_t hop = i / 512;
      double chord = 0;
      for (double hz : {82.41, 164.81, 246.94, 392.0, 1318.5, 3520.0}) chord += std::sin(2 * kPi * hz * t) / (1 + hz / 500);
      const double v = hop < 4 || hop >= 24 ? 0.3 * chord + 0.003 * noise()
                       : hop < 8            ? 0.5 * noise()
                       : hop < 11           ? 2e-6 * std::sqrt(3.0) * noise()
                       : hop < 14           ? 5e-8 * std::sqrt(3.0) * noise()
                       : hop == 15 && i % 512 == 1 ? 1e-5
                       : hop >= 18 && hop < 22     ? 0.25 + 0.2 * std::sin(2 * kPi * 5000 * t)
                                                   : 0.0;
      x[i] = static_cast<float>(v);
    }
    x[1000] = std::numeric_limits<float>::quiet_NaN();  // read as silence

    auto analyzer = std::make_unique<tarrow_dsp::Analyzer>(fs);
    for (std::size_t pos = 0, k = 0; pos < x.size(); ++k) {
      const std::size_t n = std::min<std::size_t>(k % 2 ? 700 : 129, x.size() - pos);
      analyzer->push(std::span<const float>(x).subspan(pos, n));
      pos += n;
    }
    x[1000] = 0.0f;
    ASSERT_EQ(analyzer->frame_count(), x.size() / 512);

    reference::SpectralFrames want{fs, {}};
    std::vector<float> window(1024);
    for (std::uint32_t k = 0; k < analyzer->frame_count(); ++k) {
      const std::size_t end = (k + 1) * 512;
      for (std::size_t i = 0; i < 1024; ++i) window[i] = end + i >= 1024 ? x[end + i - 1024] : 0.0f;
      const auto w = want.frame(window);
      const auto g = analyzer->frame(k)->values();
      // Float transform and sums against double: a few parts in a million
      // of each measure. The flatness (a mean of the logarithms of every
      // bin) and the flux of a steady tone also feel the float noise of the
      // faintest bins, some 1e-6 absolute. The roll-off is a bin frequency
      // and may fall one bin over where the running sum meets 85 % within
      // rounding.
      const double relative[13] = {1e-6, 1e-6, 1e-6, 0, 1e-5, 1e-5, 0, 1e-4, 1e-4, 1e-5, 1e-5, 1e-5, 1e-5};
      for (std::size_t i = 0; i < 13; ++i) {
        const double floor = i == 7 ? 1e-5 : i == 8 ? 1e-6 : 1e-7;
        const double tolerance = i == 6 ? fs / 1024 + 1e-3 : relative[i] * std::fabs(w[i]) + floor;
        EXPECT_NEAR(g[i], w[i], tolerance) << fs << " Hz, frame " << k << ", " << tarrow_dsp::AnalysisFrame::kNames[i];
      }
    }
  }
}

TEST(ToneFeaturesReference, MatchFeaturesAndDistance) {
  // Frame lists whose values run through every clamp of the mappings: crest
  // below 1 and at and above 32, frequencies at and outside 40 Hz and
  // 12 kHz and none at all, silent frames among loud and quiet ones.
  const float crests[] = {0.5f, 1.0f, 1.4f, 3.0f, 11.0f, 32.0f, 50.0f};
  const float hz[] = {-5.0f, 0.0f, 30.0f, 40.0f, 95.0f, 700.0f, 3000.0f, 12000.0f, 20000.0f};
  std::uint32_t seed = 17;
  const auto next = [&seed](std::uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  const auto unit = [&next] { return static_cast<float>(next(1000001)) / 1e6f; };
  std::optional<tarrow_dsp::ToneFeatures> previous;
  for (int list = 0; list < 12; ++list) {
    std::vector<tarrow_dsp::AnalysisFrame> frames(1 + next(6));
    std::vector<std::array<double, 13>> want_frames;
    for (auto& f : frames) {
      f.rms = 0.001f + 0.5f * unit();
      f.peak = 0.9f;
      f.crest = crests[next(7)];
      f.zcr = 0.5f * unit();
      f.centroid = next(4) == 0 ? 0.0f : hz[next(9)];
      f.spread = hz[next(9)];
      f.rolloff = hz[next(9)];
      f.flatness = unit(), f.flux = unit(), f.low = unit(), f.lowMid = unit(), f.mid = unit(), f.high = unit();
      const auto v = f.values();
      want_frames.emplace_back();
      std::copy(v.begin(), v.end(), want_frames.back().begin());
    }
    const auto got = tarrow_dsp::tone_features(frames);
    const auto want = reference::tone_features(want_frames);
    ASSERT_EQ(got.has_value(), want.has_value()) << "list " << list;
    if (!got) continue;
    const auto g = got->values();
    for (std::size_t i = 0; i < 11; ++i) EXPECT_NEAR(g[i], (*want)[i], 1e-6) << "list " << list << ", feature " << i;
    if (previous) {
      std::array<double, 11> a{}, b{};
      const auto p = previous->values();
      std::copy(g.begin(), g.end(), a.begin());
      std::copy(p.begin(), p.end(), b.begin());
      const double distance = reference::tone_distance(a, b);
      EXPECT_NEAR(tarrow_dsp::tone_distance(*got, *previous), distance, 1e-6 * distance) << "list " << list;
    }
    previous = got;
  }
}

// The render and the search of tone matching, as their steps read, on a
// chain of their own: 0.4 s of silence, then the samples, in blocks of at
// most 512, the frames completed during the samples described; and the
// seeded uniform rounds and Gaussian moves with their step size rules.
struct ReferenceMatch {
  tarrow_dsp::Chain& chain;
  std::span<const float> samples;
  std::array<float, 11> target;

  std::optional<std::array<float, 11>> render() {
    const auto run = [this](const float* x, std::size_t n) {
      for (std::size_t pos = 0; pos < n; pos += 512) {
        const std::size_t m = std::min<std::size_t>(512, n - pos);
        for (std::size_t i = 0; i < m; ++i) chain.input()[i] = x ? x[pos + i] : 0.0f;
        chain.process(m);
      }
    };
    run(nullptr, static_cast<std::size_t>(chain.sample_rate() * 400 / 1000));
    const std::uint32_t first = chain.analyzer().frame_count();
    run(samples.data(), samples.size());
    std::vector<std::array<double, 13>> frames;
    for (std::uint32_t k = first; k != chain.analyzer().frame_count(); ++k) {
      const auto v = chain.analyzer().frame(k).value().values();
      frames.emplace_back();
      std::copy(v.begin(), v.end(), frames.back().begin());
    }
    const auto f = reference::tone_features(frames);
    if (!f) return std::nullopt;
    std::array<float, 11> out{};
    for (std::size_t i = 0; i < 11; ++i) out[i] = static_cast<float>((*f)[i]);
    return out;
  }

  std::optional<float> evaluate(std::span<const tarrow_dsp::MatchKnob> knobs, const std::vector<float>& v) {
    for (std::size_t k = 0; k < knobs.size(); ++k) chain.controls[knobs[k].index] = knobs[k].min + (knobs[k].max - knobs[k].min) * v[k];
    chain.controls_dirty = true;
    const auto f = render();
    if (!f) return std::nullopt;
    constexpr float kWeights[11] = {0.6f, 0.4f, 1.2f, 0.6f, 1.0f, 1.2f, 0.4f, 1.2f, 1.2f, 1.2f, 1.2f};
    float sum = 0;
    for (std::size_t i = 0; i < 11; ++i) sum += kWeights[i] * ((*f)[i] - target[i]) * ((*f)[i] - target[i]);
    return std::sqrt(sum / 10.2f);
  }

  tarrow_dsp::MatchOutcome search(std::span<const tarrow_dsp::MatchKnob> knobs, std::uint32_t budget, std::uint64_t seed) {
    std::vector<float> best;
    for (const auto& k : knobs) best.push_back(std::clamp((chain.controls[k.index] - k.min) / (k.max - k.min), 0.0f, 1.0f));
    const float start = evaluate(knobs, best).value();
    float best_distance = start;
    std::uint32_t evaluations = 1;
    std::uint64_t state = seed ^ 0x9e3779b97f4a7c15ull;
    const auto draw = [&state] {
      state = state * 0x5851f42d4c957f2dull + 0x14057b7ef767814full;
      return static_cast<float>(static_cast<std::uint32_t>(state >> 32)) * 0x1p-32f;
    };
    const auto consider = [&](const std::vector<float>& candidate) {
      const auto d = evaluate(knobs, candidate);
      ++evaluations;
      if (!d || !(*d < best_distance)) return false;
      best_distance = *d;
      best = candidate;
      return true;
    };
    std::vector<float> candidate(knobs.size());
    const std::uint32_t uniform = budget == 0 ? 0 : std::min(budget - 1, budget / 3);
    for (std::uint32_t round = 0; round < uniform; ++round) {
      for (float& v : candidate) v = draw();
      consider(candidate);
    }
    float sigma = 0.3f;
    while (evaluations < budget) {
      for (std::size_t k = 0; k < knobs.size(); ++k) {
        // In float, as the search keeps its values: a candidate a rounding
        // apart renders a slightly different echo into every later render.
        const float u1 = draw(), u2 = draw();
        const float gauss = std::sqrt(-2.0f * std::log(std::max(u1, 1e-7f))) * std::cos(2.0f * static_cast<float>(kPi) * u2);
        candidate[k] = std::clamp(best[k] + sigma * gauss, 0.0f, 1.0f);
      }
      sigma = consider(candidate) ? std::min(1.5f * sigma, 0.5f) : std::max(0.82f * sigma, 0.005f);
    }
    tarrow_dsp::MatchOutcome out{{}, evaluations, best_distance, start};
    for (std::size_t k = 0; k < knobs.size(); ++k) {
      out.values.push_back(knobs[k].min + (knobs[k].max - knobs[k].min) * best[k]);
      chain.controls[knobs[k].index] = out.values.back();
    }
    chain.controls_dirty = true;
    return out;
  }
};

// An 8 kHz chain with one microphone and the equaliser on, as tone matching
// tests use; renders are short.
std::unique_ptr<tarrow_dsp::Chain> match_chain() {
  auto chain = std::make_unique<tarrow_dsp::Chain>(8000.0f);
  chain_rig::set(*chain, "mic1.on", 1.0f);
  chain_rig::set(*chain, "eq.on", 1.0f);
  chain_rig::set(*chain, "amp.gain", 4.0f);
  // An echo whose tail outlasts the silent lead-in, so the lead-in's length
  // shows in what the next render hears.
  chain_rig::set(*chain, "dly.on", 1.0f);
  chain_rig::set(*chain, "dly.time", 0.4f);
  chain_rig::set(*chain, "dly.feedback", 0.6f);
  chain_rig::set(*chain, "dly.mix", 0.5f);
  return chain;
}

TEST(ToneMatchReference, RenderAndSearchFollowTheirSteps) {
  std::vector<float> samples(1200);
  chain_rig::fill_pluck(samples, 8000.0f, 4, 196.0f);
  struct Case {
    std::vector<tarrow_dsp::MatchKnob> knobs;
    std::vector<float> start, goal;  // knob values at the start and where the target was rendered
    std::uint32_t budget;
    std::uint64_t seed;
  };
  const Case cases[] = {
      // amp.treble and eq.hpf: 4 uniform rounds and 7 Gaussian moves. With
      // this seed the step grows to its cap, shrinks, is taken again and
      // grows back to the cap.
      {{{21, 0.0f, 10.0f}, {38, 0.0f, 1.0f}}, {2.0f, 0.1f}, {8.0f, 0.6f}, 12, 31},
      // Started on the target, so every move is worse: after 21 Gaussian
      // moves the step rests on its floor, and this seed makes the last
      // move's first draw exactly 0, which the log sees as 1e-7.
      {{{38, 0.0f, 1.0f}}, {0.5f}, {0.5f}, 36, 6210901328935110064ull},
  };
  for (const Case& c : cases) {
    // The target, rendered through the reference's steps on a chain of its own.
    auto source = match_chain();
    for (std::size_t k = 0; k < c.knobs.size(); ++k) source->controls[c.knobs[k].index] = c.goal[k];
    ReferenceMatch make_target{*source, samples, {}};
    const auto target = make_target.render().value();
    const tarrow_dsp::ToneFeatures target_features{target[0], target[1], target[2], target[3], target[4], target[5],
                                                   target[6], target[7], target[8], target[9], target[10]};

    auto engine = match_chain();
    auto mirror = match_chain();
    for (std::size_t k = 0; k < c.knobs.size(); ++k) engine->controls[c.knobs[k].index] = mirror->controls[c.knobs[k].index] = c.start[k];
    ReferenceMatch want{*mirror, samples, target};
    const auto expected = want.search(c.knobs, c.budget, c.seed);
    const auto got = tarrow_dsp::match_controls(*engine, samples, target_features, {c.knobs, c.budget, c.seed}).value();
    EXPECT_EQ(got.evaluations, expected.evaluations) << c.seed;
    EXPECT_NEAR(got.start_distance, expected.start_distance, 1e-4 * expected.start_distance) << c.seed;
    EXPECT_NEAR(got.distance, expected.distance, 1e-4 * expected.distance) << c.seed;
    for (std::size_t k = 0; k < c.knobs.size(); ++k) {
      EXPECT_NEAR(got.values[k], expected.values[k], 1e-5 * (c.knobs[k].max - c.knobs[k].min)) << c.seed << ", knob " << k;
    }
    // One more render on each: the echo of the last candidate's render still
    // rings through the lead-in, so the chains' histories must agree too.
    std::vector<tarrow_dsp::AnalysisFrame> scratch;
    const auto rendered = tarrow_dsp::render_features(*engine, samples, scratch).value().values();
    const auto mirrored = want.render().value();
    for (std::size_t i = 0; i < 11; ++i) EXPECT_NEAR(rendered[i], mirrored[i], 1e-5) << c.seed << ", feature " << i;
  }
}

}  // namespace
