/*
 * Reports the tone feature vector, either of a reference file or of the current capture rendered
 * through the chain with its present settings. The answer holds the feature names as an ordered
 * list and a separate object mapping each name to its value.
 */
#include <cmath>
#include <limits>

#include "tarrow_plugin/room/abilities.hpp"

namespace tarrow_plugin::room {
namespace {

// The order follows ToneFeatures::values(), which the loop below reads index by index.
constexpr std::array<std::string_view, tarrow_dsp::ToneFeatures::kCount> kFeatureNames = {
    "crest", "zcr", "centroid", "spread", "rolloff", "flatness", "flux", "low", "lowMid", "mid", "high"};

}  // namespace

AbilityAnswer signature(const Value& args, std::span<const float> samples, float rate, const ParamStore& store,
                        const std::atomic<bool>& running, const ReferenceReading& reading) {
  std::optional<tarrow_dsp::ToneFeatures> features;
  // With a reference string the file is measured; otherwise, including when the reference is not a
  // string, the capture is rendered through the current settings.
  if (const auto reference = args.find("reference"); reference != args.end() && reference->is_string()) {
    const std::string path = reference->get<std::string>();
    auto loaded = read_reference(path, rate, running, reading);
    if (!running.load()) return given_up();
    if (auto* error = std::get_if<std::string>(&loaded)) return AbilityAnswer::error(std::move(*error));
    features = tone_signature(std::get<std::vector<float>>(loaded), rate, &running);
    if (!running.load()) return given_up();
    if (!features) return AbilityAnswer::error(path + " held nothing loud enough to measure");
  } else {
    // Needs half a second of capture: 24000 samples at 48000 Hz.
    if (samples.size() < sample_count(0.5f, rate)) {
      return AbilityAnswer::error("nothing played yet; hit a few chords first");
    }
    const auto chain = offline_chain(store, rate);
    std::vector<tarrow_dsp::AnalysisFrame> scratch;
    features = tarrow_dsp::render_features(*chain, samples, scratch, &running);
    if (!running.load()) return given_up();
    if (!features) return AbilityAnswer::error("the rig rendered nothing measurable");
  }
  Value names = Value::array();
  Value values = Value::object();
  const auto numbers = features->values();
  for (std::size_t i = 0; i < kFeatureNames.size(); ++i) {
    names.push_back(kFeatureNames[i]);
    // A non-finite feature comes out as null.
    values[std::string(kFeatureNames[i])] = number_value(numbers[i]);
  }
  Value out = Value::object();
  out["names"] = std::move(names);
  out["signature"] = std::move(values);
  return AbilityAnswer::value(std::move(out));
}

}  // namespace tarrow_plugin::room
