// The page's metadata, UI state, log, subscription and focus commands.

#include <string>
#include <utility>

#include <fmt/format.h>

#include "command_handlers.hpp"
#include "rir/channel.hpp"
#include "tarrow_plugin/editor/page_messages.hpp"
#include "veva_clap_adapter/ffi.hpp"

namespace tarrow_plugin::commands {

using rir::CommandResult;
using rir::Json;

// Six bytes per byte at worst (\u00XX), plus the values around it.
static_assert(kMaxUiStateBytes * 6 + 64 * 1024 <= veva_clap_adapter::ffi::kMaxStateBytes,
              "a saved UI state must always load again");

// The texts are moved into the handler once; each call builds a fresh reply from them under the
// keys the page reads.
rir::CommandFunction get_plugin_metadata(PluginMetadataTexts texts) {
  return rir::command<>({}, [texts = std::move(texts)]() -> CommandResult<Json> {
    Json reply = Json::object();
    reply["companyName"] = texts.vendor;
    reply["pluginId"] = texts.id;
    reply["pluginName"] = texts.name;
    reply["version"] = texts.version;
    return reply;
  });
}

rir::CommandFunction write_to_log() {
  // The command layer delivers the entry already converted to FrontendLogEntry; the handler only
  // writes it and acknowledges.
  return rir::command<FrontendLogEntry>({"entry"}, [](FrontendLogEntry entry) -> CommandResult<Json> {
    log_frontend_entry(entry);
    return acknowledgement();
  });
}

rir::CommandFunction get_frontend_runtime_context(rir::Json context) {
  // Every call returns a copy of the context captured at registration.
  return rir::command<>({}, [context = std::move(context)]() -> CommandResult<Json> { return context; });
}

rir::CommandFunction get_ui_state(std::shared_ptr<UiState> ui_state) {
  return rir::command<>({}, [ui_state]() -> CommandResult<Json> { return ui_state_message(ui_state->get()); });
}

// The text is capped: a document saved with a longer one would be refused
// when the host loads it again, losing the whole instance state.
rir::CommandFunction set_ui_state(std::shared_ptr<UiState> ui_state, Subscriptions subscriptions) {
  return rir::command<std::string>(
      {"uiState"}, [ui_state, subscriptions](std::string text) -> CommandResult<Json> {
        // The length check runs before anything changes, so an over-long text leaves the stored
        // state and the subscribers untouched.
        if (text.size() > kMaxUiStateBytes) {
          return fmt::format("uiState is too long: {} bytes, at most {} bytes can be saved", text.size(),
                             kMaxUiStateBytes);
        }
        // The message is built from `text` before `text` is moved into the store; swapping these
        // would send a moved-from string.
        Json message = ui_state_message(text);
        ui_state->set(std::move(text));
        // The same message goes to every UI-state subscriber and back to the caller as the reply.
        subscriptions->broadcast(SubscriptionKind::UiState, message);
        return message;
      });
}

namespace {
rir::CommandFunction subscribe(Subscriptions subscriptions, SubscriptionKind kind) {
  return rir::command<rir::Channel>({"channel"}, [subscriptions, kind](rir::Channel channel) -> CommandResult<Json> {
    // Ids come from a shared counter, so each subscription gets its own; the reply carries the id
    // the page needs to unsubscribe.
    const std::uint64_t id = subscriptions->subscribe(kind, std::move(channel));
    return Json{{"ok", true}, {"subscriptionId", id}};
  });
}
}  // namespace

rir::CommandFunction subscribe_parameters(Subscriptions subscriptions) {
  return subscribe(std::move(subscriptions), SubscriptionKind::Parameters);
}

rir::CommandFunction subscribe_ui_state(Subscriptions subscriptions) {
  return subscribe(std::move(subscriptions), SubscriptionKind::UiState);
}

rir::CommandFunction unsubscribe_gui_subscription(Subscriptions subscriptions) {
  return rir::command<std::uint64_t>({"subscriptionId"}, [subscriptions](std::uint64_t id) -> CommandResult<Json> {
    // An unknown or already removed id is acknowledged too, because unsubscribe returns quietly
    // when it finds nothing.
    subscriptions->unsubscribe(id);
    return acknowledgement();
  });
}

rir::CommandFunction focus_host_window() {
  // Written as a raw command function because it needs the invocation's webview; a non-empty
  // status from focus_parent becomes an error reply carrying its text.
  return [](const rir::CommandInvocation& invocation) {
    if (const rir::RirStatus failed = invocation.webview.focus_parent()) {
      return rir::ready_task(rir::CommandOutcome::error(Json("focus_parent failed: " + failed->text())));
    }
    return rir::ready_task(rir::CommandOutcome::result(acknowledgement()));
  };
}

}  // namespace tarrow_plugin::commands
