/*
 * Describes the plug-in to hosts through a single lazily built descriptor holding its ids, texts,
 * feature list and per-format details. The two channel layouts offered to the AAX wrapper are
 * reached through a count callback and an index callback.
 */
#include <array>

#include "tarrow_plugin/entry.hpp"

namespace tarrow_plugin {

namespace {

using veva_clap_adapter::four_char_value;
using veva_clap_adapter::PluginFeature;

constexpr PluginFeature kFeatures[] = {PluginFeature::AudioEffect, PluginFeature::Distortion,
                                       PluginFeature::Stereo};

// The channel layouts offered to an AAX wrapper: mono and stereo in and out.
constexpr clap_abi::clap_aax_configuration kAaxConfigurations[] = {
    {"Mono", 1, 0, 1, 0, four_char_value("TrrM")},
    {"Stereo", 2, 1, 2, 1, four_char_value("TrrS")},
};

// The count is fixed at 2 and must match the size of kAaxConfigurations.
std::uint32_t aax_configuration_count() { return 2; }

// Any index past the table gives null.
const clap_abi::clap_aax_configuration* aax_configuration(std::uint32_t index) {
  return index < 2 ? &kAaxConfigurations[index] : nullptr;
}

}  // namespace

// Built on the first call and kept for the life of the program, so the returned reference and its
// string views stay valid.
const veva_clap_adapter::PluginDescriptor& plugin_descriptor() {
  static const veva_clap_adapter::PluginDescriptor descriptor{
      .id = "com.quillon.tarrow",
      .name = "Quillon Tarrow",
      .vendor = "Quillon",
      .url = "https://quillon.audio/tarrow",
      .manual_url = "https://quillon.audio/tarrow/manual",
      .support_url = "https://quillon.audio/support",
      .version = "0.1.0",
      .description = "Guitar amp, cabinet, and effects processor",
      .features = kFeatures,
      .auv2 = veva_clap_adapter::Auv2Info{"Quillon", {'Q', 'v', 't', 'z'}, {'a', 'u', 'f', 'x'}, {'T', 'r', 'r', 'w'}},
      // The VST3 class id must never change between builds: hosts store it
      // in their projects.
      .vst3 = veva_clap_adapter::Vst3Info{"Fx|Distortion|Guitar",
                                          {0x51, 0x75, 0x69, 0x6C, 0x6C, 0x6F, 0x6E, 0x54, 0x61, 0x72, 0x72,
                                           0x6F, 0x77, 0x46, 0x78, 0x31}},
      .aax = veva_clap_adapter::AaxInfo{"Quillon Tarrow", &aax_configuration_count, &aax_configuration, 65536,
                                        8192, four_char_value("Qvtz"), four_char_value("Trrw")},
  };
  return descriptor;
}

}  // namespace tarrow_plugin
