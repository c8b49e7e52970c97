#pragma once

// The host's save and restore of an instance, and the push of every
// parameter value to the editor page that follows a restore (and that the
// editor's poll timer repeats).

#include <cstdint>
#include <memory>
#include <vector>

#include "tarrow_plugin/editor/page_notify.hpp"
#include "tarrow_plugin/param_store.hpp"
#include "tarrow_plugin/saved_state.hpp"
#include "veva_clap_adapter/ext/state.hpp"

namespace tarrow_plugin {

class StateExtension final : public veva_clap_adapter::PluginState {
 public:
  StateExtension(std::shared_ptr<UiState> ui_state, std::shared_ptr<ParamStore> store,
                 std::shared_ptr<GuiSubscriptions> subscriptions);

  // The SavedState document of the store and UI state now. Changes nothing.
  veva_clap_adapter::Result<std::vector<std::uint8_t>> save() override;

  // Applies a SavedState document, then tells the page every parameter and
  // the new UI state. A document that is not acceptable is InvalidState and
  // changes nothing: store, UI state and page stay as they were.
  veva_clap_adapter::Status load(std::vector<std::uint8_t> content) override;

 private:
  std::shared_ptr<UiState> ui_state_;
  std::shared_ptr<ParamStore> store_;
  std::shared_ptr<GuiSubscriptions> subscriptions_;
};

}  // namespace tarrow_plugin
