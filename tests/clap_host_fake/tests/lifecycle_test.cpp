/*
 * Tests the CLAP plugin entry points the adapter builds around the fake core: creation and the
 * host handles it sets up, the main-thread hook attach and detach per format, the
 * activate/process/deactivate order, destroy while active, calls with no instance data, and the
 * exact set of extension ids offered. Each test creates an instance through AdapterTest and reads
 * the outcome from the shared CoreRecord, the fake product's counters, the recording host and the
 * log spy.
 */
#include <cstring>

#include "instance_fixture.hpp"

namespace veva_clap_adapter_testing {
namespace {

using veva_log::Level;
constexpr std::string_view kAbi = "veva_clap_adapter::abi";

TEST_F(AdapterTest, CreationAsksTheHostForItsExtensionsAndHandsTheCoreTheHandles) {
  ASSERT_NE(create(), nullptr);
#ifdef _WIN32
  // Order matters: the host must be asked for its extensions in exactly this sequence.
  EXPECT_EQ(host.asked_extensions, (std::vector<std::string>{"clap.params", "clap.state", "clap.gui"}));
#else
  // Without a message window the GUI thread is the host's main thread, woken
  // through the host's descriptor or timer support.
  EXPECT_EQ(host.asked_extensions, (std::vector<std::string>{"clap.params", "clap.state", "clap.gui",
                                                             "clap.posix-fd-support", "clap.timer-support"}));
#endif
  // The core gets the host context and all three host handles before init is called.
  ASSERT_TRUE(record->host_context.has_value());
  EXPECT_EQ(record->host_context->host.executable_name, "host.exe");
  EXPECT_NE(record->parameter_edits, nullptr);
  EXPECT_NE(record->host_gui, nullptr);
  EXPECT_NE(record->host_state, nullptr);
  EXPECT_TRUE(plugin->init(plugin));
  EXPECT_EQ(plugin->desc, &fake_descriptor());
  EXPECT_TRUE(logs.facade(Level::Info, kAbi,
                          "factory.create_plugin: host_context host=\"Unknown\" process=\"host.exe\" format=unknown "
                          "clap_host_name=\"Recording Host\""));
}

TEST_F(AdapterTest, NativeHostsGetOneMainThreadHookAttachAndDetachPerInstance) {
  // The product is shared by all tests, so its counters are read as a baseline before this test.
  auto& product = fake_entry_product();
  const int attached = product.attached.load();
  const int detached = product.detached.load();
  ASSERT_NE(create(), nullptr);
  EXPECT_EQ(product.attached.load(), attached + 1);
  EXPECT_EQ(product.detached.load(), detached);
  destroy();
  EXPECT_EQ(product.detached.load(), detached + 1);
  EXPECT_TRUE(record->destroyed);

  // A Vst3 format instance neither attaches nor detaches the hook, so both counters keep their
  // earlier values.
  format = vca::PluginFormat::Vst3;
  record = std::make_shared<CoreRecord>();
  ASSERT_NE(create(), nullptr);
  destroy();
  EXPECT_EQ(product.attached.load(), attached + 1);
  EXPECT_EQ(product.detached.load(), detached + 1);
}

TEST_F(AdapterTest, AProductWithoutACoreGivesNullAndUndoesTheHookAttach) {
  auto& product = fake_entry_product();
  product.give_no_core = true;
  const int attached = product.attached.load();
  const int detached = product.detached.load();
  // The hook is attached before the core is asked for, so a missing core must detach it again.
  EXPECT_EQ(create(), nullptr);
  product.give_no_core = false;
  EXPECT_EQ(product.attached.load(), attached + 1);
  EXPECT_EQ(product.detached.load(), detached + 1);
  EXPECT_TRUE(logs.facade(Level::Warn, kAbi, "factory.create_plugin: product factory returned no plugin core"));
}

TEST_F(AdapterTest, LifecycleOrderErrors) {
  ASSERT_NE(create(), nullptr);
  // Not active yet.
  EXPECT_FALSE(plugin->start_processing(plugin));
  EXPECT_TRUE(logs.ring(Level::Warn, kAbi, "plugin.start_processing: no processor is available"));
  plugin->reset(plugin);
  EXPECT_TRUE(logs.ring(Level::Debug, kAbi, "plugin.reset: no processor is available"));
  // Deactivating an inactive instance does not reach the core.
  plugin->deactivate(plugin);
  EXPECT_EQ(record->deactivations, 0);

  ASSERT_TRUE(plugin->activate(plugin, 48000.0, 32, 512));
  ASSERT_EQ(record->activations.size(), 1u);
  EXPECT_EQ(record->activations[0].sample_rate, 48000.0);
  EXPECT_EQ(record->activations[0].min_frames, 32u);
  EXPECT_EQ(record->activations[0].max_frames, 512u);
  // A second activate while active is refused and leaves the first activation's values.
  EXPECT_FALSE(plugin->activate(plugin, 44100.0, 1, 256));
  EXPECT_TRUE(
      logs.facade(Level::Warn, kAbi, "plugin.activate: processor already exists or audio callback is busy"));
  EXPECT_EQ(record->activations.size(), 1u);

  EXPECT_TRUE(plugin->start_processing(plugin));
  plugin->reset(plugin);
  EXPECT_EQ(record->processor->resets.load(), 1);
  plugin->stop_processing(plugin);

  plugin->deactivate(plugin);
  EXPECT_EQ(record->deactivations, 1);
  EXPECT_FALSE(plugin->start_processing(plugin));
  // Active again after a deactivate.
  EXPECT_TRUE(plugin->activate(plugin, 96000.0, 1, 64));
}

TEST_F(AdapterTest, AFailedActivationLeavesTheInstanceInactive) {
  options.fail_activate = true;
  ASSERT_NE(create(), nullptr);
  EXPECT_FALSE(plugin->activate(plugin, 48000.0, 1, 512));
  EXPECT_TRUE(logs.facade(Level::Warn, kAbi, "plugin.activate: plugin activate failed: sample rate not supported"));
  EXPECT_FALSE(plugin->start_processing(plugin));
  // The failed activate left no processor, so deactivate does nothing.
  plugin->deactivate(plugin);
  EXPECT_EQ(record->deactivations, 0);
}

TEST_F(AdapterTest, DestroyWhileActiveHandsTheProcessorBackToTheCore) {
  options.fail_deactivate = true;
  ASSERT_NE(create(), nullptr);
  ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 512));
  // Destroying while active deactivates first, and the core is still destroyed although its
  // deactivate failed.
  destroy();
  EXPECT_EQ(record->deactivations, 1);
  EXPECT_TRUE(record->destroyed);
  EXPECT_TRUE(logs.facade(Level::Warn, kAbi,
                          "plugin.destroy: plugin deactivate failed: operation requires inactive processing state"));
}

