/*
 * Declares the latency tables: the plug-in reports its latency in samples through get, and the
 * host side has one callback, changed.
 */
#pragma once

#include "clap_abi/plugin.hpp"

namespace clap_abi {

inline constexpr char CLAP_EXT_LATENCY[] = "clap.latency";

extern "C" {

struct clap_plugin_latency {
  std::uint32_t (*get)(const clap_plugin* plugin);  // in samples
};

struct clap_host_latency {
  void (*changed)(const clap_host* host);
};

}  // extern "C"

static_assert(sizeof(clap_plugin_latency) == 8);
static_assert(sizeof(clap_host_latency) == 8);

}  // namespace clap_abi
