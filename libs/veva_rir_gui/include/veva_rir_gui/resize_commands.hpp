#pragma once

// The page's resize and cursor commands: "begin_gui_resize_drag",
// "end_gui_resize_drag", "request_gui_resize" and "apply_native_cursor".
// Only the resize request acts: it turns the page's logical size into host
// pixels within the editor's limits, asks the host to resize its window,
// resizes the webview that asked and keeps the shared size state current.

#include <memory>
#include <utility>

#include "rir/command.hpp"
#include "rir/webview.hpp"
#include "veva_clap_adapter/host_handles.hpp"
#include "veva_clap_adapter/result.hpp"
#include "veva_rir_gui/size_state.hpp"

namespace veva_rir_gui {

// What the resize request holds for the life of the editor.
struct GuiSizeHandles {
  std::shared_ptr<GuiSizeState> size_state;
  std::shared_ptr<GuiScaleCell> scale;
  std::shared_ptr<veva_clap_adapter::HostGuiHandle> host_gui;
};

// Registers, in this order, "begin_gui_resize_drag", "end_gui_resize_drag"
// and "request_gui_resize".
void register_resize_commands(rir::CommandRegistry& registry, GuiSizeHandles handles);

// Registers "apply_native_cursor".
void register_cursor_command(rir::CommandRegistry& registry);

// Asks the host for the page's logical size; the logical size now in effect,
// or the host's error, or Message "failed to resize webview". An invalid
// scale in the cell is refused with InvalidState before the host is asked.
veva_clap_adapter::Result<std::pair<double, double>> request_host_resize(const GuiSizeHandles& handles, double width,
                                                                         double height, const rir::WebView& webview);

}  // namespace veva_rir_gui
