/*
 * Tests the audio-ports, configurable-audio-ports, note-ports, latency, tail and render extensions
 * the adapter exposes. Each test creates an instance through AdapterTest, with CoreOptions
 * choosing which optional extensions exist. It then calls the tables either as returned by
 * get_extension or directly through the vca::abi tables. The configuration tests also drive
 * activate and deactivate, to show that port changes are refused while the lifecycle or processor
 * is held. Results are compared with the fake core's ports object and with exact log lines.
 */
#include <cstring>

#include "instance_fixture.hpp"

namespace veva_clap_adapter_testing {
namespace {

using namespace clap_abi;
using veva_log::Level;
// Log targets of the three port extensions, each compared exactly.
constexpr std::string_view kPorts = "veva_clap_adapter::abi::audio_ports";
constexpr std::string_view kConfigurable = "veva_clap_adapter::abi::configurable_audio_ports";
constexpr std::string_view kNotes = "veva_clap_adapter::abi::note_ports";

// Builds a request for input port 0 with the given channel count and type string and no port
// details. The field order is is_input, port_index, channel_count, port_type, port_details.
clap_audio_port_configuration_request request(std::uint32_t channels, const char* type) {
  return clap_audio_port_configuration_request{true, 0, channels, type, nullptr};
}

TEST_F(AdapterTest, AudioPortRecords) {
  ASSERT_NE(create(), nullptr);
  const auto* ports = extension<clap_plugin_audio_ports>("clap.audio-ports");
  ASSERT_NE(ports, nullptr);
  EXPECT_EQ(ports->count(plugin, true), 1u);
  clap_audio_port_info info;
  // The non-zero fill makes any field get leaves unwritten show up as a mismatch.
  std::memset(&info, 0x5A, sizeof info);
  ASSERT_TRUE(ports->get(plugin, 0, true, &info));
  EXPECT_EQ(info.id, 0u);
  EXPECT_STREQ(info.name, "Main");
  EXPECT_EQ(info.flags, CLAP_AUDIO_PORT_IS_MAIN | CLAP_AUDIO_PORT_SUPPORTS_64BITS);
  EXPECT_EQ(info.channel_count, 2u);
  EXPECT_STREQ(info.port_type, "stereo");
  // The input port has no in-place partner, while the output port checked below pairs with port 0.
  EXPECT_EQ(info.in_place_pair, CLAP_INVALID_ID);
  ASSERT_TRUE(ports->get(plugin, 0, false, &info));
  EXPECT_EQ(info.in_place_pair, 0u);

  // Index 1 is past the single port, so the call fails and the warning names the index and
  // direction.
  EXPECT_FALSE(ports->get(plugin, 1, true, &info));
  EXPECT_TRUE(logs.ring(Level::Warn, kPorts, "audio_ports.get: invalid index=1 is_input=true"));
  EXPECT_FALSE(ports->get(plugin, 0, false, nullptr));
  EXPECT_TRUE(logs.ring(Level::Warn, kPorts, "audio_ports.get: null output pointer index=0 is_input=false"));

  // Names of 255 and 256 chars both come out as 255: the first fits exactly with its terminator
  // and the second is cut.
  for (std::size_t length : {255u, 256u}) {
    core->ports_object->name = std::string(length, 'p');
    ASSERT_TRUE(ports->get(plugin, 0, true, &info));
    EXPECT_EQ(std::strlen(info.name), 255u) << length;
  }
}

TEST_F(AdapterTest, ConfigurationRequestsReachTheCoreOnlyWhileInactive) {
  ASSERT_NE(create(), nullptr);
  const auto* configurable =
      extension<clap_plugin_configurable_audio_ports>("clap.configurable-audio-ports/1");
  ASSERT_NE(configurable, nullptr);

  // A zero count with a null array is accepted without asking the core, as the empty last_requests
  // shows.
  EXPECT_TRUE(configurable->can_apply_configuration(plugin, nullptr, 0));
  EXPECT_TRUE(core->ports_object->last_requests.empty());
  // A null array with a non-zero count is refused.
  EXPECT_FALSE(configurable->can_apply_configuration(plugin, nullptr, 1));
  EXPECT_TRUE(logs.facade(Level::Warn, kConfigurable, "configurable_audio_ports.can_apply: invalid request pointer count=1"));

  // Exact "mono" maps to Mono, while the capitalised "Stereo" and a null type both map to Other.
  const clap_audio_port_configuration_request requests[] = {request(1, "mono"), request(2, "Stereo"),
                                                            request(2, nullptr)};
  EXPECT_TRUE(configurable->can_apply_configuration(plugin, requests, 3));
  ASSERT_EQ(core->ports_object->last_requests.size(), 3u);
  EXPECT_EQ(core->ports_object->last_requests[0].port_type, vca::AudioPortType::Mono);
  EXPECT_EQ(core->ports_object->last_requests[1].port_type, vca::AudioPortType::Other);
  EXPECT_EQ(core->ports_object->last_requests[2].port_type, vca::AudioPortType::Other);
  EXPECT_TRUE(logs.facade(Level::Debug, kConfigurable, "configurable_audio_ports.can_apply: request_count=3 result=true"));

  const auto mono = request(1, "mono");
  // While inactive an apply reaches the core, which takes the new channel count.
  ASSERT_TRUE(configurable->apply_configuration(plugin, &mono, 1));
  EXPECT_EQ(core->ports_object->channel_count.load(), 1u);

  // Activating holds the lifecycle, so apply and can_apply below are both refused, each with its
  // own warning.
  ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 256));
  const auto stereo = request(2, "stereo");
  EXPECT_FALSE(configurable->apply_configuration(plugin, &stereo, 1));
  EXPECT_TRUE(logs.facade(Level::Warn, kConfigurable, "configurable_audio_ports.apply: rejected while processor is busy"));
  EXPECT_FALSE(configurable->can_apply_configuration(plugin, &stereo, 1));
  EXPECT_TRUE(logs.facade(Level::Warn, kConfigurable,
                          "configurable_audio_ports.can_apply: rejected while processor/lifecycle is busy"));
  plugin->deactivate(plugin);
  // The refused apply left the lifecycle free.
  EXPECT_TRUE(configurable->apply_configuration(plugin, &stereo, 1));
  EXPECT_EQ(core->ports_object->channel_count.load(), 2u);

