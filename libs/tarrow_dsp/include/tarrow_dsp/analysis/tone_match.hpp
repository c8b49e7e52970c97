#pragma once

// Tone description and tone matching. A tone is summarised by eleven
// features averaged (rms-weighted) over analysis frames; two tones are
// compared by a weighted distance; match_controls runs a seeded random search
// over chosen controls of a private offline chain, rendering the player's
// recorded input through it for every candidate.
//
// Everything here runs on the caller's thread on a chain the caller owns,
// never on the audio thread.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tarrow_dsp/analysis/analyzer.hpp"
#include "tarrow_dsp/chain.hpp"

namespace tarrow_dsp {

struct ToneFeatures {
  float crest = 0.0f;
  float zcr = 0.0f;
  float centroid = 0.0f;
  float spread = 0.0f;
  float rolloff = 0.0f;
  float flatness = 0.0f;
  float flux = 0.0f;
  float low = 0.0f;
  float lowMid = 0.0f;
  float mid = 0.0f;
  float high = 0.0f;

  static constexpr std::size_t kCount = 11;
  std::array<float, kCount> values() const noexcept {
    return {crest, zcr, centroid, spread, rolloff, flatness, flux, low, lowMid, mid, high};
  }
  friend bool operator==(const ToneFeatures&, const ToneFeatures&) = default;
};

// Distance weights in feature order; they sum to 10.2.
inline constexpr std::array<float, ToneFeatures::kCount> kToneWeights = {0.6f, 0.4f, 1.2f, 0.6f, 1.0f, 1.2f,
                                                                         0.4f, 1.2f, 1.2f, 1.2f, 1.2f};

// The rms-weighted mean features of the frames that are not silent
// (centroid above 0); none when no frame has level.
std::optional<ToneFeatures> tone_features(std::span<const AnalysisFrame> frames);

// Weighted distance between two tones.
float tone_distance(const ToneFeatures& a, const ToneFeatures& b) noexcept;

// Renders 0.4 s of silence (to separate this render from earlier ones), then
// `samples`, through the chain in blocks of at most 512 frames, collects the
// analysis frames completed during the samples into `scratch` (cleared first)
// and returns their features. The chain is not reset. None as soon as
// `keep_running` is false (looked at before every block): the caller is
// going away.
std::optional<ToneFeatures> render_features(Chain& chain, std::span<const float> samples,
                                            std::vector<AnalysisFrame>& scratch,
                                            const std::atomic<bool>* keep_running = nullptr);

struct MatchKnob {
  std::uint32_t index = 0;  // control index, 0..62
  float min = 0.0f;
  float max = 0.0f;
};

struct MatchSettings {
  std::vector<MatchKnob> knobs;
  std::uint32_t evaluations = 48;  // budget, the first evaluation included
  std::uint64_t seed = 0;
  // When given and turning false, the search gives its current render up
  // and reports what it found so far (the caller is going away); none when
  // that was the first render.
  const std::atomic<bool>* keep_running = nullptr;
};

struct MatchOutcome {
  std::vector<float> values;  // per knob, in control units
  std::uint32_t evaluations = 0;
  float distance = 0.0f;
  float start_distance = 0.0f;
};

// The search's random source: a 64-bit linear congruential generator (Knuth's
// MMIX constants) started from seed ^ 0x9e3779b97f4a7c15; each draw is the
// upper 32 bits of the new state, as a float, times 2^-32 (rounding to float
// can make the largest draws exactly 1).
class MatchRandom {
 public:
  explicit MatchRandom(std::uint64_t seed) noexcept : state_(seed ^ 0x9e3779b97f4a7c15ull) {}
  float next() noexcept {
    state_ = state_ * 0x5851f42d4c957f2dull + 0x14057b7ef767814full;
    return static_cast<float>(static_cast<std::uint32_t>(state_ >> 32)) * 0x1p-32f;
  }
  std::uint64_t state() const noexcept { return state_; }

 private:
  std::uint64_t state_;
};

// Seeded search for the knob values whose render comes closest to `target`.
// None, with the chain untouched, for empty samples, no knobs, a knob index
// above 62 or a knob whose min is not below its max (or is not finite); none
// also when the starting settings measure nothing. Otherwise the best values
// are left in the chain's controls with `controls_dirty` set. The same seed,
// samples, target and chain state give the same outcome bit for bit.
std::optional<MatchOutcome> match_controls(Chain& chain, std::span<const float> samples, const ToneFeatures& target,
                                           const MatchSettings& settings);

}  // namespace tarrow_dsp
