/*
 * Answers the abilities a client asks of the plug-in. Each call snapshots the capture ring,
 * measures its levels and dispatches by name to a description, a gain-staging proposal, a
 * reference match or a tone signature. The helpers here are shared with the other ability files:
 * converting seconds to a sample count, copying the current parameters into an offline chain,
 * turning samples into tone features hop by hop, and reading a reference file while polling a
 * running flag. Long steps check that flag and return given_up once it drops.
 */
#include "tarrow_plugin/room/abilities.hpp"

#include <cmath>
#include <limits>

#include "tarrow_dsp/analysis/analyzer.hpp"

namespace tarrow_plugin::room {
namespace {

// Gain staging needs at least a second of capture peaking above -60 dBFS. It aims the peak at the
// amp at -12 dBFS, leaves errors under 1.5 dB alone, and keeps the input control within plus or
// minus 24 dB.
constexpr float kMinDuration = 1.0f;
constexpr float kMinPeakDb = -60.0f;
constexpr float kTargetPeakDb = -12.0f;
constexpr float kDeadBandDb = 1.5f;
constexpr float kInputMin = -24.0f;
constexpr float kInputMax = 24.0f;

// Continuous controls are keyed by control_name and switches by their display names; switch values
// are read from the store after the continuous block.
NamedValues current_params(const ParamStore& store) {
  NamedValues params;
  for (std::size_t i = 0; i < kContinuousCount; ++i) params[control_name(i)] = store.value(i);
  for (std::size_t k = 0; k < kSwitchCount; ++k) {
    params[std::string(param_display_name(static_cast<std::uint32_t>(FIRST_SWITCH_ID + k)))] =
        store.value(kContinuousCount + k);
  }
  return params;
}

std::string signed_fixed(float value, int decimals) {
  std::string text = fixed(value, decimals);
  if (!text.empty() && text.front() != '-') text.insert(text.begin(), '+');
  return text;
}

}  // namespace

// The !(n > 0) test also sends NaN to zero, and products at or past the size_t range saturate
// instead of overflowing the cast; 3 s at 48000 Hz gives 144000.
std::size_t sample_count(float seconds, float rate) {
  const float n = seconds * rate;
  if (!(n > 0.0f)) return 0;
  if (n >= static_cast<float>(std::numeric_limits<std::size_t>::max())) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(n);
}

Proposal propose_gain_stage(const LevelStats& stats, float input) {
  if (stats.duration_s < kMinDuration || stats.peak_db < kMinPeakDb) {
    return unchanged_proposal(PRODUCT, "gain_stage", "nothing played yet; hit a few chords first");
  }
  // The capture is taken before the input gain: what the amplifier sees is
  // the captured peak raised by the current input setting. Measuring there
  // makes the proposal stable: once applied, asking again proposes nothing.
  const float at_amp = stats.peak_db + input;
  // A peak of -40 dBFS with the input at +6 reaches the amp at -34, so the error is +22 and the
  // raised 28 clamps to the +24 limit.
  const float error = kTargetPeakDb - at_amp;
  if (std::fabs(error) < kDeadBandDb) {
    return unchanged_proposal(PRODUCT, "gain_stage",
                              "input peaks at " + fixed(at_amp, 1) + " dBFS, already at the amp's sweet spot");
  }
  const float raised = input + error;
  const float new_input = raised < kInputMin ? kInputMin : (raised > kInputMax ? kInputMax : raised);
  Proposal p;
  p.product = PRODUCT;
  p.ability = "gain_stage";
  p.would_change[control_name(0)] = new_input;
  p.normalized = normalized_map(p.would_change);
  const std::string clip = stats.clip_ratio > 0.0f ? fixed(stats.clip_ratio * 100.0f, 2) + "%" : "none";
  p.why = "pickup peaks at " + fixed(stats.peak_db, 1) + " dBFS (" + clip + " clipped); " + signed_fixed(error, 1) +
          " dB of input puts them at " + fixed(kTargetPeakDb, 0);
  // Confidence grows with the error size: 12 dB gives 1.0, capped to 0.9, and 2 dB gives 0.17,
  // lifted to the 0.3 floor.
  p.confidence = std::min(0.9f, std::max(0.3f, std::fabs(error) / 12.0f));
  p.expects = Expectation{"input_peak_error_db", std::fabs(error), 0.0f, true};
  return p;
}

// Copies a snapshot of every continuous control and switch into a fresh chain and flags its
// controls as dirty; a rate below 1 is raised to 1 before the chain is built.
std::unique_ptr<tarrow_dsp::Chain> offline_chain(const ParamStore& store, float rate) {
  const ParamValues values = snapshot_values(store);
  auto chain = std::make_unique<tarrow_dsp::Chain>(std::max(rate, 1.0f));
  for (std::size_t i = 0; i < kContinuousCount; ++i) chain->controls[i] = values.values[i];
  for (std::size_t k = 0; k < kSwitchCount; ++k) chain->switches[k] = values.values[kContinuousCount + k];
  chain->controls_dirty = true;
  return chain;
}

// Feeds the samples in hop-sized slices and collects every frame the analyzer has completed after
// each push, counting from the frames it held at the start. A null flag means no cancellation, and
// a dropped flag yields nullopt.
std::optional<tarrow_dsp::ToneFeatures> tone_signature(std::span<const float> samples, float rate,
                                                       const std::atomic<bool>* keep_running) {
  auto analyzer = std::make_unique<tarrow_dsp::Analyzer>(rate);
  std::vector<tarrow_dsp::AnalysisFrame> frames;
  frames.reserve(samples.size() / tarrow_dsp::Analyzer::kHop + 1);
  std::uint32_t seen = analyzer->frame_count();
  for (std::size_t at = 0; at < samples.size(); at += tarrow_dsp::Analyzer::kHop) {
    if (keep_running != nullptr && !keep_running->load(std::memory_order_relaxed)) return std::nullopt;
    analyzer->push(samples.subspan(at, std::min(tarrow_dsp::Analyzer::kHop, samples.size() - at)));
    for (; seen != analyzer->frame_count(); ++seen) {
      // An index for which frame yields nothing is left out of the list.
      if (const auto frame = analyzer->frame(seen)) frames.push_back(*frame);
    }
  }
  return tarrow_dsp::tone_features(frames);
}

// Each time the loader asks whether to keep going, the optional on_question hook runs first, and
// reading continues only while running holds.
TextResult<std::vector<float>> read_reference(std::string_view path, float rate, const std::atomic<bool>& running,
                                              const ReferenceReading& reading) {
  platform::ReadControl control;
  control.chunk_bytes = reading.chunk_bytes;
  control.keep_going = [&running, &reading] {
    if (reading.on_question) reading.on_question();
    return running.load(std::memory_order_relaxed);
  };
  return service_proto::load_reference(path, rate, control);
}

AbilityAnswer given_up() { return AbilityAnswer::error("given up: the instance is going away"); }

// The capture snapshot, the level statistics and the observation are built once before dispatch,
// whichever ability is asked for; an unknown name is an error that quotes it.
AbilityAnswer invoke_ability(const HandlerState& state, std::string_view ability, const Value& raw_args,
                             const std::atomic<bool>& running) {
  // Arguments that are not an object behave as an object with no members.
  const Value args = raw_args.is_object() ? raw_args : Value::object();
  const CaptureSnapshot snapshot = capture_snapshot(*state.capture);
  const float rate = snapshot.sample_rate;
  const LevelStats stats = service_proto::level_stats(snapshot.samples, rate);

  Observation observation;
  observation.product = PRODUCT;
  observation.summary = "pickup peaks " + fixed(stats.peak_db, 1) + " dBFS, floor " + fixed(stats.floor_db, 1) +
                        " dBFS; " + fixed(stats.duration_s, 1) + " s in hand";
  observation.hears = snapshot.analysis;
  observation.params = current_params(*state.store);

  if (ability == "describe") return AbilityAnswer::value(observation_to_value(observation));
  // suggest returns the same gain proposal as gain_stage, wrapped together with the observation.
  if (ability == "gain_stage" || ability == "suggest") {
    const Value proposal = proposal_to_value(propose_gain_stage(stats, state.store->value(state.input_index)));
    if (ability == "gain_stage") return AbilityAnswer::value(proposal);
    Value out = Value::object();
    out["observation"] = observation_to_value(observation);
    out["proposal"] = proposal;
    return AbilityAnswer::value(std::move(out));
  }
  if (ability == "match_reference") {
    return match_reference(args, snapshot.samples, rate, *state.store, running, state.reading);
  }
  if (ability == "signature") return signature(args, snapshot.samples, rate, *state.store, running, state.reading);
  return AbilityAnswer::error("the Tarrow has no ability " + room::quoted(ability));
}

}  // namespace tarrow_plugin::room