  // A five-channel request reaches the core and is rejected there, and the core's reason is
  // appended to the warning.
  const auto five = request(5, "surround");
  EXPECT_FALSE(configurable->apply_configuration(plugin, &five, 1));
  EXPECT_TRUE(logs.facade(Level::Warn, kConfigurable, "configurable_audio_ports.apply: rejected by plugin: unsupported port layout"));
}

TEST_F(AdapterTest, ApplyHoldsTheLifecycleForItsWholeRun) {
  ASSERT_NE(create(), nullptr);
  const auto& table = vca::abi::kConfigurableAudioPortsTable;
  const auto mono = request(1, "mono");
  // Both flags start true, so the false checks prove the nested calls ran and failed rather than
  // never running.
  bool nested_apply = true;
  bool activated = true;
  // during_apply runs inside the core's apply. From there, a nested apply and an activate must
  // both fail, because the outer apply still holds the lifecycle.
  core->ports_object->during_apply = [&] {
    nested_apply = table.apply_configuration(plugin, &mono, 1);
    activated = plugin->activate(plugin, 48000.0, 1, 256);
  };
  EXPECT_TRUE(table.apply_configuration(plugin, &mono, 1));
  EXPECT_FALSE(nested_apply);
  EXPECT_FALSE(activated);
  EXPECT_TRUE(logs.facade(Level::Warn, kConfigurable, "configurable_audio_ports.apply: rejected while lifecycle is busy"));
  EXPECT_TRUE(logs.facade(Level::Warn, "veva_clap_adapter::abi", "plugin.activate: lifecycle is busy"));
  // The hook is cleared, so the activate that follows shows the lifecycle is free once apply has
  // returned.
  core->ports_object->during_apply = nullptr;
  EXPECT_TRUE(plugin->activate(plugin, 48000.0, 1, 256));
}

