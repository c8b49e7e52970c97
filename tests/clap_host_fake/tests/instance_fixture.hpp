/*
 * Fixture shared by the adapter tests: it builds instances of the fake product the way the factory
 * would and gives tests a host that records what it is asked. A test sets options, record, format
 * and executable, calls create, then drives the returned plugin through its CLAP function table;
 * TearDown always destroys it. ExtensionTest adds a ready instance and the table of one named
 * extension.
 */
#pragma once

// Creates instances of the fake product through the adapter the way the
// factory does, and helps drive them like a host.

#include <gtest/gtest.h>

#include <memory>

#include "clap_abi/clap_abi.hpp"
#include "veva_clap_adapter/testing/fake_product.hpp"
#include "recording_host.hpp"
#include "veva_clap_adapter/extension_tables.hpp"
#include "veva_clap_adapter/instance.hpp"

namespace veva_clap_adapter_testing {

// Static storage keeps the descriptor at one address, so tests can compare plugin->desc with this
// pointer.
inline const clap_abi::clap_plugin_descriptor& fake_descriptor() {
  static const char* const features[] = {"audio-effect", nullptr};
  static const clap_abi::clap_plugin_descriptor d{clap_abi::CLAP_VERSION, kPluginId, "Fake Gain", "Example", "", "",
                                                  "", "0.0.1", "", features};
  return d;
}

inline vca::HostContext host_context_for(vca::PluginFormat format, std::string executable = "host.exe") {
  vca::HostContext context;
  context.host.display_name = "Unknown";
  context.host.executable_name = std::move(executable);
  // The path is built from the executable name, so a test that changes the name also changes the
  // path.
  context.host.executable_path = "/opt/host/" + context.host.executable_name;
  context.os = "windows";
  context.arch = "x86_64";
  context.format = format;
  return context;
}

class AdapterTest : public ::testing::Test {
 protected:
  // Creates the instance; the test sets `options`, `host` and `format` first.
  const clap_abi::clap_plugin* create() {
    auto& product = fake_entry_product();
    // The product reads these for its next core, so they must be set before create_plugin_instance
    // runs.
    product.next_options = options;
    product.next_record = record;
    plugin = vca::create_plugin_instance(product, &fake_descriptor(), kPluginId, &host.host,
                                         host_context_for(format, executable), host.name);
    // core is only meaningful when creation succeeded.
    core = plugin != nullptr ? product.last_core : nullptr;
    return plugin;
  }

  void destroy() {
    // Safe to call twice: after the first call plugin is null and nothing happens.
    if (plugin != nullptr) plugin->destroy(plugin);
    plugin = nullptr;
    core = nullptr;
  }

  void TearDown() override { destroy(); }

  template <typename Table>
  const Table* extension(const char* id) const {
    return static_cast<const Table*>(plugin->get_extension(plugin, id));
  }

  CoreOptions options;
  // Each created instance marks its record destroyed, so a test that creates again must first swap
  // in a fresh one.
  std::shared_ptr<CoreRecord> record = std::make_shared<CoreRecord>();
  vca::PluginFormat format = vca::PluginFormat::Other;
  std::string executable = "host.exe";
  RecordingHost host;
  LogSpy logs;
  const clap_abi::clap_plugin* plugin = nullptr;
  FakeCore* core = nullptr;
};

// An instance created in SetUp with one extension table at hand.
template <typename Table>
class ExtensionTest : public AdapterTest {
 protected:
  explicit ExtensionTest(const char* id) : id_(id) {}
  void SetUp() override {
    // A fatal failure here ends SetUp, and gtest then skips the test body, so tests can use table
    // without checking it.
    ASSERT_NE(create(), nullptr);
    table = extension<Table>(id_);
    ASSERT_NE(table, nullptr);
  }
  const Table* table = nullptr;

 private:
  const char* id_;
};

}  // namespace veva_clap_adapter_testing
