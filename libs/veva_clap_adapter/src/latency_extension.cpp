// clap_plugin_latency: offered to every host.

#include "instance_entry.hpp"
#include "log_format.hpp"
#include "veva_clap_adapter/extension_tables.hpp"
#include "veva_clap_adapter/guard.hpp"
#include "veva_clap_adapter/instance.hpp"

namespace veva_clap_adapter::abi {
namespace {

using clap_abi::clap_plugin;
using detail::Level;
using detail::logf;

constexpr std::string_view kTarget = "veva_clap_adapter::abi::latency_extension";

// Returns 0 both when the instance is missing and when the core has no latency object, because
// this table is offered to every host.
std::uint32_t latency_get(const clap_plugin* plugin) {
  return with_instance(
      plugin, std::uint32_t{0}, [&] { logf(Level::Warn, kTarget, "latency.get: missing plugin instance"); },
      [&](PluginInstance* instance) -> std::uint32_t {
        if (instance->latency == nullptr) {
          logf(Level::Warn, kTarget, "latency.get: plugin has no latency support");
          return 0;
        }
        return instance->latency->get();
      });
}

}  // namespace

// The exported table holds only latency_get; plugin_get_extension returns it without consulting
// offered.
const clap_abi::clap_plugin_latency kLatencyTable{latency_get};

}  // namespace veva_clap_adapter::abi