TEST_F(AdapterTest, NotePortsAndTheValidatorAllowance) {
  // With note ports enabled, the input port at index 0 is found only when the executable is
  // exactly "clap-validator", with or without ".exe". The match is case sensitive.
  options.note_ports = true;
  struct Case {
    const char* executable;
    bool input_found;
  } cases[] = {{"clap-validator", true}, {"clap-validator.exe", true}, {"CLAP-VALIDATOR", false}, {"host.exe", false}};
  for (const auto& c : cases) {
    // The executable name and a fresh record are set before each create.
    destroy();
    executable = c.executable;
    record = std::make_shared<CoreRecord>();
    ASSERT_NE(create(), nullptr);
    const auto* notes = extension<clap_plugin_note_ports>("clap.note-ports");
    ASSERT_NE(notes, nullptr);
    clap_note_port_info info{};
    EXPECT_EQ(notes->get(plugin, 0, true, &info), c.input_found) << c.executable;
    if (c.input_found) {
      // The port found at input index 0 reports id 3 and the name "Notes Out".
      EXPECT_EQ(info.id, 3u);
      EXPECT_STREQ(info.name, "Notes Out");
    } else {
      EXPECT_TRUE(logs.ring(Level::Warn, kNotes, "note_ports.get: invalid index=0 is_input=true"));
    }
  }
  // Without note ports, count and get on kNotePortsTable return nothing and log nothing under the
  // note-ports target.
  destroy();
  options.note_ports = false;
  record = std::make_shared<CoreRecord>();
  ASSERT_NE(create(), nullptr);
  clap_note_port_info info{};
  logs.clear();
  EXPECT_EQ(vca::abi::kNotePortsTable.count(plugin, false), 0u);
  EXPECT_FALSE(vca::abi::kNotePortsTable.get(plugin, 0, false, &info));
  EXPECT_TRUE(logs.messages(kNotes).empty());
}

TEST_F(AdapterTest, LatencyTailAndRender) {
  options.tail = true;
  options.render = true;
  ASSERT_NE(create(), nullptr);
  // Latency 64 and tail 4800 are the values reported by the fake core.
  EXPECT_EQ(extension<clap_plugin_latency>("clap.latency")->get(plugin), 64u);
  EXPECT_EQ(extension<clap_plugin_tail>("clap.tail")->get(plugin), 4800u);
  const auto* render = extension<clap_plugin_render>("clap.render");
  ASSERT_NE(render, nullptr);
  // The instance reports no hard realtime need, accepts realtime rendering and rejects offline
  // with the plugin's own reason.
  EXPECT_FALSE(render->has_hard_realtime_requirement(plugin));
  EXPECT_TRUE(render->set(plugin, CLAP_RENDER_REALTIME));
  EXPECT_FALSE(render->set(plugin, CLAP_RENDER_OFFLINE));
  EXPECT_TRUE(logs.facade(Level::Warn, "veva_clap_adapter::abi::render_extension",
                          "render.set: plugin rejected render mode Offline: offline rendering is not supported"));
  // Modes other than the two known ones, here 2 and -1, get an unsupported-mode warning naming the
  // raw number, unlike the plugin's rejection of offline.
  EXPECT_FALSE(render->set(plugin, 2));
  EXPECT_TRUE(logs.facade(Level::Warn, "veva_clap_adapter::abi::render_extension", "render.set: unsupported render mode=2"));
  EXPECT_FALSE(render->set(plugin, -1));
  EXPECT_TRUE(logs.facade(Level::Warn, "veva_clap_adapter::abi::render_extension", "render.set: unsupported render mode=-1"));
  destroy();

  // Default CoreOptions lack tail and render, so the tables used directly return 0 and false and
  // warn that the support is missing.
  options = CoreOptions{};
  record = std::make_shared<CoreRecord>();
  ASSERT_NE(create(), nullptr);
  EXPECT_EQ(vca::abi::kTailTable.get(plugin), 0u);
  EXPECT_TRUE(logs.ring(Level::Warn, "veva_clap_adapter::abi::tail_extension", "tail.get: plugin has no tail support"));
  EXPECT_FALSE(vca::abi::kRenderTable.set(plugin, 2));
  EXPECT_TRUE(logs.facade(Level::Warn, "veva_clap_adapter::abi::render_extension",
                          "render.set: plugin has no render support mode=2"));
}

}  // namespace
}  // namespace veva_clap_adapter_testing
