/*
 * Declares the timer extension. The host's register_timer takes a period in milliseconds and
 * writes the new id through its out pointer, and the plug-in's on_timer later receives that id.
 */
#pragma once

#include "clap_abi/plugin.hpp"

namespace clap_abi {

inline constexpr char CLAP_EXT_TIMER_SUPPORT[] = "clap.timer-support";

extern "C" {

struct clap_plugin_timer_support {
  void (*on_timer)(const clap_plugin* plugin, clap_id timer_id);
};

struct clap_host_timer_support {
  bool (*register_timer)(const clap_host* host, std::uint32_t period_ms, clap_id* timer_id);
  bool (*unregister_timer)(const clap_host* host, clap_id timer_id);
};

}  // extern "C"

static_assert(sizeof(clap_plugin_timer_support) == 8);
static_assert(sizeof(clap_host_timer_support) == 16);

}  // namespace clap_abi
