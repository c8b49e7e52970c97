#pragma once

// The page's command set: what every handler may hold
// (`FrontendCommandContext`), the runtime context object the page reads once,
// and the registration of all page commands on an editor's command registry.
// Registration and every handler run on the GUI thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "rir/command.hpp"
#include "tarrow_plugin/editor/gui_subscriptions.hpp"
#include "tarrow_plugin/editor/open_gestures.hpp"
#include "tarrow_plugin/param_store.hpp"
#include "tarrow_plugin/saved_state.hpp"
#include "veva_clap_adapter/host_context.hpp"
#include "veva_clap_adapter/host_handles.hpp"
#include "veva_rir_gui/resize_commands.hpp"

namespace tarrow_plugin {

// The descriptor texts the page may ask for.
struct PluginMetadataTexts {
  std::string id;
  std::string name;
  std::string vendor;
  std::string version;
};

struct FrontendCommandContext {
  veva_clap_adapter::HostContext host_context;
  std::shared_ptr<UiState> ui_state_store;
  std::shared_ptr<ParamStore> param_store;
  std::shared_ptr<GuiSubscriptions> subscriptions;
  PluginMetadataTexts descriptor;
  std::shared_ptr<veva_clap_adapter::ParameterEdits> parameter_edits;
  // For the editor window's own commands (resize, resize drag, cursor).
  veva_rir_gui::GuiSizeHandles gui_size;
  // Shared with the editor runtime, which ends what is still open when it goes.
  std::shared_ptr<OpenGestures> open_gestures;
};

// The longest UI state text the page may store. A saved document escapes
// every byte to at most six (\u00XX), so the state of an instance with the
// longest UI state always stays under the host-state load limit.
inline constexpr std::size_t kMaxUiStateBytes = std::size_t{8} * 1024 * 1024;
// The longest record text a page log entry writes; longer texts are cut at a
// character boundary and say so.
inline constexpr std::size_t kMaxFrontendLogBytes = 8 * 1024;

// {"hostFamily", "hostName", "os", "pluginFormat", "processName"}.
rir::Json frontend_runtime_context(const veva_clap_adapter::HostContext& host);

// The slug the page knows a host application by ("unknown" for one that was
// not recognised).
std::string_view host_family_slug(veva_clap_adapter::HostApplication host);

// Puts the 18 page commands on the registry in their fixed order, then the
// window commands; the context's own references go when it returns.
void register_frontend_commands(const std::shared_ptr<rir::CommandRegistry>& registry,
                                FrontendCommandContext context);

// ---- Pieces of the command bodies ----

enum class FrontendLogLevel : std::uint8_t { Debug, Info, Warn, Error };

struct FrontendLogEntry {
  FrontendLogLevel level = FrontendLogLevel::Info;
  std::string message;
  rir::Json data;  // null: absent
};

// Reads an entry from an object {level, message, data?} or an array
// [level, message, data?]; the reason of a refusal otherwise.
std::variant<FrontendLogEntry, std::string> read_frontend_log_entry(const rir::Json& value);

// Writes the entry's record (target "frontend") when its level is enabled.
void log_frontend_entry(const FrontendLogEntry& entry);

}  // namespace tarrow_plugin

namespace rir {
template <>
struct ArgumentReader<tarrow_plugin::FrontendLogEntry> {
  static std::variant<tarrow_plugin::FrontendLogEntry, ArgumentError> read(CommandArgument argument) {
    const Json* value = detail::find_argument(argument);
    if (!value) return missing_argument_error(argument);
    auto entry = tarrow_plugin::read_frontend_log_entry(*value);
    if (auto* reason = std::get_if<std::string>(&entry)) return detail::deserialize_error(argument.key, *reason);
    return std::get<tarrow_plugin::FrontendLogEntry>(std::move(entry));
  }
};
}  // namespace rir
