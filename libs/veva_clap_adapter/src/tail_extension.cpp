// clap_plugin_tail.

#include "veva_clap_adapter/extension_tables.hpp"
#include "log_format.hpp"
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
  return run_guarded(std::uint32_t{0}, [&]() -> std::uint32_t {
    PluginInstance* instance = instance_of(plugin);
    if (instance == nullptr) {
      rt_log(Level::Warn, kTarget, "tail.get: missing plugin instance");
      return 0;
    }
    if (instance->tail == nullptr) {
      rt_log(Level::Warn, kTarget, "tail.get: plugin has no tail support");
      return 0;
    }
    return instance->tail->get();
  });
}

}  // namespace

const clap_abi::clap_plugin_tail kTailTable{tail_get};

}  // namespace veva_clap_adapter::abi
