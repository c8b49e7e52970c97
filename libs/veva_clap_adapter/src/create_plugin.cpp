// create_plugin's body once the factory's own checks passed: find the
// descriptor record, describe the host and build the instance.
#include <optional>
#include <string>

#include <fmt/format.h>

#include "platform/utf8.hpp"
#include "veva_clap_adapter/descriptor_record.hpp"
#include "veva_clap_adapter/entry.hpp"
#include "veva_clap_adapter/host_identification.hpp"
#include "veva_clap_adapter/instance.hpp"
#include "veva_log/log.hpp"

namespace veva_clap_adapter {

const clap_abi::clap_plugin* create_plugin(EntryState& entry, const clap_abi::clap_host* host,
                                           const char* plugin_id) {
  constexpr std::string_view kTarget = "veva_clap_adapter::abi";
  // create_plugin_body has already rejected a null plugin_id, so building the view here is
  // defined.
  const std::string_view id(plugin_id);
  if (const auto error = platform::validate_utf8(id)) {
    veva_log::warn(kTarget, fmt::format("factory.create_plugin: invalid UTF-8 plugin id: {}", error->to_string()));
    return nullptr;
  }
  const PluginDescriptorRecord* record = entry.find_record(id);
  if (record == nullptr) {
    veva_log::warn(kTarget, "factory.create_plugin: requested unknown plugin id");
    return nullptr;
  }
  std::optional<std::string> host_name;
  // An invalid UTF-8 host name is repaired rather than rejected, unlike the plugin id, which
  // refuses creation. A null name stays empty.
  if (host->name != nullptr) host_name = platform::replace_invalid_utf8(host->name);
  HostContext context = make_host_context(host_name);
  // The instance gets the CLAP descriptor owned by the record, and an empty string when the host
  // gave no name.
  return create_plugin_instance(entry.product(), record->clap_descriptor(), id, host, std::move(context),
                                host_name.value_or(std::string()));
}

}  // namespace veva_clap_adapter
