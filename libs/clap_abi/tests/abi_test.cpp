/*
 * Checks at compile time that the records crossing the ABI are plain C data, and at run time that
 * the version rule and the id texts are exact. all_plain folds both traits over every type it is
 * given, so a member that breaks standard layout or trivial copying fails the build before any
 * test runs. The ids are compared byte for byte because a host finds factories and extensions only
 * by these texts.
 */
#include <gtest/gtest.h>

#include <type_traits>

#include "clap_abi/clap_abi.hpp"

namespace {

using namespace clap_abi;

// Records crossing the ABI must be plain C data: hosts copy and zero them.
template <typename... T>
constexpr bool all_plain = ((std::is_standard_layout_v<T> && std::is_trivially_copyable_v<T>) && ...);
static_assert(all_plain<clap_version, clap_plugin_entry, clap_plugin_factory, clap_plugin_descriptor,
                        clap_host, clap_plugin, clap_process, clap_audio_buffer, clap_event_header,
                        clap_event_note, clap_event_param_value, clap_event_transport, clap_event_midi,
                        clap_input_events, clap_output_events, clap_istream, clap_ostream,
                        clap_audio_port_info, clap_note_port_info, clap_param_info, clap_plugin_params,
                        clap_plugin_gui, clap_window, clap_gui_resize_hints, clap_host_gui,
                        clap_plugin_factory_as_vst3, clap_plugin_factory_as_auv2,
                        clap_plugin_factory_as_aax, clap_plugin_info_as_aax>);

TEST(ClapVersion, OnlyMajorOneAndAboveIsCompatible) {
  struct Case {
    clap_version version;
    bool compatible;
  };
  // Major 0 is the only incompatible case: 0.19.0 fails, while 1.0.0, 1.2.2 and 2.0.0 pass,
  // because only major >= 1 is checked.
  const Case cases[] = {
      {{0, 19, 0}, false}, {{1, 0, 0}, true}, {{1, 2, 2}, true}, {{2, 0, 0}, true}};
  for (const auto& c : cases) {
    // The streamed version names the failing case in the message.
    EXPECT_EQ(clap_version_is_compatible(c.version), c.compatible)
        << c.version.major << "." << c.version.minor << "." << c.version.revision;
  }
  EXPECT_TRUE(clap_version_is_compatible(CLAP_VERSION));
  EXPECT_EQ(CLAP_VERSION.minor, 2u);
  EXPECT_EQ(CLAP_VERSION.revision, 2u);
}

TEST(ClapIds, TextsAreExact) {
  EXPECT_STREQ(CLAP_PLUGIN_FACTORY_ID, "clap.plugin-factory");
  EXPECT_STREQ(CLAP_PLUGIN_FACTORY_INFO_VST3, "clap.plugin-factory-info-as-vst3/0");
  EXPECT_STREQ(CLAP_PLUGIN_FACTORY_INFO_AUV2, "clap.plugin-factory-info-as-auv2.draft0");
  EXPECT_STREQ(CLAP_PLUGIN_FACTORY_INFO_AAX, "clap.plugin-factory-info-as-aax/1");
  EXPECT_STREQ(CLAP_EXT_CONFIGURABLE_AUDIO_PORTS, "clap.configurable-audio-ports/1");
  EXPECT_STREQ(CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT, "clap.configurable-audio-ports.draft1");
  // The invalid id must be all ones in 32 bits.
  EXPECT_EQ(CLAP_INVALID_ID, 0xFFFFFFFFu);
}

}  // namespace