TEST_F(AdapterTest, MissingInstancePointersAreRefused) {
  ASSERT_NE(create(), nullptr);
  // A copy of the function table with no instance data: each entry must refuse without touching an
  // instance, process returning CLAP_PROCESS_ERROR.
  clap_abi::clap_plugin orphan = *plugin;
  orphan.plugin_data = nullptr;
  EXPECT_FALSE(orphan.init(&orphan));
  EXPECT_FALSE(orphan.activate(&orphan, 48000.0, 1, 512));
  orphan.deactivate(&orphan);
  orphan.destroy(&orphan);
  EXPECT_FALSE(orphan.start_processing(&orphan));
  orphan.reset(&orphan);
  EXPECT_EQ(orphan.process(&orphan, nullptr), clap_abi::CLAP_PROCESS_ERROR);
  EXPECT_EQ(orphan.get_extension(&orphan, "clap.params"), nullptr);
  // Here the real plugin is passed, so only the null id is refused.
  EXPECT_EQ(orphan.get_extension(plugin, nullptr), nullptr);

  EXPECT_TRUE(logs.facade(Level::Warn, kAbi, "plugin.init: missing plugin instance"));
  EXPECT_TRUE(logs.facade(Level::Warn, kAbi, "plugin.activate: missing plugin instance"));
  EXPECT_TRUE(logs.facade(Level::Warn, kAbi, "plugin.deactivate: missing plugin instance"));
  EXPECT_TRUE(logs.facade(Level::Warn, kAbi, "plugin.destroy: missing plugin instance"));
  EXPECT_TRUE(logs.ring(Level::Warn, kAbi, "plugin.start_processing: missing plugin instance"));
  EXPECT_TRUE(logs.ring(Level::Warn, kAbi, "plugin.reset: missing plugin instance"));
  EXPECT_TRUE(logs.ring(Level::Error, kAbi, "plugin.process: missing plugin instance"));
  EXPECT_TRUE(logs.ring(Level::Warn, kAbi, "plugin.get_extension: missing plugin instance"));
  EXPECT_TRUE(logs.ring(Level::Warn, kAbi, "plugin.get_extension: null extension id"));
}

