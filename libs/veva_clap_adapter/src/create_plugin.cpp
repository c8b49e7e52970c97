// create_plugin's body once the factory's own checks passed. The plug-in
// instance is not built here yet: until it is, the product is still asked for
// its core with the instance's host context (so that its first creation sets
// logging up), and no instance is returned.
#include <string>

#include <fmt/format.h>

#include "platform/utf8.hpp"
#include "veva_clap_adapter/entry.hpp"
#include "veva_clap_adapter/host_identification.hpp"
#include "veva_log/log.hpp"

namespace veva_clap_adapter {

const clap_abi::clap_plugin* create_plugin(EntryState& entry, const clap_abi::clap_host* host,
                                           const char* plugin_id) {
  constexpr std::string_view kTarget = "veva_clap_adapter::abi";
  const std::string_view id(plugin_id);
  if (const auto error = platform::validate_utf8(id)) {
    veva_log::warn(kTarget, fmt::format("factory.create_plugin: invalid UTF-8 plugin id: {}", error->to_string()));
    return nullptr;
  }
  if (entry.find_record(id) == nullptr) {
    veva_log::warn(kTarget, "factory.create_plugin: requested unknown plugin id");
    return nullptr;
  }

  std::optional<std::string> host_name;
  if (host->name != nullptr) host_name = platform::replace_invalid_utf8(host->name);
  CreationBundle bundle;
  bundle.host_context = make_host_context(host_name);

  // Native CLAP hosts get the main-thread hooks from us around each instance.
  const bool attached = bundle.host_context.format == PluginFormat::Other;
  if (attached) entry.product().attach_main_thread_hook();

  const PluginList* list = entry.product().plugin_list();
  std::unique_ptr<PluginCore> core = list ? list->create(id, std::move(bundle)) : nullptr;
  core.reset();
  if (attached) entry.product().detach_main_thread_hook();
  veva_log::warn(kTarget, "factory.create_plugin: product factory returned no plugin core");
  return nullptr;
}

}  // namespace veva_clap_adapter
