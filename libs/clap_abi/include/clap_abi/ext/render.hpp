/*
 * Declares the render extension: a table of two C-linkage function pointers that a plug-in exposes
 * under "clap.render", whose mode is a 32-bit integer that is either 0 or 1.
 */
#pragma once

#include "clap_abi/plugin.hpp"

namespace clap_abi {

inline constexpr char CLAP_EXT_RENDER[] = "clap.render";

using clap_plugin_render_mode = std::int32_t;
inline constexpr clap_plugin_render_mode CLAP_RENDER_REALTIME = 0;
inline constexpr clap_plugin_render_mode CLAP_RENDER_OFFLINE = 1;

extern "C" {

struct clap_plugin_render {
  bool (*has_hard_realtime_requirement)(const clap_plugin* plugin);
  bool (*set)(const clap_plugin* plugin, clap_plugin_render_mode mode);
};

}  // extern "C"

static_assert(sizeof(clap_plugin_render) == 16);

}  // namespace clap_abi
