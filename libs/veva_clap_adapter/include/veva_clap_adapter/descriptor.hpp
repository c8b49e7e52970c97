#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "clap_abi/info_factories.hpp"

namespace veva_clap_adapter {

// One CLAP feature; the value indexes the table of feature texts.
enum class PluginFeature : std::uint8_t {
  AudioEffect = 0,
  Analyzer,
  Ambisonic,
  Chorus,
  Compressor,
  DeEsser,
  Delay,
  Instrument,
  NoteEffect,
  NoteDetector,
  Drum,
  DrumMachine,
  Equalizer,
  Expander,
  Filter,
  Flanger,
  FrequencyShifter,
  Gate,
  Glitch,
  Granular,
  Distortion,
  Limiter,
  Mastering,
  Mixing,
  Mono,
  MultiEffects,
  Phaser,
  PhaseVocoder,
  PitchCorrection,
  PitchShifter,
  Restoration,
  Reverb,
  Sampler,
  Stereo,
  Surround,
  Synthesizer,
  TransientShaper,
  Tremolo,
  Utility,  // 38
};

// The CLAP feature text of a feature ("audio-effect", ...); null for a value
// outside the table.
const char* plugin_feature_text(PluginFeature feature) noexcept;

// Four raw bytes in memory order ('Q','v','t','z').
using FourCharCode = std::array<char, 4>;

// Reads four characters as a big-endian number ("TrrM" -> 0x5472724D).
constexpr std::uint32_t four_char_value(const char (&code)[5]) noexcept {
  return (std::uint32_t{static_cast<unsigned char>(code[0])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(code[1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(code[2])} << 8) |
         std::uint32_t{static_cast<unsigned char>(code[3])};
}

struct Auv2Info {
  std::string_view manufacturer_name;
  FourCharCode manufacturer_code;
  FourCharCode au_type;
  FourCharCode au_subtype;
};

struct Vst3Info {
  std::string_view subcategories;  // "Fx|Distortion|Guitar"
  std::array<std::uint8_t, 16> component_id;
};

struct AaxInfo {
  std::string_view product_name;
  std::uint32_t (*configuration_count)();
  const clap_abi::clap_aax_configuration* (*configuration_get)(std::uint32_t index);
  std::uint32_t first_value;
  std::uint32_t second_value;
  std::uint32_t manufacturer_id;
  std::uint32_t product_id;
};

// How the product describes one plug-in. All texts are UTF-8 and borrowed
// from static data; the adapter copies them once into the records it hands
// to hosts.
struct PluginDescriptor {
  std::string_view id;
  std::string_view name;
  std::string_view vendor;
  std::string_view url;
  std::string_view manual_url;
  std::string_view support_url;
  std::string_view version;
  std::string_view description;
  std::span<const PluginFeature> features;
  std::optional<Auv2Info> auv2;
  std::optional<Vst3Info> vst3;
  std::optional<AaxInfo> aax;
};

}  // namespace veva_clap_adapter
