#pragma once

// The editor as the rest of the core sees it: the factory of the editor
// runtimes of one instance, built from what the instance holds. The webview
// bridge and the run loop stay behind this header.

#include <cstdint>
#include <memory>
#include <span>

#include "tarrow_plugin/param_store.hpp"
#include "tarrow_plugin/saved_state.hpp"
#include "veva_clap_adapter/host_context.hpp"
#include "veva_clap_adapter/host_handles.hpp"

namespace veva_rir_gui {
class GuiSizeState;
class GuiScaleCell;
class RuntimeFactory;
}  // namespace veva_rir_gui

namespace tarrow_plugin {

class GuiSubscriptions;

struct EditorInstance {
  veva_clap_adapter::HostContext host_context;
  std::shared_ptr<UiState> ui_state;
  std::shared_ptr<ParamStore> store;
  std::shared_ptr<GuiSubscriptions> subscriptions;
  std::shared_ptr<veva_clap_adapter::ParameterEdits> parameter_edits;
  std::shared_ptr<veva_clap_adapter::HostGuiHandle> host_gui;
  std::shared_ptr<veva_rir_gui::GuiSizeState> size_state;
  std::shared_ptr<veva_rir_gui::GuiScaleCell> scale;
  // The page's archive; the bytes live as long as the library.
  std::span<const std::uint8_t> archive;
};

// The factory the GUI host's controller builds this instance's editors with:
// the plug-in's editor runtime on the page archive, with every page command.
std::shared_ptr<const veva_rir_gui::RuntimeFactory> editor_runtime_factory(EditorInstance instance);

}  // namespace tarrow_plugin
