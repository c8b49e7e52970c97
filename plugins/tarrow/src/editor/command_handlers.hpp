#pragma once

// The handlers of the page commands, one maker per command; each takes the
// handles it captures (its own references). Registration order and the
// context live in frontend_commands.cpp.

#include <memory>

#include "rir/command.hpp"
#include "tarrow_plugin/editor/frontend_commands.hpp"

namespace tarrow_plugin::commands {

using Edits = std::shared_ptr<veva_clap_adapter::ParameterEdits>;
using Store = std::shared_ptr<ParamStore>;
using Subscriptions = std::shared_ptr<GuiSubscriptions>;

// The acknowledgement reply {"ok": true}.
rir::Json acknowledgement();

// Parameter commands.
rir::CommandFunction get_parameter_state(Store store);
rir::CommandFunction get_audio_context(Store store);
rir::CommandFunction get_control_map();
rir::CommandFunction set_parameter_values(Store store, Subscriptions subscriptions, Edits edits);
rir::CommandFunction set_parameter_text(Edits edits, Store store, Subscriptions subscriptions);
rir::CommandFunction reset_parameter_to_default(Edits edits, Store store, Subscriptions subscriptions);
rir::CommandFunction begin_parameter_gesture(Edits edits, std::shared_ptr<OpenGestures> open);
rir::CommandFunction set_parameter_value(Store store, Subscriptions subscriptions, Edits edits);
rir::CommandFunction end_parameter_gesture(Edits edits, std::shared_ptr<OpenGestures> open);

// State, metadata, logging, subscription and focus commands.
rir::CommandFunction get_plugin_metadata(PluginMetadataTexts texts);
rir::CommandFunction write_to_log();
rir::CommandFunction get_frontend_runtime_context(rir::Json context);
rir::CommandFunction get_ui_state(std::shared_ptr<UiState> ui_state);
rir::CommandFunction set_ui_state(std::shared_ptr<UiState> ui_state, Subscriptions subscriptions);
rir::CommandFunction subscribe_parameters(Subscriptions subscriptions);
rir::CommandFunction subscribe_ui_state(Subscriptions subscriptions);
rir::CommandFunction unsubscribe_gui_subscription(Subscriptions subscriptions);
rir::CommandFunction focus_host_window();

}  // namespace tarrow_plugin::commands