struct ExtensionCase {
  const char* id;
  bool offered_by_default;  // with the fake's default options
  bool offered_with_everything;
};

TEST_F(AdapterTest, GetExtensionAnswersExactlyTheKnownIds) {
  const ExtensionCase cases[] = {
      {"clap.audio-ports", true, true},
      {"clap.configurable-audio-ports/1", true, true},
      {"clap.configurable-audio-ports.draft1", true, true},
      {"clap.note-ports", false, true},
      {"clap.params", true, true},
      {"clap.state", true, true},
      {"clap.gui", true, true},
      {"clap.render", false, true},
      {"clap.tail", false, true},
      {"clap.latency", true, true},
      {"clap.plugin-info-as-vst3/0", true, true},
      {"clap.params ", false, false},
      {"clap.param", false, false},
      {"clap.audio-ports-config", false, false},
      {"clap.posix-fd-support", false, false},
      {"", false, false},
  };
  ASSERT_NE(create(), nullptr);
  for (const auto& c : cases) {
    EXPECT_EQ(plugin->get_extension(plugin, c.id) != nullptr, c.offered_by_default) << c.id;
  }
  destroy();
  // Nine true values initialise the options, so every option listed is on for the second instance.
  options = {true, true, true, true, true, true, true, true, true};
  record = std::make_shared<CoreRecord>();
  ASSERT_NE(create(), nullptr);
  for (const auto& c : cases) {
    EXPECT_EQ(plugin->get_extension(plugin, c.id) != nullptr, c.offered_with_everything) << c.id;
  }
  // The two spellings of the configurable audio ports id give the same table.
  EXPECT_EQ(plugin->get_extension(plugin, "clap.configurable-audio-ports/1"),
            plugin->get_extension(plugin, "clap.configurable-audio-ports.draft1"));
}

TEST_F(AdapterTest, LatencyIsOfferedEvenWithoutALatencyObject) {
  options.latency = false;
  ASSERT_NE(create(), nullptr);
  const auto* latency = extension<clap_abi::clap_plugin_latency>("clap.latency");
  ASSERT_NE(latency, nullptr);
  // With no latency object the extension still answers, reporting 0 and warning.
  EXPECT_EQ(latency->get(plugin), 0u);
  EXPECT_TRUE(logs.facade(Level::Warn, "veva_clap_adapter::abi::latency_extension",
                          "latency.get: plugin has no latency support"));
}

TEST_F(AdapterTest, TheVst3PluginTableReportsOneMidiChannelAndNoNoteExpressions) {
  ASSERT_NE(create(), nullptr);
  const auto* vst3 = extension<clap_abi::clap_plugin_as_vst3>("clap.plugin-info-as-vst3/0");
  ASSERT_NE(vst3, nullptr);
  EXPECT_EQ(vst3->get_num_midi_channels(plugin, 0), 1u);
  EXPECT_EQ(vst3->supported_note_expressions(plugin), 0u);
}

}  // namespace
}  // namespace veva_clap_adapter_testing
