// clap_plugin_tail.

#include "instance_entry.hpp"
#include "log_format.hpp"
#include "veva_clap_adapter/extension_tables.hpp"
#include "veva_clap_adapter/guard.hpp"
#include "veva_clap_adapter/instance.hpp"

namespace veva_clap_adapter::abi {
namespace {

using clap_abi::clap_plugin;
using detail::Level;
using detail::rt_log;

constexpr std::string_view kTarget = "veva_clap_adapter::abi::tail_extension";

// Hosts may ask on the audio thread: ring logging only.
std::uint32_t tail_get(const clap_plugin* plugin) {
  // Returns zero both for a missing instance and for a product without tail support.
  return with_instance(
      plugin, std::uint32_t{0}, [&] { rt_log(Level::Warn, kTarget, "tail.get: missing plugin instance"); },
      [&](PluginInstance* instance) -> std::uint32_t {
        if (instance->tail == nullptr) {
          rt_log(Level::Warn, kTarget, "tail.get: plugin has no tail support");
          return 0;
        }
        // The product's value is passed to the host unchanged.
        return instance->tail->get();
      });
}

}  // namespace

// Single-entry table holding tail_get for clap_plugin_tail.
const clap_abi::clap_plugin_tail kTailTable{tail_get};

}  // namespace veva_clap_adapter::abi
