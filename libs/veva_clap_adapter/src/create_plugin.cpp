// create_plugin's body once the factory's own checks passed: find the
// descriptor record, describe the host and build the instance.
#include <algorithm>
#include <cctype>
#include <string>

#include <fmt/format.h>

#include "platform/utf8.hpp"
#include "veva_clap_adapter/descriptor_record.hpp"
#include "veva_clap_adapter/entry.hpp"
#include "veva_clap_adapter/instance.hpp"
#include "veva_log/log.hpp"

namespace veva_clap_adapter {
namespace {

// Until host identification lands: only the wrapper kind is known, from the
// CLAP host's name.
HostContext describe_host(std::string_view clap_host_name) {
  std::string lower(clap_host_name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  HostContext context;
  context.host.display_name = "Unknown";
  context.os = "windows";
  context.arch = "x86_64";
  if (lower.find("clap-as-vst3") != std::string::npos) {
    context.format = PluginFormat::Vst3;
  } else if (lower.find("clap-as-au") != std::string::npos) {
    context.format = PluginFormat::Au;
  } else if (lower.find("clap-as-aax") != std::string::npos) {
    context.format = PluginFormat::Aax;
  }
  return context;
}

}  // namespace

const clap_abi::clap_plugin* create_plugin(EntryState& entry, const clap_abi::clap_host* host,
                                           const char* plugin_id) {
  constexpr std::string_view kTarget = "veva_clap_adapter::abi";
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
  const std::string host_name = host->name != nullptr ? platform::replace_invalid_utf8(host->name) : std::string();
  return create_plugin_instance(entry.product(), record->clap_descriptor(), id, host, describe_host(host_name),
                                host_name);
}

}  // namespace veva_clap_adapter
