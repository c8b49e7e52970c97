/*
 * Declares the plug-in factory that a host looks up by "clap.plugin-factory". It gives the count
 * of plug-ins and a descriptor for each index, and it creates a plug-in from a host record and a
 * plug-in id text.
 */
#pragma once

#include "clap_abi/plugin.hpp"

namespace clap_abi {

inline constexpr char CLAP_PLUGIN_FACTORY_ID[] = "clap.plugin-factory";

extern "C" {

struct clap_plugin_factory {
  std::uint32_t (*get_plugin_count)(const clap_plugin_factory* factory);
  const clap_plugin_descriptor* (*get_plugin_descriptor)(const clap_plugin_factory* factory,
                                                         std::uint32_t index);
  const clap_plugin* (*create_plugin)(const clap_plugin_factory* factory, const clap_host* host,
                                      const char* plugin_id);
};

}  // extern "C"

static_assert(sizeof(clap_plugin_factory) == 24);
// Each entry is one 8-byte function pointer, so the offsets step by 8.
static_assert(offsetof(clap_plugin_factory, get_plugin_descriptor) == 8);
static_assert(offsetof(clap_plugin_factory, create_plugin) == 16);

}  // namespace clap_abi
