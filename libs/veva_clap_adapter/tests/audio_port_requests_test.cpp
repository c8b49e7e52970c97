/*
 * Checks three conversion helpers: the mapping of CLAP port configuration requests, the table from
 * feature codes to CLAP feature texts, and four-character codes read as 32-bit values.
 */
#include <gtest/gtest.h>

#include "veva_clap_adapter/descriptor.hpp"
#include "veva_clap_adapter/ext/audio_ports.hpp"

namespace veva_clap_adapter {
namespace {

using clap_abi::clap_audio_port_configuration_request;

TEST(ConfigurationRequests, MapInOrderWithExactPortTypes) {
  const int details = 0;
  // Fields are is_input, port_index, channel_count, port_type and port_details. Only the exact
  // texts "mono" and "stereo" get their types, so "Stereo" and a null type become Other.
  const clap_audio_port_configuration_request requests[] = {
      {true, 0, 1, "mono", &details},
      {false, 0, 2, "stereo", nullptr},
      {true, 1, 2, "Stereo", nullptr},  // case counts
      {false, 3, 6, "surround", nullptr},
      {true, 4, 0, nullptr, nullptr},
  };
  const auto mapped = map_configuration_requests(requests);
  // Mapped entries keep the input order as port index, channel count, type and is_input, and the
  // details pointer is dropped.
  const std::vector<AudioPortConfigurationRequest> expected = {
      {0, 1, AudioPortType::Mono, true},
      {0, 2, AudioPortType::Stereo, false},
      {1, 2, AudioPortType::Other, true},
      {3, 6, AudioPortType::Other, false},
      {4, 0, AudioPortType::Other, true},
  };
  EXPECT_EQ(mapped, expected);
  EXPECT_TRUE(map_configuration_requests({}).empty());
}

TEST(PluginFeatures, CodesIndexTheClapFeatureTexts) {
  struct Case {
    PluginFeature feature;
    const char* text;
  };
  const Case cases[] = {
      {PluginFeature::AudioEffect, "audio-effect"}, {PluginFeature::DeEsser, "de-esser"},
      {PluginFeature::Distortion, "distortion"},    {PluginFeature::Mono, "mono"},
      {PluginFeature::PhaseVocoder, "phase-vocoder"}, {PluginFeature::Stereo, "stereo"},
      {PluginFeature::Utility, "utility"},
  };
  for (const auto& c : cases) EXPECT_STREQ(plugin_feature_text(c.feature), c.text);
  // A code outside the table yields null instead of a text.
  EXPECT_EQ(plugin_feature_text(static_cast<PluginFeature>(39)), nullptr);
}

TEST(FourCharCodes, ReadBigEndian) {
  // The first character lands in the most significant byte.
  EXPECT_EQ(four_char_value("TrrM"), 0x5472724Du);
  EXPECT_EQ(four_char_value("TrrS"), 0x54727253u);
}

}  // namespace
}  // namespace veva_clap_adapter
