/*
 * Maps each PluginFeature value to its CLAP feature string by position in a fixed table of 39
 * entries, so the enum's order must match the table's.
 */
#include <array>

#include "veva_clap_adapter/descriptor.hpp"

namespace veva_clap_adapter {

namespace {

// Indexed by PluginFeature.
constexpr std::array<const char*, 39> kFeatureTexts = {
    "audio-effect",  "analyzer",       "ambisonic",        "chorus",         "compressor",
    "de-esser",      "delay",          "instrument",       "note-effect",    "note-detector",
    "drum",          "drum-machine",   "equalizer",        "expander",       "filter",
    "flanger",       "frequency-shifter", "gate",          "glitch",         "granular",
    "distortion",    "limiter",        "mastering",        "mixing",         "mono",
    "multi-effects", "phaser",         "phase-vocoder",    "pitch-correction", "pitch-shifter",
    "restoration",   "reverb",         "sampler",          "stereo",         "surround",
    "synthesizer",   "transient-shaper", "tremolo",        "utility",
};

}  // namespace

// The enum value is used directly as a table index. Example: value 0 gives "audio-effect", while
// any value of 39 or more gives nullptr, which callers must handle.
const char* plugin_feature_text(PluginFeature feature) noexcept {
  const auto index = static_cast<std::size_t>(feature);
  return index < kFeatureTexts.size() ? kFeatureTexts[index] : nullptr;
}

}  // namespace veva_clap_adapter
