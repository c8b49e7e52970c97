/*
 * Proposes knob settings whose rendered tone comes closest to a reference recording. The request
 * names a reference path and may add knobs, an evaluation budget and a seed. Knobs resolve, by key
 * or by display name, to continuous controls with their ranges. The last three seconds of capture
 * are rendered through an offline copy of the current chain while tarrow_dsp::match_controls
 * searches. The result becomes a proposal whose confidence is the fraction of the starting
 * distance removed, and each slow step gives up once the running flag drops.
 */
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "tarrow_dsp/chain_keys.hpp"
#include "tarrow_plugin/room/abilities.hpp"

namespace tarrow_plugin::room {
namespace {

constexpr std::array<std::string_view, 6> kDefaultKnobs = {"amp.gain",   "amp.bass",     "amp.mid",
                                                           "amp.treble", "amp.presence", "amp.depth"};
constexpr std::uint32_t kDefaultEvaluations = 48;
constexpr std::uint64_t kDefaultSeed = 7;
constexpr float kWindowSeconds = 3.0f;

// Outcome of whole_member: take the default, take the given value, or refuse the request.
enum class Whole { Absent, Value, TooLarge };

// A non-negative integer member: its value, absent (missing, negative,
// fractional or not a number: the default applies), or too large for `max`.
// A number written as an integer but beyond the 64-bit range arrives as a
// float with no fraction: it is refused too, never wrapped or truncated.
Whole whole_member(const Value& args, std::string_view key, std::uint64_t max, std::uint64_t& out) {
  const auto found = args.find(key);
  if (found == args.end()) return Whole::Absent;
  // A negative integer falls through to Absent, so -5 quietly takes the default.
  if (found->is_number_unsigned() || (found->is_number_integer() && found->get<std::int64_t>() >= 0)) {
    out = found->get<std::uint64_t>();
    return out > max ? Whole::TooLarge : Whole::Value;
  }
  if (found->is_number_float()) {
    const double d = found->get<double>();
    // 18446744073709551616 is 2^64, the first whole number past the uint64 range.
    if (std::isfinite(d) && d >= 18446744073709551616.0 && std::trunc(d) == d) return Whole::TooLarge;
  }
  return Whole::Absent;
}

struct ResolvedKnob {
  tarrow_dsp::MatchKnob knob;
  std::string label;
};

// Parameter keys are tried first, then display names. A display-name hit outside ids
// 1..kContinuousCount ends the search with no knob, and a hit inside maps to continuous index id -
// 1.
std::optional<ResolvedKnob> resolve_knob(std::string_view name) {
  std::optional<std::size_t> index;
  for (std::size_t i = 0; i < tarrow_dsp::kControlKeys.size(); ++i) {
    if (PARAM_SPECS[i].key == name) {
      index = i;
      break;
    }
  }
  if (!index) {
    for (std::uint32_t id = 0; id < PARAM_COUNT; ++id) {
      if (param_display_name(id) != name) continue;
      if (id >= 1 && id <= kContinuousCount) index = id - 1;
      break;  // the bypass or a switch: not a knob
    }
  }
  if (!index) return std::nullopt;
  const ParamSpec& row = continuous_spec(*index);
  // The knob carries its control index and that control's range, and the label becomes the key in
  // the proposal.
  return ResolvedKnob{{static_cast<std::uint32_t>(*index), row.min, row.max}, control_name(*index)};
}

}  // namespace

// Keeps the last component that is neither empty nor ".": "a/b/./" gives "b", a backslash path
// such as dir\x.wav gives x.wav, and "a/.." gives an empty string.
std::string file_part(std::string_view path) {
  // Components between / or \; "." components are skipped as a path library
  // would, and ".." names no file.
  std::string_view last;
  std::size_t at = 0;
  // Using <= lets the final pass read the text after the last separator; an empty path yields one
  // empty part and so an empty name.
  while (at <= path.size()) {
    const std::size_t end = std::min(path.find_first_of("/\\", at), path.size());
    const std::string_view part = path.substr(at, end - at);
    if (!part.empty() && part != ".") last = part;
    at = end + 1;
  }
  if (last == "..") return {};
  return std::string(last);
}

AbilityAnswer match_reference(const Value& args, std::span<const float> samples, float rate, const ParamStore& store,
                              const std::atomic<bool>& running, const ReferenceReading& reading) {
  const auto reference_member = args.find("reference");
  if (reference_member == args.end() || !reference_member->is_string()) {
    return AbilityAnswer::error(R"(match_reference needs {"reference": "<path to a wav of the tone to match>"})");
  }
  const std::string reference = reference_member->get<std::string>();

  // At 48000 Hz the window is 144000 samples, and at least a third of it, 48000 samples or one
  // second, must be in hand.
  const std::size_t window = sample_count(kWindowSeconds, rate);
  if (samples.size() < window / 3) {
    return AbilityAnswer::error("less than a second of guitar in hand; play a few bars through it first");
  }
  // Takes at most the last window of samples; with fewer, the whole capture is used.
  const auto tail = samples.subspan(samples.size() - std::min(window, samples.size()));

  auto loaded = read_reference(reference, rate, running, reading);
  if (!running.load()) return given_up();
  if (auto* error = std::get_if<std::string>(&loaded)) return AbilityAnswer::error(std::move(*error));
  const auto target = tone_signature(std::get<std::vector<float>>(loaded), rate, &running);
  if (!running.load()) return given_up();
  if (!target) return AbilityAnswer::error(reference + " held nothing loud enough to measure");

  std::vector<std::string> names;
  // A knobs array replaces the defaults and skips non-string entries, so an array holding no
  // strings leaves the settings with no knobs.
  if (const auto knobs = args.find("knobs"); knobs != args.end() && knobs->is_array()) {
    for (const auto& k : *knobs) {
      if (k.is_string()) names.push_back(k.get<std::string>());
    }
  } else {
    names.assign(kDefaultKnobs.begin(), kDefaultKnobs.end());
  }
  tarrow_dsp::MatchSettings settings;
  std::vector<std::string> labels;
  // Any unknown name fails the whole request rather than being skipped.
  for (const auto& name : names) {
    auto resolved = resolve_knob(name);
    if (!resolved) return AbilityAnswer::error("no control " + room::quoted(name) + " on the rig");
    settings.knobs.push_back(resolved->knob);
    labels.push_back(std::move(resolved->label));
  }

  std::uint64_t evaluations = kDefaultEvaluations;
  // A missing, negative or fractional count falls back to 48, and a count past the uint32 range is
  // refused.
  switch (whole_member(args, "evaluations", std::numeric_limits<std::uint32_t>::max(), evaluations)) {
    case Whole::Absent: evaluations = kDefaultEvaluations; break;
    case Whole::Value: break;
    case Whole::TooLarge: return AbilityAnswer::error("evaluations must be a whole number from 0 to 4294967295");
  }
  std::uint64_t seed = kDefaultSeed;
  switch (whole_member(args, "seed", std::numeric_limits<std::uint64_t>::max(), seed)) {
    case Whole::Absent: seed = kDefaultSeed; break;
    case Whole::Value: break;
    case Whole::TooLarge: return AbilityAnswer::error("seed must be a whole number from 0 to 18446744073709551615");
  }
  // After the range check evaluations fits uint32, so the min with kMaxMatchEvaluations only
  // shortens larger budgets.
  settings.evaluations = static_cast<std::uint32_t>(std::min<std::uint64_t>(evaluations, kMaxMatchEvaluations));
  settings.seed = seed;
  settings.keep_running = &running;

  const auto chain = offline_chain(store, rate);
  const auto outcome = tarrow_dsp::match_controls(*chain, tail, *target, settings);
  // A search cut short by the stop holds what it found so far; nobody is
  // waiting for it any more.
  if (!running.load()) return given_up();
  if (!outcome) return AbilityAnswer::error("nothing to match: the chain rendered silence for this passage");

  Proposal p;
  p.product = PRODUCT;
  p.ability = "match_reference";
  for (std::size_t k = 0; k < labels.size(); ++k) p.would_change[labels[k]] = outcome->values[k];
  p.normalized = normalized_map(p.would_change);
  const float start = outcome->start_distance;
  const float best = outcome->distance;
  // A start of 0.8 brought down to 0.2 gives (0.8 - 0.2) / 0.8 = 0.75. The floor on d avoids
  // dividing by zero when the start is zero, and a result worse than the start clamps to 0.
  const float d = std::max(start, 1e-6f);
  p.confidence = std::min(1.0f, std::max(0.0f, (d - best) / d));
  p.why = fmt::format("tone distance to {}: {} -> {} in {} candidates over {} s of playing, built-in amp path, {} knobs",
                      file_part(reference), fixed(start, 3), fixed(best, 3), outcome->evaluations,
                      fixed(kWindowSeconds, 0), names.size());
  // Records the distance before and after the search, lower being better.
  p.expects = Expectation{"tone_distance", start, best, true};
  return AbilityAnswer::value(proposal_to_value(p));
}

}  // namespace tarrow_plugin::room
