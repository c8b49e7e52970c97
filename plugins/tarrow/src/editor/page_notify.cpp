/*
 * Bridges the parameter store and the UI state into the subscription registry: each helper builds
 * page messages and broadcasts them to the subscribers of one kind.
 */
#include "tarrow_plugin/editor/page_notify.hpp"

#include "tarrow_plugin/editor/gui_subscriptions.hpp"
#include "tarrow_plugin/editor/page_messages.hpp"
#include "tarrow_plugin/param_store.hpp"
#include "tarrow_plugin/params.hpp"

namespace tarrow_plugin {

std::shared_ptr<GuiSubscriptions> create_gui_subscriptions() { return std::make_shared<GuiSubscriptions>(); }

std::size_t subscription_count(const GuiSubscriptions& subscriptions) { return subscriptions.size(); }

void notify_all_params(const ParamStore& store, GuiSubscriptions& subscriptions) {
  for (std::uint32_t id = 0; id < PARAM_COUNT; ++id) {
    // Sends one message per id from 0 to PARAM_COUNT - 1; an id the store returns no value for is
    // announced as 0.
    subscriptions.broadcast(SubscriptionKind::Parameters, parameter_value_message(id, store.plain(id).value_or(0.0f)));
  }
}

void notify_ui_state(GuiSubscriptions& subscriptions, std::string_view text) {
  subscriptions.broadcast(SubscriptionKind::UiState, ui_state_message(text));
}

}  // namespace tarrow_plugin
