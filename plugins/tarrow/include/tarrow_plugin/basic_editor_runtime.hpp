#pragma once

// An editor runtime with the page and the GUI host's own commands (resize
// and cursor) but none of the plug-in's page commands: what the core opens
// until the full editor runtime takes its place.

#include <cstdint>
#include <memory>
#include <span>

#include "veva_rir_gui/resize_commands.hpp"
#include "veva_rir_gui/runtime.hpp"

namespace tarrow_plugin {

std::shared_ptr<const veva_rir_gui::RuntimeFactory> make_basic_editor_runtime_factory(
    veva_rir_gui::GuiSizeHandles handles, std::span<const std::uint8_t> archive);

}  // namespace tarrow_plugin
