#pragma once

// What the rest of the core uses of the editor: the instance's subscription
// registry as an opaque handle, and the pushes that follow a state restore
// (and that the editor's poll timer repeats). Nothing here pulls in the
// webview bridge or the run loop.

#include <cstddef>
#include <memory>
#include <string_view>

namespace tarrow_plugin {

class GuiSubscriptions;
class ParamStore;

// An empty registry whose ids start at 1.
std::shared_ptr<GuiSubscriptions> create_gui_subscriptions();

// How many page channels are subscribed now (all kinds).
std::size_t subscription_count(const GuiSubscriptions& subscriptions);

// Broadcasts a parameter-value message for ids 0..84 in id order to the
// Parameters subscribers (id 0 is the bypass as 1.0 or 0.0). The messages are
// built even with no subscriber: nothing is compared with earlier values.
void notify_all_params(const ParamStore& store, GuiSubscriptions& subscriptions);

// Broadcasts the ui-state message of `text` to the UiState subscribers.
void notify_ui_state(GuiSubscriptions& subscriptions, std::string_view text);

}  // namespace tarrow_plugin
