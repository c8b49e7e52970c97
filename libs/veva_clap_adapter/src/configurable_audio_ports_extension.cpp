// clap_plugin_configurable_audio_ports: refused while the plug-in is active
// or in a lifecycle change; neither entry ever waits for a flag.

#include "instance_entry.hpp"
#include "log_format.hpp"
#include "veva_clap_adapter/ext/audio_ports.hpp"
#include "veva_clap_adapter/extension_tables.hpp"
#include "veva_clap_adapter/guard.hpp"
#include "veva_clap_adapter/instance.hpp"

namespace veva_clap_adapter::abi {
namespace {

using clap_abi::clap_audio_port_configuration_request;
using clap_abi::clap_plugin;
using detail::bool_text;
using detail::Level;
using detail::logf;

constexpr std::string_view kTarget = "veva_clap_adapter::abi::configurable_audio_ports";

// A zero count is a valid empty request even with a null pointer. Only a nonzero count with a null
// pointer fails: (nullptr, 0) gives an empty vector, (nullptr, 2) gives nullopt.
std::optional<std::vector<AudioPortConfigurationRequest>> convert(const clap_audio_port_configuration_request* requests,
                                                                  std::uint32_t count) {
  if (count == 0) return std::vector<AudioPortConfigurationRequest>{};
  if (requests == nullptr) return std::nullopt;
  return map_configuration_requests({requests, count});
}

// True when a processor is installed or the audio side holds the slot.
bool processor_busy_or_active(PluginInstance& instance) noexcept {
  // Failing to take processor_busy means another holder has the slot, and the answer is true at
  // once. Once taken, the flag is released right after reading processor, so it is held only for
  // that read.
  if (!instance.processor_busy.try_set()) return true;
  const bool active = instance.processor != nullptr;
  instance.processor_busy.clear();
  return active;
}

bool can_apply_configuration(const clap_plugin* plugin, const clap_audio_port_configuration_request* requests,
                             std::uint32_t count) {
  return with_instance(
      plugin, false, [&] { logf(Level::Warn, kTarget, "configurable_audio_ports.can_apply: missing plugin instance"); },
      [&](PluginInstance* instance) {
        // can_apply only reads lifecycle_busy and never takes it, so a true answer does not
        // reserve anything: a later apply can still be refused.
        if (processor_busy_or_active(*instance) || instance->lifecycle_busy.is_set()) {
          logf(Level::Warn, kTarget, "configurable_audio_ports.can_apply: rejected while processor/lifecycle is busy");
          return false;
        }
        auto converted = convert(requests, count);
        if (!converted) {
          logf(Level::Warn, kTarget, "configurable_audio_ports.can_apply: invalid request pointer count={}", count);
          return false;
        }
        if (instance->configurable_audio_ports == nullptr) {
          logf(Level::Debug, kTarget, "configurable_audio_ports.can_apply: plugin has no configurable audio ports");
          return false;
        }
        const bool result = instance->configurable_audio_ports->can_apply(*converted);
        logf(Level::Debug, kTarget, "configurable_audio_ports.can_apply: request_count={} result={}", count,
             bool_text(result));
        return result;
      });
}

bool apply_configuration(const clap_plugin* plugin, const clap_audio_port_configuration_request* requests,
                         std::uint32_t count) {
  return with_instance(
      plugin, false, [&] { logf(Level::Warn, kTarget, "configurable_audio_ports.apply: missing plugin instance"); },
      [&](PluginInstance* instance) {
        auto converted = convert(requests, count);
        if (!converted) {
          logf(Level::Warn, kTarget, "configurable_audio_ports.apply: invalid request pointer count={}", count);
          return false;
        }
        if (instance->configurable_audio_ports == nullptr) {
          logf(Level::Debug, kTarget, "configurable_audio_ports.apply: plugin has no configurable audio ports");
          return false;
        }
        // Taking lifecycle_busy keeps out any other caller that needs it until the product's apply
        // returns.
        if (!instance->lifecycle_busy.try_set()) {
          logf(Level::Warn, kTarget, "configurable_audio_ports.apply: rejected while lifecycle is busy");
          return false;
        }
        // Release clears lifecycle_busy on every exit after this point: the early returns,
        // success, and an exception from apply.
        struct Release {
          BusyFlag& flag;
          ~Release() { flag.clear(); }
        } release{instance->lifecycle_busy};
        // The processor slot is checked only after lifecycle_busy is held, and is released again
        // before the product's apply runs.
        if (processor_busy_or_active(*instance)) {
          logf(Level::Warn, kTarget, "configurable_audio_ports.apply: rejected while processor is busy");
          return false;
        }
        // A product refusal is logged with its text and reported as false; the flag is still
        // released by Release.
        Status status = instance->configurable_audio_ports->apply(*converted);
        if (!status.ok()) {
          logf(Level::Warn, kTarget, "configurable_audio_ports.apply: rejected by plugin: {}", status.error().text());
          return false;
        }
        logf(Level::Debug, kTarget, "configurable_audio_ports.apply: applied request_count={}", count);
        return true;
      });
}

}  // namespace

// Member order follows the CLAP table: can_apply, then apply.
const clap_abi::clap_plugin_configurable_audio_ports kConfigurableAudioPortsTable{can_apply_configuration,
                                                                                  apply_configuration};

}  // namespace veva_clap_adapter::abi
