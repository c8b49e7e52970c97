#pragma once

// The editor as the rest of the core sees it: the object that answers the
// host's GUI calls for one instance, built from what the instance holds. The
// webview bridge, the run loop and the GUI host stay behind this header.

#include <cstdint>
#include <memory>
#include <span>

#include "tarrow_plugin/param_store.hpp"
#include "tarrow_plugin/saved_state.hpp"
#include "veva_clap_adapter/ext/gui.hpp"
#include "veva_clap_adapter/host_context.hpp"
#include "veva_clap_adapter/host_handles.hpp"

namespace veva_rir_gui {
class GuiSizeState;
class GuiScaleCell;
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
  std::shared_ptr<veva_clap_adapter::HostLoopHandle> host_loop;
  std::shared_ptr<veva_rir_gui::GuiSizeState> size_state;
  std::shared_ptr<veva_rir_gui::GuiScaleCell> scale;
};

// The GUI controller of one instance, with a runtime factory that builds the
// plug-in's editor on the page archive.
std::shared_ptr<veva_clap_adapter::PluginGui> create_editor(EditorInstance instance);

// The page archive every editor of the process serves. The library's module
// sets it when it is loaded (the archive target is linked there); without one
// an editor cannot be built.
void set_editor_archive(std::span<const std::uint8_t> archive);
std::span<const std::uint8_t> editor_archive();

}  // namespace tarrow_plugin
