#pragma once

// The editor page's archive. The module that embeds it registers it when the
// library loads; the plug-in core hands it to every editor it opens. Empty
// when nothing registered one (the core's own tests).

#include <cstdint>
#include <span>

namespace tarrow_plugin {

void set_editor_frontend_archive(std::span<const std::uint8_t> archive);
std::span<const std::uint8_t> editor_frontend_archive();

}  // namespace tarrow_plugin
