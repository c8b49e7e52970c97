/*
 * Saves and restores the plug-in's state as one byte blob holding the parameter values and the
 * editor's UI text. save snapshots the store and the UI text into a single document. load parses
 * that document, writes the UI text and the values back, and then notifies GUI subscribers of
 * every parameter and of the UI text.
 */
#include "tarrow_plugin/state_extension.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "tarrow_plugin/editor/page_notify.hpp"
#include "tarrow_plugin/params.hpp"
#include "veva_log/log.hpp"

namespace tarrow_plugin {

namespace vca = veva_clap_adapter;

StateExtension::StateExtension(std::shared_ptr<UiState> ui_state, std::shared_ptr<ParamStore> store,
                               std::shared_ptr<GuiSubscriptions> subscriptions)
    : ui_state_(std::move(ui_state)), store_(std::move(store)), subscriptions_(std::move(subscriptions)) {}

vca::Result<std::vector<std::uint8_t>> StateExtension::save() {
  const std::string ui_text = ui_state_->get();
  const std::string document = write_saved_state(snapshot_values(*store_), ui_text);
  return std::vector<std::uint8_t>(document.begin(), document.end());
}

vca::Status StateExtension::load(std::vector<std::uint8_t> content) {
  veva_log::debug("tarrow_plugin::plugin::state", "restoring plugin state: byte_count=" + std::to_string(content.size()));
  const std::string_view bytes(reinterpret_cast<const char*>(content.data()), content.size());
  std::optional<SavedState> parsed = read_saved_state(bytes);
  // Content that fails to parse returns an error before anything is written, so the store, the UI
  // text and the subscribers stay as they were.
  if (!parsed) return vca::PluginError::invalid_state();

  const ParamValues values = saved_state_values(*parsed);
  // A saved state with no UI text restores an empty string, which replaces any text set before.
  std::string ui_text = parsed->ui_state.value_or(std::string());
  ui_state_->set(ui_text);
  apply_values(*store_, values);
  // Subscribers are told only after both the text and the values are stored, so they read the
  // restored state.
  notify_all_params(*store_, *subscriptions_);
  notify_ui_state(*subscriptions_, ui_text);
  return vca::success();
}

}  // namespace tarrow_plugin
