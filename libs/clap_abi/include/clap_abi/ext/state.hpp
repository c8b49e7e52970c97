/*
 * Declares the state extension: the plug-in's save and load entries, which work through the
 * ostream and istream records, and the host's single mark_dirty callback.
 */
#pragma once

#include "clap_abi/plugin.hpp"
#include "clap_abi/stream.hpp"

namespace clap_abi {

inline constexpr char CLAP_EXT_STATE[] = "clap.state";

extern "C" {

struct clap_plugin_state {
  bool (*save)(const clap_plugin* plugin, const clap_ostream* stream);
  bool (*load)(const clap_plugin* plugin, const clap_istream* stream);
};

struct clap_host_state {
  void (*mark_dirty)(const clap_host* host);
};

}  // extern "C"

static_assert(sizeof(clap_plugin_state) == 16);
static_assert(sizeof(clap_host_state) == 8);

}  // namespace clap_abi
